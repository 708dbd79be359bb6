// Cut and mute lists: the rules that decide what a saved cut keeps, by example.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { addCut, cutAt, dragRange, keptLength, keptRanges, muteGain, mutesOutsideCuts, normalizeCuts, roomFor, soundPieces, subtractRanges, timeAfterCuts } from '../../../../src/media/cutting/ranges';

const r = (start: number, end: number) => ({ start, end });

describe('cut lists', () => {
  it.each([
    ['a cut near the start starts at 0', [r(0.005, 2)], [r(0, 2)]],
    ['a cut shorter than EPS is dropped', [r(9.995, 10)], []],
    ['a cut ending within EPS of the end reaches it', [r(3, 9.995)], [r(3, 10)]],
    ['cuts 0.008 s apart merge', [r(1, 2), r(2.008, 3)], [r(1, 3)]],
    ['reversed and out-of-range ends are mended', [r(12, 8), r(-1, 0.5)], [r(0, 0.5), r(8, 10)]],
  ])('%s', (_, cuts, want) => {
    expect(normalizeCuts(cuts, 10)).toEqual(want);
  });

  it('keeps the gaps between cuts and measures them', () => {
    expect(keptRanges([r(0.005, 2), r(9.995, 10)], 10)).toEqual([r(2, 10)]);
    expect(keptLength([r(2, 3), r(5, 6)], 10)).toBe(8);
    expect(keptRanges([r(0, 10)], 10)).toEqual([]);
    expect(cutAt([r(2, 3)], 2)).toEqual(r(2, 3));
    expect(cutAt([r(2, 3)], 3)).toBeUndefined();
    expect(addCut([r(2, 3)], r(2.5, 4), 10)).toEqual([r(2, 4)]);
    expect(timeAfterCuts([r(2, 3), r(5, 6)], 5.5)).toBe(4);
    expect(timeAfterCuts([r(2, 3), r(5, 6)], 4)).toBe(3);
  });

  it('keeps mutes out of cuts and renders a short mute as two fades', () => {
    expect(mutesOutsideCuts([r(4, 8)], [r(5, 7)], 10)).toEqual([r(4, 5), r(7, 8)]);
    expect(subtractRanges([r(0, 10)], [r(0.005, 9.999)])).toEqual([]);
    const pieces = soundPieces([r(0, 10)], [r(3, 3.015)]);
    expect(pieces.map((p) => p.fade)).toEqual(['sound', 'out', 'in', 'sound']);
    expect(pieces[1].end - pieces[1].start).toBeCloseTo(0.0075, 9);
    expect(pieces[2].end - pieces[2].start).toBeCloseTo(0.0075, 9);
    // A mute over a cut renders only where it is kept.
    const around = soundPieces([r(0, 5), r(7, 10)], [r(4, 8)]);
    expect(around.filter((p) => p.fade !== 'sound').map((p) => [p.start, p.end])).toEqual([
      [4, 4.99],
      [4.99, 5],
      [7, 7.99],
      [7.99, 8],
    ]);
  });

  it('silences a mute with 10 ms ramps at its edges', () => {
    const m = [r(1, 2)];
    expect([0.5, 1, 1.005, 1.01, 1.5, 1.995, 2.5].map((t) => Number(muteGain(m, t).toFixed(6)))).toEqual([1, 1, 0.5, 0, 0, 0.5, 1]);
  });

  it('drags within the room around a range, snapping and keeping a least length', () => {
    const room = roomFor(r(4, 5), [r(1, 2), r(6, 7)], 10);
    expect(room).toEqual(r(2, 6));
    expect(dragRange(r(4, 5), 'move', 3, room)).toEqual(r(5, 6));
    expect(dragRange(r(4, 5), 'start', 2, room)).toEqual(r(4.95, 5));
    expect(dragRange(r(4, 5), 'end', 0.46, room, { to: [5.5], within: 0.1 })).toEqual(r(4, 5.5));
    expect(dragRange(r(4, 5), 'move', 0.47, room, { to: [5.5], within: 0.1 })).toEqual(r(4.5, 5.5));
  });

  it('always gives sorted, disjoint, in-range cuts that keep what they don\'t cut', () => {
    const range = fc.record({ start: fc.double({ min: -2, max: 12, noNaN: true }), end: fc.double({ min: -2, max: 12, noNaN: true }) });
    fc.assert(
      fc.property(fc.array(range, { maxLength: 12 }), (cuts) => {
        const n = normalizeCuts(cuts, 10);
        n.forEach((c, i) => {
          expect(c.start).toBeGreaterThanOrEqual(0);
          expect(c.end).toBeLessThanOrEqual(10);
          expect(c.end - c.start).toBeGreaterThanOrEqual(0.01 - 1e-12);
          if (i > 0) expect(c.start).toBeGreaterThan(n[i - 1].end + 0.01);
        });
        expect(keptLength(cuts, 10) + n.reduce((s, c) => s + c.end - c.start, 0)).toBeLessThanOrEqual(10 + 1e-9);
      }),
    );
  });
});
