// Placing lifted pixels: points follow the move, turn and mirror about the box's centre, the
// placed bounds cover the turned box, and an untouched placement counts as unmoved.
import { describe, expect, it } from 'vitest';
import { isUnmoved, mirroredPlace, moved, placedBounds, placeOf, placePoint, turnedQuarter } from '../../../../src/media/imageEditor/transform';

const box = { x: 10, y: 20, width: 40, height: 20 };
const start = placeOf(box);
const close = (p: { x: number; y: number }) => ({ x: Math.round(p.x * 1e6) / 1e6 + 0, y: Math.round(p.y * 1e6) / 1e6 + 0 });

describe('placing lifted pixels', () => {
  it.each([
    ['unmoved', start, { x: 10, y: 20 }, { x: 10, y: 20 }],
    ['moved', moved(start, 5, -3), { x: 10, y: 20 }, { x: 15, y: 17 }],
    ['turned right about the centre', turnedQuarter(start, 1), { x: 10, y: 20 }, { x: 40, y: 10 }],
    ['mirrored', mirroredPlace(start), { x: 10, y: 20 }, { x: 50, y: 20 }],
  ])('%s', (_n, place, from, to) => {
    expect(close(placePoint(from, box, place))).toEqual(to);
  });

  it('bounds a quarter-turned box by its turned size', () => {
    expect(placedBounds(box, turnedQuarter(start, 1))).toEqual({ x: 20, y: 10, width: 20, height: 40 });
    expect(placedBounds(box, start)).toEqual(box);
  });

  it('knows an untouched placement, and a full turn, as unmoved', () => {
    expect(isUnmoved(box, start)).toBe(true);
    expect(isUnmoved(box, moved(start, 1, 0))).toBe(false);
    expect(isUnmoved(box, mirroredPlace(mirroredPlace(start)))).toBe(true);
    expect(isUnmoved(box, [1, 1, 1, 1].reduce((p) => turnedQuarter(p, 1), start))).toBe(true);
  });
});
