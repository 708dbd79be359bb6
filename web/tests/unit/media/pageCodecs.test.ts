import { describe, expect, it } from 'vitest';
import {
  aacDescription,
  audioSpecificConfig,
  clickAt,
  onSampleGrid,
  primingDelay,
  vp9WithLevel,
} from '../../../src/media/pageCodecs';

describe('AAC for the page', () => {
  it.each([
    ['mp4a.40.2', 48000, 2, [0x11, 0x90]],
    ['mp4a.40.2', 44100, 1, [0x12, 0x08]],
    ['mp4a.40.5', 24000, 2, [0x2b, 0x10]],
    ['mp4a', 8000, 1, [0x15, 0x88]],
  ])('%s at %i Hz, %i channels: AudioSpecificConfig %j', (codec, rate, channels, bytes) => {
    expect([...audioSpecificConfig(codec, rate, channels)!]).toEqual(bytes);
  });

  it('keeps a description that names its object type, and replaces a missing or empty one', () => {
    const good = new Uint8Array([0x12, 0x10]);
    expect(aacDescription(good, 'mp4a.40.2', 48000, 2)).toBe(good);
    expect([...aacDescription(undefined, 'mp4a.40.2', 48000, 2)]).toEqual([0x11, 0x90]);
    expect([...aacDescription(new Uint8Array([0x00, 0x10]), 'mp4a.40.2', 48000, 2)]).toEqual([0x11, 0x90]);
    expect([...aacDescription(undefined, 'mp4a.40.2', 12345, 2)]).toEqual([]);
  });

  const click = (rate: number, at: number, level = 0.8) => {
    const s = new Float32Array(Math.round(rate / 2));
    s[at] = level;
    return s;
  };

  it.each([
    ['an encoder that primes 1024 frames', click(48000, clickAt(48000) + 1024), 1024],
    ['a click that came out early', click(48000, clickAt(48000) - 5), 0],
    ['a click too late to be priming', click(48000, clickAt(48000) + 48000 / 5 + 1), 0],
    ['a click too quiet to trust', click(48000, clickAt(48000) + 1024, 0.05), 0],
  ])('the priming delay of %s', (_, decoded, delay) => {
    expect(primingDelay(decoded, 48000)).toBe(delay);
  });

  it('moves times back by the delay onto the sample grid', () => {
    expect(onSampleGrid(1024 / 48000, 1024, 48000)).toBe(0);
    expect(onSampleGrid(0.5 + 1e-9, 0, 44100)).toBe(22050 / 44100);
  });
});

describe('VP9 levels', () => {
  it.each([
    ['vp09.00.00.08', 192, 192, 'vp09.00.10.08'],
    ['vp09.00.00.08', 1280, 720, 'vp09.00.31.08'],
    ['vp09.02.00.10.01', 1920, 1080, 'vp09.02.40.10.01'],
    ['vp09.00.00.08', 7680, 4320, 'vp09.00.60.08'],
    ['vp09.00.00.08', 8192, 8192, 'vp09.00.62.08'],
    ['vp09.00.41.08', 1920, 1080, 'vp09.00.41.08'],
    ['vp8', 640, 480, 'vp8'],
  ])('%s at %ix%i is %s', (codec, w, h, out) => {
    expect(vp9WithLevel(codec, w, h)).toBe(out);
  });
});
