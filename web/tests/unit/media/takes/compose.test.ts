// Composing the in-page combine's pictures in YUV: planes copied or scaled into their boxes,
// clipped at the picture's edge, interleaved chroma read as planes, RGB frames converted.
import { describe, expect, it } from 'vitest';
import { BLACK, drawPlanes, fillPlanes, i420Planes, i420Size, rgbaToI420, scalePlane, type Plane } from '../../../../src/media/takes/compose';

/** A plane of `width` × `height` whose sample at (x, y) is f(x, y). */
function plane(width: number, height: number, f: (x: number, y: number) => number, stride = width): Plane {
  const data = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data[y * stride + x] = f(x, y);
  return { data, offset: 0, stride, step: 1, width, height };
}
const rows = (p: Plane): number[][] =>
  Array.from({ length: p.height }, (_, y) => Array.from({ length: p.width }, (_, x) => p.data[p.offset + y * p.stride + x * p.step]));

describe('scaling a plane into a box', () => {
  it('copies a box of the same size, clipped at the edge, from a plane with a wider stride', () => {
    const src = plane(4, 2, (x, y) => 10 * y + x, 6);
    const dst = plane(4, 3, () => 0);
    scalePlane(src, { x: 1, y: 0, width: 3, height: 2 }, dst, { x: 2, y: 1, width: 3, height: 2 });
    expect(rows(dst)).toEqual([
      [0, 0, 0, 0],
      [0, 0, 1, 2],
      [0, 0, 11, 12],
    ]);
  });

  it.each([
    // Halving averages pairs; doubling repeats the edges and blends between.
    ['halves', [0, 100, 200, 255], 2, [50, 228]],
    ['doubles', [0, 100], 4, [0, 25, 75, 100]],
    ['keeps a flat colour at any size', [77, 77, 77], 5, [77, 77, 77, 77, 77]],
  ])('%s a row', (_, values, to, want) => {
    const src = plane(values.length, 1, (x) => values[x]);
    const dst = plane(to, 1, () => 0);
    scalePlane(src, { x: 0, y: 0, width: values.length, height: 1 }, dst, { x: 0, y: 0, width: to, height: 1 });
    expect(rows(dst)[0]).toEqual(want);
  });

  it('reads one half of interleaved chroma as a plane, and writes nothing for an empty box', () => {
    const data = Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8]);
    const v: Plane = { data, offset: 1, stride: 4, step: 2, width: 2, height: 2 };
    const dst = plane(2, 2, () => 0);
    scalePlane(v, { x: 0, y: 0, width: 2, height: 2 }, dst, { x: 0, y: 0, width: 2, height: 2 });
    expect(rows(dst)).toEqual([
      [2, 4],
      [6, 8],
    ]);
    scalePlane(v, { x: 0, y: 0, width: 2, height: 2 }, dst, { x: 5, y: 0, width: 2, height: 2 });
    expect(rows(dst)).toEqual([
      [2, 4],
      [6, 8],
    ]);
  });
});

describe('composing a picture', () => {
  it('draws a picture into a box at odd places, its chroma covering every pixel of the box', () => {
    const W = 8;
    const H = 6;
    const out = new Uint8Array(i420Size(W, H));
    const canvas = i420Planes(out, W, H);
    fillPlanes(canvas);
    expect(rows(canvas[0]).flat().every((v) => v === BLACK[0])).toBe(true);
    expect(rows(canvas[1]).flat().every((v) => v === BLACK[1])).toBe(true);
    const red = i420Planes(rgbaToI420(Uint8Array.from([255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255]), 2, 2), 2, 2);
    drawPlanes(red, { x: 0, y: 0, width: 2, height: 2 }, canvas, { x: 3, y: 1, width: 3, height: 3 });
    const y = rows(canvas[0]);
    expect(y.map((r) => r.map((v) => (v === BLACK[0] ? '.' : 'r')).join(''))).toEqual(['........', '...rrr..', '...rrr..', '...rrr..', '........', '........']);
    // Luma 3..5 × 1..3 lies in chroma 1..2 × 0..1.
    expect(rows(canvas[2]).map((r) => r.map((v) => (v === BLACK[2] ? '.' : 'r')).join(''))).toEqual(['.rr.', '.rr.', '....']);
  });

  it.each([
    // Studio-range BT.601 values of pure colours.
    ['black', [0, 0, 0], [16, 128, 128]],
    ['white', [255, 255, 255], [235, 128, 128]],
    ['red', [255, 0, 0], [82, 90, 240]],
    ['blue', [0, 0, 255], [41, 240, 110]],
  ])('converts %s', (_, rgb, yuv) => {
    const rgba = new Uint8Array(3 * 3 * 4);
    for (let i = 0; i < 9; i++) rgba.set([...rgb, 255], i * 4);
    const out = rgbaToI420(rgba, 3, 3);
    const [yp, up, vp] = i420Planes(out, 3, 3);
    expect(out.length).toBe(9 + 2 * 4);
    for (const [p, want] of [
      [yp, yuv[0]],
      [up, yuv[1]],
      [vp, yuv[2]],
    ] as const) {
      for (const v of rows(p).flat()) expect(Math.abs(v - want)).toBeLessThanOrEqual(1);
    }
  });
});
