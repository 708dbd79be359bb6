// The fill area on small drawn pictures, each row a line of pixels: "." clear, "#" black,
// "r" red, "s" a red at half alpha, "x" expected filled.
import { describe, expect, it } from 'vitest';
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
});
