// Layout geometry: the figures a combined take and the live composite are drawn with.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { takeArrangement, takeCameraSizes, takeLayouts, type TakeArrangement } from '../../../../src/media/takes/layouts';

const S = { width: 1920, height: 1080 };
const C = { width: 1280, height: 720 };

describe('takeArrangement', () => {
  it.each<[string, Parameters<typeof takeArrangement>, Partial<TakeArrangement>]>([
    [
      'corner-br medium: the camera in the lower right corner inside a 32 px margin',
      ['corner-br', 'medium', S, C],
      { width: 1920, height: 1080, camera: { x: 1312, y: 724, width: 576, height: 324 }, screen: { x: 0, y: 0, width: 1920, height: 1080 }, cameraCrop: { x: 0, y: 0, width: 1, height: 1 } },
    ],
    [
      'side-right medium: a full-height camera third, the screen centred in the rest',
      ['side-right', 'medium', S, C],
      { width: 1920, height: 1080, camera: { x: 1280, y: 0, width: 640, height: 1080 }, screen: { x: 0, y: 180, width: 1280, height: 720 } },
    ],
    [
      'beside-bl medium: camera lower left, the screen upper right',
      ['beside-bl', 'medium', S, C],
      { camera: { x: 32, y: 724, width: 576, height: 324 }, screen: { x: 640, y: 32, width: 1248, height: 702 } },
    ],
    [
      'a 4K screen is drawn on a 1920 × 1080 canvas',
      ['corner-br', 'medium', { width: 3840, height: 2160 }, C],
      { width: 1920, height: 1080, screen: { x: 0, y: 0, width: 1920, height: 1080 } },
    ],
    [
      'corner-tl small: the camera in the upper left corner',
      ['corner-tl', 'small', S, C],
      { camera: { x: 32, y: 32, width: 384, height: 216 } },
    ],
  ])('%s', (_, args, expected) => {
    expect(takeArrangement(...args)).toMatchObject(expected);
  });

  it('side-right crops the camera to its centred third', () => {
    const crop = takeArrangement('side-right', 'medium', S, C).cameraCrop;
    expect(crop.x).toBeCloseTo(1 / 3, 6);
    expect(crop.width).toBeCloseTo(1 / 3, 6);
    expect(crop).toMatchObject({ y: 0, height: 1 });
  });

  it.each(takeCameraSizes)('stack-above (%s): a 1080 × 1920 canvas, camera above, screen below', (size) => {
    const a = takeArrangement('stack-above', size, S, C);
    expect(a).toMatchObject({ width: 1080, height: 1920, screen: { x: 0, y: 1312, width: 1080, height: 608 }, camera: { x: 0, y: 0, width: 1080, height: 1312 } });
    expect(a.cameraCrop.width).toBeCloseTo(0.463, 3);
    expect(a.cameraCrop.x).toBeCloseTo((1 - a.cameraCrop.width) / 2, 9);
    expect(a.cameraCrop).toMatchObject({ y: 0, height: 1 });
  });

  it('stack-below puts the camera under the screen', () => {
    const a = takeArrangement('stack-below', 'large', S, C);
    expect(a.screen.y).toBe(272);
    expect(a.camera).toEqual({ x: 0, y: 608, width: 1080, height: 1312 });
  });

  it('sizes that are unknown count as 1920 × 1080 and 1280 × 720', () => {
    expect(takeArrangement('corner-br', 'medium', { width: 0, height: NaN }, { width: -1, height: 0 })).toEqual(takeArrangement('corner-br', 'medium', S, C));
  });

  it('every box has even sizes, lies on the canvas, and the crop stays inside the picture', () => {
    const side = fc.integer({ min: 16, max: 8000 });
    fc.assert(
      fc.property(fc.constantFrom(...takeLayouts), fc.constantFrom(...takeCameraSizes), side, side, side, side, (layout, size, sw, sh, cw, ch) => {
        const a = takeArrangement(layout, size, { width: sw, height: sh }, { width: cw, height: ch });
        expect(Math.max(a.width, a.height)).toBeLessThanOrEqual(1920);
        for (const b of [a.screen, a.camera]) {
          expect(b.width % 2 + b.height % 2 + b.x % 2 + b.y % 2).toBe(0);
          expect(b.x).toBeGreaterThanOrEqual(0);
          expect(b.y).toBeGreaterThanOrEqual(0);
          expect(b.x + b.width).toBeLessThanOrEqual(a.width);
          expect(b.y + b.height).toBeLessThanOrEqual(a.height);
        }
        const c = a.cameraCrop;
        expect(c.x).toBeGreaterThanOrEqual(0);
        expect(c.y).toBeGreaterThanOrEqual(0);
        expect(c.x + c.width).toBeLessThanOrEqual(1 + 1e-9);
        expect(c.y + c.height).toBeLessThanOrEqual(1 + 1e-9);
      }),
      { numRuns: 500 },
    );
  });
});
