// The fill area on small drawn pictures, each row a line of pixels: "." clear, "#" black,
// "r" red, "s" a red at half alpha, "x" expected filled.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { fillArea } from '../../../../src/media/imageEditor/fill';

const colours: Record<string, number[]> = { '.': [0, 0, 0, 0], '#': [0, 0, 0, 255], r: [255, 0, 0, 255], s: [255, 0, 0, 128], w: [255, 255, 255, 255] };
function picture(rows: string[]) {
  const data = new Uint8ClampedArray(rows.length * rows[0].length * 4);
  rows.join('').split('').forEach((c, i) => data.set(colours[c], i * 4));
  return { width: rows[0].length, height: rows.length, data };
}
const show = (mask: Uint8Array | null, width: number) =>
  mask === null ? null : [...mask].map((m) => (m ? 'x' : '-')).join('').match(new RegExp(`.{${width}}`, 'g'));

describe('fillArea', () => {
  it.each([
    ['stops at a wall, growing one pixel into it', ['..#..', '..#..', '..#..'], 0, 0, 0, ['xxx--', 'xxx--', 'xxx--']],
    ['goes round corners, not through diagonals', ['.#...', '#.#..', '.#...'], 1, 1, 0, ['-x---', 'xxx--', '-x---']],
    ['fills a U shape reached only from below', ['w#w#w', 'w#w#w', 'wwwww'], 0, 0, 0, ['xxxxx', 'xxxxx', 'xxxxx']],
    ['takes a half-see-through red only with tolerance', ['rrsrr'], 0, 0, 0, ['xxx--']],
    ['takes it with tolerance above the premultiplied gap', ['rrsrr'], 0, 0, 51, ['xxxxx']],
  ])('%s', (_, rows, x, y, tolerance, expected) => {
    expect(show(fillArea(picture(rows), x, y, tolerance), rows[0].length)).toEqual(expected);
  });

  it('does nothing outside the picture and keeps to what may be filled', () => {
    const p = picture(['.....']);
    expect(fillArea(p, 5, 0, 0)).toBeNull();
    expect(fillArea(p, -1, 0, 0)).toBeNull();
    expect(show(fillArea(p, 0, 0, 0, Uint8Array.from([1, 1, 0, 1, 1])), 5)).toEqual(['xx---']);
  });

  it('fills a 4K picture in one pass without running out of stack', () => {
    const width = 3840;
    const height = 2160;
    const mask = fillArea({ width, height, data: new Uint8ClampedArray(width * height * 4) }, 100, 100, 12)!;
    expect(mask.reduce((n, m) => n + m, 0)).toBe(width * height);
  });

  it('agrees with a plain breadth-first fill on any small picture, tolerance and mask', () => {
    // A few colours, some alike within small tolerances, so that areas touch and wind.
    const palette = [[0, 0, 0, 0], [0, 0, 0, 255], [255, 0, 0, 255], [250, 4, 0, 255], [255, 0, 0, 128], [255, 255, 255, 255]];
    const reference = (p: { width: number; height: number; data: Uint8ClampedArray }, x: number, y: number, tolerance: number, allowed?: Uint8Array) => {
      const { width: w, height: h, data } = p;
      const pre = (n: number) => [0, 1, 2].map((c) => (data[n * 4 + c] * data[n * 4 + 3]) / 255).concat(data[n * 4 + 3]);
      const limit = (tolerance / 100) * 255;
      const seed = pre(y * w + x);
      const ok = (n: number) => (!allowed || allowed[n] === 1) && pre(n).every((v, c) => Math.abs(v - seed[c]) <= limit);
      const inside = new Uint8Array(w * h);
      const queue = ok(y * w + x) ? [y * w + x] : [];
      for (const n of queue) inside[n] = 1;
      while (queue.length > 0) {
        const n = queue.shift()!;
        const nx = n % w;
        const ny = (n / w) | 0;
        for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
          const mx = nx + dx;
          const my = ny + dy;
          const m = my * w + mx;
          if (mx < 0 || my < 0 || mx >= w || my >= h || inside[m] || !ok(m)) continue;
          inside[m] = 1;
          queue.push(m);
        }
      }
      if (queue.length === 0 && !inside.some((v) => v)) return inside;
      const grown = inside.slice();
      for (let n = 0; n < w * h; n++) {
        const nx = n % w;
        const near = (nx > 0 && inside[n - 1]) || (nx < w - 1 && inside[n + 1]) || (n >= w && inside[n - w]) || (n + w < w * h && inside[n + w]);
        if (!inside[n] && near && (!allowed || allowed[n] === 1)) grown[n] = 1;
      }
      return grown;
    };
    const case_ = fc
      .record({ width: fc.integer({ min: 1, max: 9 }), height: fc.integer({ min: 1, max: 9 }) })
      .chain(({ width, height }) =>
        fc.record({
          width: fc.constant(width),
          height: fc.constant(height),
          colours: fc.array(fc.integer({ min: 0, max: palette.length - 1 }), { minLength: width * height, maxLength: width * height }),
          mask: fc.option(fc.array(fc.integer({ min: 0, max: 4 }).map((v) => (v === 0 ? 0 : 1)), { minLength: width * height, maxLength: width * height })),
          x: fc.integer({ min: 0, max: width - 1 }),
          y: fc.integer({ min: 0, max: height - 1 }),
          tolerance: fc.constantFrom(0, 3, 12, 60, 100),
        }),
      );
    fc.assert(
      fc.property(case_, ({ width, height, colours, mask, x, y, tolerance }) => {
        const data = new Uint8ClampedArray(width * height * 4);
        colours.forEach((c, i) => data.set(palette[c], i * 4));
        const allowed = mask ? Uint8Array.from(mask) : undefined;
        const p = { width, height, data };
        expect([...fillArea(p, x, y, tolerance, allowed)!]).toEqual([...reference(p, x, y, tolerance, allowed)]);
      }),
      { numRuns: 400 },
    );
  });
});
