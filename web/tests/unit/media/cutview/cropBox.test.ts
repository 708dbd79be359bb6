import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { boxOf, dragCrop, keyCrop, MIN_SIDE, shapeAfterTurn, shapeCrop, sidesOf, turnedOf, type Handle, type Shape } from '../../../../src/media/cutview/cropBox';
import { DEFAULT_PICTURE, type CropSides } from '../../../../src/media/tools/picture';

const HD = { width: 1920, height: 1080 };
const key = (k: string, shiftKey = false, altKey = false) => ({ key: k, shiftKey, altKey });

describe('the video crop box', () => {
  it('turns crop sides into a box of picture pixels and back, with no crop for the whole picture', () => {
    const sides = { top: 0.1, right: 0.25, bottom: 0.05, left: 0.125 };
    expect(boxOf(sides, HD)).toEqual({ x: 240, y: 108, width: 1200, height: 918 });
    expect(sidesOf(boxOf(sides, HD), HD)).toEqual(sides);
    expect(boxOf(undefined, HD)).toEqual({ x: 0, y: 0, ...HD });
    expect(sidesOf({ x: 0, y: 0, ...HD }, HD)).toBeUndefined();
    expect(turnedOf({ ...DEFAULT_PICTURE, turns: 3 }, HD)).toEqual({ width: 1080, height: 1920 });
  });

  it('drags handles and the box within the picture, never narrower than the least crop leaves', () => {
    const cases: [CropSides | undefined, Handle | 'move', number, number, Shape, CropSides | undefined][] = [
      // A corner moves its two sides.
      [undefined, 'nw', 192, 108, 'free', { top: 0.1, right: 0, bottom: 0, left: 0.1 }],
      // A side moves one.
      [undefined, 'e', -480, 999, 'free', { top: 0, right: 0.25, bottom: 0, left: 0 }],
      // Past the opposite side: 5% of the picture stays.
      [undefined, 'w', 5000, 0, 'free', { top: 0, right: 0, bottom: 0, left: 0.95 }],
      [{ top: 0.5, right: 0, bottom: 0, left: 0 }, 's', 0, -2000, 'free', { top: 0.5, right: 0, bottom: 0.45, left: 0 }],
      // The box moves whole and stops at the edges.
      [{ top: 0.1, right: 0.5, bottom: 0.1, left: 0 }, 'move', 480, -1000, 'free', { top: 0, right: 0.25, bottom: 0.2, left: 0.25 }],
      // With a shape, the other side follows.
      [undefined, 'se', -960, 0, '1:1', { top: 0, right: 0.4375, bottom: 0, left: 0 }],
    ];
    for (const [from, grip, dx, dy, shape, want] of cases) expect(dragCrop(from, grip, dx, dy, HD, shape), `${grip} ${dx},${dy}`).toEqual(want);
  });

  it('moves with the arrow keys by a hundredth of the longer side, and resizes with Shift', () => {
    const from = { top: 0.1, right: 0.1, bottom: 0.1, left: 0.1 };
    expect(keyCrop(from, key('ArrowRight'), HD, 'free')).toEqual({ top: 0.1, right: 0.0901, bottom: 0.1, left: 0.1099 });
    expect(keyCrop(from, key('ArrowUp', false, true), HD, 'free')).toEqual({ top: 0.0991, right: 0.1, bottom: 0.1009, left: 0.1 });
    expect(keyCrop(from, key('ArrowLeft', true), HD, 'free')).toEqual({ top: 0.1, right: 0.1099, bottom: 0.1, left: 0.1 });
    expect(keyCrop(undefined, key('ArrowRight'), HD, 'free')).toBeUndefined();
    expect(keyCrop(from, key('Enter'), HD, 'free')).toBeNull();
  });

  it('refits the box to a chosen shape, centred in it, unless its ratio is within 0.01', () => {
    expect(shapeCrop(undefined, '1:1', HD)).toEqual({ top: 0, right: 0.2188, bottom: 0, left: 0.2188 });
    expect(shapeCrop(undefined, '9:16', HD)).toEqual({ top: 0, right: 0.3417, bottom: 0, left: 0.3417 });
    expect(shapeCrop(undefined, '16:9', HD)).toBeUndefined();
    expect(shapeCrop(undefined, 'original', HD)).toBeUndefined();
    const nearlySquare = { top: 0, right: 0.4379, bottom: 0, left: 0 };
    expect(shapeCrop(nearlySquare, '1:1', HD)).toBe(nearlySquare);
    expect(shapeCrop(nearlySquare, 'free', HD)).toBe(nearlySquare);
  });

  it('swaps oblong shapes on a turn and frees the others', () => {
    const cases: [Shape, Shape][] = [['16:9', '9:16'], ['9:16', '16:9'], ['4:3', '3:4'], ['3:4', '4:3'], ['1:1', 'free'], ['original', 'free'], ['free', 'free']];
    for (const [from, to] of cases) expect(shapeAfterTurn(from)).toBe(to);
  });

  it('keeps every side in range, at 4 decimals, with the least crop left between opposite sides', () => {
    const side = fc.double({ min: 0, max: 0.95, noNaN: true });
    const grip = fc.constantFrom<Handle | 'move'>('nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w', 'move');
    const shape = fc.constantFrom<Shape>('free', 'original', '1:1', '16:9', '9:16', '4:3', '3:4');
    const size = fc.record({ width: fc.integer({ min: 16, max: 4000 }), height: fc.integer({ min: 16, max: 4000 }) });
    fc.assert(
      fc.property(side, side, side, side, grip, fc.integer({ min: -5000, max: 5000 }), fc.integer({ min: -5000, max: 5000 }), shape, size,
        (top, right, bottom, left, g, dx, dy, s, picture) => {
          const from = { top, right: Math.min(right, 0.95 - left), bottom: Math.min(bottom, 0.95 - top), left };
          for (const next of [dragCrop(from, g, dx, dy, picture, s), shapeCrop(from, s, picture)].filter((n) => n !== from)) {
            if (!next) continue;
            for (const v of Object.values(next)) {
              expect(v).toBeGreaterThanOrEqual(0);
              expect(Math.round(v * 10000) / 10000).toBe(v);
            }
            expect(next.left + next.right).toBeLessThanOrEqual(1 - MIN_SIDE + 1e-9);
            expect(next.top + next.bottom).toBeLessThanOrEqual(1 - MIN_SIDE + 1e-9);
          }
        }),
    );
  });
});
