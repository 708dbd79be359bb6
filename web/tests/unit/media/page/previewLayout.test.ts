import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import {
  hasNoAudio, levelOver, PeakCollector16, PeakCollectorFloat, peakByte, previewKey, thumbnailArgs, thumbnailCount, thumbnailLayout, tileAt,
} from '../../../../src/media/previews/layout';

describe('thumbnail layout', () => {
  it.each([
    [10, 250_000, 41, 3],
    [45, 250_000, 181, 12],
    [7200, 24_000_000, 301, 19],
    [0, 250_000, 5, 1],
  ])('%i s → %i µs, %i tiles, %i rows', (seconds, interval, count, rows) => {
    expect(thumbnailLayout(seconds * 1e6)).toMatchObject({ interval, count, rows, columns: 16, height: 72 });
  });

  it('samples at the middle of each interval and counts the frames FFmpeg made', () => {
    const layout = thumbnailLayout(10e6);
    const args = thumbnailArgs('in.mp4', 'out.jpg', layout, 2);
    expect(args[args.indexOf('-filter_complex') + 1]).toBe('[0:v:0]fps=fps=1000000/250000:start_time=0.125,scale=-2:72,split[count][tiles];[tiles]tile=16x3[out]');
    expect(thumbnailCount('frame=   12 fps=0\rframe=   40 fps=0\n', layout)).toBe(40);
    expect(thumbnailCount('frame=999', layout)).toBe(48);
    expect(thumbnailCount('Stream map matches no streams', layout)).toBe(0);
    expect(tileAt(5.1, layout, 40)).toEqual({ index: 20, column: 4, row: 1 });
    expect(tileAt(99, layout, 40).index).toBe(39);
  });
});

describe('peaks', () => {
  it('map magnitudes onto a 60 dB byte scale', () => {
    expect([0, -1, 32768, 32768 / 1000, 32768 / 31.62].map(peakByte)).toEqual([0, 0, 255, 0, 128]);
  });

  it('collects one byte per 80 samples whatever the chunking, the last part group too', () => {
    const samples = new Int16Array(200);
    samples[10] = -32768;
    samples[100] = 1036;
    samples[199] = 32767;
    const bytes = new Uint8Array(samples.buffer);
    fc.assert(
      fc.property(fc.array(fc.integer({ min: 0, max: bytes.length }), { maxLength: 8 }), (cuts) => {
        const c = new PeakCollector16();
        const at = [0, ...cuts.sort((a, b) => a - b), bytes.length];
        for (let i = 0; i + 1 < at.length; i++) c.push(bytes.subarray(at[i], at[i + 1]));
        expect([...c.finish()]).toEqual([255, peakByte(1036), 255]);
      }),
    );
  });

  it('buckets floating-point blocks by their time stamps', () => {
    const c = new PeakCollectorFloat();
    c.push(new Float32Array([0.5, 0, 0, 0]), 200, 0.02);
    c.push(new Float32Array([1]), 48000, 0.035);
    expect([...c.finish()]).toEqual([0, 0, peakByte(16384), 255]);
  });

  it('reads the level over a span of buckets', () => {
    const peaks = Uint8Array.from([0, 51, 255, 0]);
    expect(levelOver(peaks, 0, 0.01)).toBe(0);
    expect(levelOver(peaks, 0.011, 0.019)).toBe(0.2);
    expect(levelOver(peaks, 0, 1)).toBe(1);
  });

  it('knows a run with no sound stream', () => {
    expect(hasNoAudio('Stream map \'0:a:0\' matches no streams.')).toBe(true);
    expect(hasNoAudio('Output file #0 DOES NOT CONTAIN ANY STREAM')).toBe(true);
    expect(hasNoAudio('frame=1')).toBe(false);
  });
});

describe('preview key', () => {
  it('changes with size, time and path', () => {
    const k = previewKey('a.mp4', 10, 5);
    expect(k).toMatch(/^v1-[0-9a-f]+$/);
    expect(new Set([k, previewKey('a.mp4', 11, 5), previewKey('a.mp4', 10, 6), previewKey('b.mp4', 10, 5), previewKey('a.mp4', 10)]).size).toBe(5);
    expect(previewKey('a.mp4', 10, 5)).toBe(k);
  });
});
