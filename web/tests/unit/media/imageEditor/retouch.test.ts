// The retouch tools on small pixel buffers: dodge and burn move luminance the right way and
// leave clear and black pixels alone, blur softens an edge but not a flat area, smudge carries
// colour along the stroke, and the selection mask keeps everything outside it as it was.
import { describe, expect, it } from 'vitest';
import { retouchDab, startRetouch, type Pixels, type RetouchKind } from '../../../../src/media/imageEditor/retouch';

function pixels(width: number, height: number, at: (x: number, y: number) => [number, number, number, number]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data.set(at(x, y), (y * width + x) * 4);
  return { data, width, height };
}
const px = (p: Pixels, x: number, y: number) => [...p.data.subarray((y * p.width + x) * 4, (y * p.width + x) * 4 + 4)];
const luma = ([r, g, b]: number[]) => 0.299 * r + 0.587 * g + 0.114 * b;
const dab = (p: Pixels, kind: RetouchKind, x: number, y: number, mask: Uint8Array | null = null, strength = 1) => {
  const s = startRetouch(kind, 10, 0.5, mask);
  retouchDab(p, s, x, y, strength, 10);
  return s;
};

describe('dodge and burn', () => {
  it.each([
    ['dodge lightens grey', 'dodge', [120, 100, 80, 255], 1],
    ['burn darkens grey', 'burn', [120, 100, 80, 255], -1],
  ] as const)('%s', (_n, kind, colour, sign) => {
    const p = pixels(12, 12, () => [...colour]);
    dab(p, kind, 6, 6);
    const centre = px(p, 6, 6);
    expect(Math.sign(luma(centre) - luma([...colour]))).toBe(sign);
    // Hue stays: every channel scales by the same ratio.
    expect(centre[0] / centre[2]).toBeCloseTo(colour[0] / colour[2], 1);
    expect(px(p, 0, 0)).toEqual([...colour]);
  });

  it.each([
    ['clear', [50, 50, 50, 0]],
    ['black', [0, 0, 0, 255]],
  ] as const)('leave %s pixels alone', (_n, colour) => {
    for (const kind of ['dodge', 'burn'] as const) {
      const p = pixels(12, 12, () => [...colour]);
      dab(p, kind, 6, 6);
      expect(px(p, 6, 6)).toEqual([...colour]);
    }
  });
});

describe('blur', () => {
  it('softens an edge and keeps a flat area', () => {
    const edge = pixels(20, 20, (x) => (x < 10 ? [0, 0, 0, 255] : [255, 255, 255, 255]));
    dab(edge, 'blur', 10, 10);
    expect(px(edge, 9, 10)[0]).toBeGreaterThan(0);
    expect(px(edge, 10, 10)[0]).toBeLessThan(255);
    const flat = pixels(20, 20, () => [90, 140, 200, 255]);
    dab(flat, 'blur', 10, 10);
    expect(px(flat, 10, 10)).toEqual([90, 140, 200, 255]);
  });
});

describe('smudge', () => {
  it('picks colour up at the first dab and carries it along', () => {
    const p = pixels(30, 12, (x) => (x < 10 ? [255, 0, 0, 255] : [255, 255, 255, 255]));
    const s = startRetouch('smudge', 10, 0.5);
    retouchDab(p, s, 5, 6, 0.8, 10);
    expect(px(p, 5, 6)).toEqual([255, 0, 0, 255]);
    for (let x = 6; x <= 16; x++) retouchDab(p, s, x, 6, 0.8, 10);
    const smeared = px(p, 16, 6);
    expect(smeared[0]).toBe(255);
    expect(smeared[1]).toBeLessThan(255);
    expect(px(p, 29, 6)).toEqual([255, 255, 255, 255]);
  });
});

describe('the selection mask', () => {
  it.each(['dodge', 'burn', 'blur'] as const)('keeps %s outside the selection', (kind) => {
    const p = pixels(12, 12, (x) => (x < 6 ? [60, 60, 60, 255] : [200, 200, 200, 255]));
    const before = new Uint8ClampedArray(p.data);
    // Only the left half is selected.
    const mask = new Uint8Array(144).map((_, i) => (i % 12 < 6 ? 255 : 0));
    dab(p, kind, 6, 6, mask);
    for (let y = 0; y < 12; y++) for (let x = 6; x < 12; x++) expect(px(p, x, y)).toEqual([...before.subarray((y * 12 + x) * 4, (y * 12 + x) * 4 + 4)]);
    expect(p.data).not.toEqual(before);
  });
});
