// The tip's angle as the tool follows the pen or the stroke, the headings the dabs carry, and
// the pen azimuth from the pointer or from its tilt.
import { describe, expect, it } from 'vitest';
import { dabsAlong, tipAngleAt } from '../../../../src/media/imageEditor/drawing';
import { penAzimuth } from '../../../../src/media/imageEditor/view';

const flat = { angle: 30, roundness: 0.4 };
const q = Math.PI / 2;

describe('tip angle', () => {
  it.each([
    ['fixed ignores the pen and the stroke', { ...flat, follow: 'fixed' }, { x: 0, y: 0, azimuth: q, direction: q }, 30],
    ['pen adds the azimuth', { ...flat, follow: 'pen' }, { x: 0, y: 0, azimuth: q, direction: 0 }, 120],
    ['pen without an azimuth keeps the angle', { ...flat, follow: 'pen' }, { x: 0, y: 0 }, 30],
    ['stroke adds the heading', { ...flat, follow: 'stroke' }, { x: 0, y: 0, azimuth: 0, direction: q }, 120],
    ['a half turn is the same tip', { ...flat, follow: 'stroke' }, { x: 0, y: 0, direction: Math.PI }, 30],
    ['a heading backwards wraps into 0..180', { ...flat, follow: 'stroke' }, { x: 0, y: 0, direction: -q }, 120],
    ['a round tip has one angle', { angle: 30, roundness: 1, follow: 'stroke' }, { x: 0, y: 0, direction: q }, 0],
  ] as const)('%s', (_n, tool, dab, want) => {
    expect(tipAngleAt(tool, dab)).toBe(want);
  });
});

describe('dab headings', () => {
  it('gives every dab, the first included, the heading of its segment and the nearer azimuth', () => {
    const dabs = dabsAlong(
      [
        { x: 0, y: 0, azimuth: 1 },
        { x: 0, y: 0, azimuth: 1 },
        { x: 10, y: 0, azimuth: 2 },
        { x: 10, y: 10, azimuth: 3 },
      ],
      5,
    );
    expect(dabs.map((d) => [d.x, d.y, d.direction, d.azimuth])).toEqual([
      [0, 0, 0, 1],
      [5, 0, 0, 2],
      [10, 0, 0, 2],
      [10, 5, q, 3],
      [10, 10, q, 3],
    ]);
  });

  it('leaves a click without a heading', () => {
    expect(dabsAlong([{ x: 3, y: 4 }], 2)).toEqual([{ x: 3, y: 4 }]);
  });
});

describe('pen azimuth', () => {
  it.each([
    ['as the pen reports it', { azimuthAngle: 1.2, tiltX: 20, tiltY: 10 }, 1.2],
    ['from tilt to the right', { tiltX: 30, tiltY: 0 }, 0],
    ['from tilt towards the user', { tiltX: 0, tiltY: 30 }, q],
    ['from tilt to the left', { tiltX: -45, tiltY: 0 }, Math.PI],
    ['from an even tilt', { tiltX: 45, tiltY: 45 }, Math.PI / 4],
    ['none for a pen held upright', { azimuthAngle: 0, tiltX: 0, tiltY: 0 }, undefined],
    ['none for a pointer without tilt', {}, undefined],
  ])('%s', (_n, e, want) => {
    const got = penAzimuth(e);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(want, 9);
  });
});
