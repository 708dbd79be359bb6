import { describe, expect, it } from 'vitest';
import { bitrates, estimatedBytes, factsLine, kindLabel, offeredHeights, offeredRates, sizeLabel } from '../../../../src/media/page/facts';

describe('media page facts', () => {
  it.each([
    ['video', 'a/b.mp4', 'MP4 video'],
    ['audio', 'a/b.m4a', 'M4A audio'],
    ['image', 'a/b.png', 'PNG image'],
    ['video', 'a/b', 'Video'],
    ['take', 'a/Take 1', 'Screen and camera, recorded together'],
  ] as const)('names a %s at %s "%s"', (kind, path, label) => {
    expect(kindLabel(kind, path)).toBe(label);
  });

  it.each([
    [1024 * 1024, '1.0 MB'],
    [1024 * 1024 - 1, '1,024 KB'],
    [1, '1 KB'],
    [0, '0 KB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('reads %i bytes as %s', (bytes, text) => {
    expect(sizeLabel(bytes)).toBe(text);
  });

  it('joins what it knows with a middle dot', () => {
    expect(factsLine({ path: 'x.mov', name: 'x.mov', kind: 'video', sizeBytes: 2048 })).toBe('MOV video · 2 KB');
    expect(factsLine({ path: 'x.mov', name: 'x.mov', kind: 'video', sizeBytes: 2048, modifiedMs: 0 }).split(' · ')).toHaveLength(3);
  });
});

describe('quality choices', () => {
  it.each([
    [1080, [1080, 720, 480, 360]],
    [2160, [2160, 1440, 1080, 720, 480, 360]],
    [1000, [1000, 720, 480, 360]],
    [360, [360]],
  ])('a %ip video offers %j', (h, want) => {
    expect(offeredHeights(h)).toEqual(want);
  });

  it.each([
    [30, [30, 25, 24]],
    [29.97, [30, 25, 24]],
    [60, [60, 50, 30, 25, 24]],
    [undefined, [30, 25, 24]],
    [24, [24]],
  ])('a %s fps video offers %j', (fps, want) => {
    expect(offeredRates(fps)).toEqual(want);
  });

  it('720p30 standard from 1920 × 1080 is 1280 wide at 2,765 + 160 kbit/s', () => {
    const b = bitrates({ width: 1920, height: 1080 }, 720, 30, 'standard');
    expect(b).toEqual({ width: 1280, videoKbps: 2765, audioKbps: 160 });
    expect(estimatedBytes(b, 8)).toBe(2_925_000);
  });

  it('never asks for less than 150 kbit/s of video, and keeps odd scaled widths even', () => {
    const b = bitrates({ width: 640, height: 360 }, 360, 24, 'draft');
    expect(b.videoKbps).toBe(276);
    expect(bitrates({ width: 100, height: 100 }, 72, 24, 'draft').videoKbps).toBe(150);
    expect(bitrates({ width: 1366, height: 768 }, 480, 30, 'high').width % 2).toBe(0);
  });
});
