// The drawing view: zoom keeps the point under the pointer still and stays within its range,
// the wheel's factor for pixel and line wheels, the zoom keys, and the tool size keys and slider.
import { describe, expect, it } from 'vitest';
import { HOME, MAX_ZOOM, MIN_ZOOM, positionOf, resizedTool, sizeAt, wheelFactor, zoomAround, zoomKey } from '../../../../src/media/imageEditor/view';

describe('zoom', () => {
  it('keeps the point under the pointer in place', () => {
    const v = { zoom: 2, x: -30, y: 10 };
    const at = { x: 100, y: 80 };
    const z = zoomAround(v, 1.25, at);
    // The picture point under the pointer before and after.
    expect((at.x - z.x) / z.zoom).toBeCloseTo((at.x - v.x) / v.zoom, 9);
    expect((at.y - z.y) / z.zoom).toBeCloseTo((at.y - v.y) / v.zoom, 9);
  });

  it.each([
    [100, MAX_ZOOM],
    [0.001, MIN_ZOOM],
  ])('stays within its range (×%s)', (factor, want) => {
    expect(zoomAround(HOME, factor, { x: 0, y: 0 }).zoom).toBe(want);
  });

  it.each([
    [-100, 0, Math.E],
    [100, 0, 1 / Math.E],
    [-20, 1, Math.E],
  ])('a wheel turn of %s (mode %s) zooms by %s', (delta, mode, want) => {
    expect(wheelFactor(delta, mode)).toBeCloseTo(want, 9);
  });

  it.each([
    ['=', 1.25],
    ['+', 1.25],
    ['-', 0.8],
    ['0', 'reset'],
    ['x', null],
  ])('Ctrl and %s', (key, want) => {
    expect(zoomKey(key)).toBe(want);
  });
});

describe('tool size', () => {
  it.each([
    [12, '[', 10],
    [12, ']', 15],
    [1, '[', 1],
    [500, ']', 500],
    [12, 'a', null],
  ])('%s with %s gives %s', (size, key, want) => {
    expect(resizedTool(size, key)).toBe(want);
  });

  it('runs the slider from 1 to 500 px and finds a size back', () => {
    expect([sizeAt(0), sizeAt(1000), sizeAt(500)]).toEqual([1, 500, 22]);
    for (const size of [1, 12, 40, 60, 500]) expect(Math.abs(sizeAt(positionOf(size)) - size) / size).toBeLessThan(0.01);
  });
});
