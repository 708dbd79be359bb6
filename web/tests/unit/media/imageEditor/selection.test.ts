// Selections: rectangles in whole pixels, lasso points at least 2 pixels apart, too-small
// shapes clearing the selection, Shift adding, and inversion and bounds.
import { describe, expect, it } from 'vitest';
import { bounds, inverted, lassoAdd, rectShape, selectAll, withShape, type Selection } from '../../../../src/media/imageEditor/selection';

const square = rectShape({ x: 0, y: 0 }, { x: 10, y: 10 });
const other = rectShape({ x: 20, y: 20 }, { x: 30, y: 30 });
const tiny = rectShape({ x: 0, y: 0 }, { x: 1, y: 1 });

describe('selection shapes', () => {
  it('snaps a rectangle to whole pixels, whichever way it was dragged', () => {
    expect(rectShape({ x: 10.4, y: 8.6 }, { x: 2.2, y: 1.5 })).toEqual([
      { x: 2, y: 2 },
      { x: 10, y: 2 },
      { x: 10, y: 9 },
      { x: 2, y: 9 },
    ]);
  });

  it('skips lasso points closer than 2 pixels', () => {
    let pts = lassoAdd([], { x: 0, y: 0 });
    pts = lassoAdd(pts, { x: 1, y: 1 });
    pts = lassoAdd(pts, { x: 2, y: 0 });
    expect(pts).toEqual([
      { x: 0, y: 0 },
      { x: 2, y: 0 },
    ]);
  });

  const current: Selection = { shapes: [square], inverted: false };
  it.each([
    ['a new shape replaces the selection', current, other, false, { shapes: [other], inverted: false }],
    ['Shift adds it', current, other, true, { shapes: [square, other], inverted: false }],
    ['adding to an inverted selection replaces it', { ...current, inverted: true }, other, true, { shapes: [other], inverted: false }],
    ['a shape under 4 square pixels clears', current, tiny, false, null],
    ['two points clear', current, [{ x: 0, y: 0 }, { x: 9, y: 9 }], false, null],
    ['a tiny shape added changes nothing', current, tiny, true, current],
  ])('%s', (_n, sel, shape, adding, want) => {
    expect(withShape(sel, shape, adding)).toEqual(want);
  });

  it('inverts, selects all and bounds within the picture', () => {
    expect(inverted(null, 40, 30)).toEqual({ ...selectAll(40, 30), inverted: true });
    expect(inverted(current, 40, 30)).toEqual({ ...current, inverted: true });
    expect(bounds({ shapes: [rectShape({ x: -5, y: 3 }, { x: 50, y: 8 })], inverted: false }, 40, 30)).toEqual({ x: 0, y: 3, width: 40, height: 5 });
    expect(bounds({ ...current, inverted: true }, 40, 30)).toEqual({ x: 0, y: 0, width: 40, height: 30 });
    expect(bounds({ shapes: [rectShape({ x: 50, y: 50 }, { x: 60, y: 60 })], inverted: false }, 40, 30)).toBeNull();
  });
});
