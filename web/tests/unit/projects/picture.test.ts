// The Picture tab's changes: turns and flips carry the crop and the box with the picture, and
// the colour sliders and the screen colour.
import { describe, expect, it } from 'vitest';
import { lookIsSet, screenColor, shapedCrop, turnItem, withKey, withLookValue } from '../../../src/projects/editor/picture';
import type { ItemTransform } from '../../../src/projects/types';
import { clip, S } from './fixtures';

const frame = { width: 1600, height: 900 };
const corner: ItemTransform = { x: 0.6, y: 0.5, width: 0.3, height: 0.4, fit: 'contain', crop: { top: 0.1, right: 0, bottom: 0, left: 0.2 } };
const round = (t: ItemTransform) => JSON.parse(JSON.stringify(t, (_, v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v)));

describe('turning and flipping an item', () => {
  it('turns the crop with the picture, and the box about its centre', () => {
    const t = turnItem(clip('c', 0, S, { transform: corner }), 'right', frame);
    expect(t.turns).toBe(1);
    // What was cropped on the left is now on top; what was on top is now on the right.
    expect(t.crop).toEqual({ top: 0.2, right: 0.1, bottom: 0, left: 0 });
    // 0.3 × 1600 by 0.4 × 900 pixels becomes 360 by 480, about the same centre (0.75, 0.7).
    expect(t.width).toBeCloseTo(360 / 1600, 9);
    expect(t.height).toBeCloseTo(480 / 900, 9);
    expect(t.x + t.width / 2).toBeCloseTo(0.75, 9);
    expect(t.y + t.height / 2).toBeCloseTo(0.7, 9);
  });

  it('leaves a keyframed box where it is, and a half turn keeps its shape', () => {
    const keyed = turnItem(clip('c', 0, S, { transform: corner, keyframes: [{ at: S / 2, opacity: 0.5 }] }), 'left', frame);
    expect([keyed.turns, keyed.x, keyed.width]).toEqual([3, 0.6, 0.3]);
    const flipped = turnItem(clip('c', 0, S, { transform: corner }), 'flip', frame);
    expect([flipped.turns, flipped.mirrored, flipped.width, flipped.crop]).toEqual([2, true, 0.3, { top: 0, right: 0, bottom: 0.1, left: 0.2 }]);
  });

  it.each([
    ['right, right', ['right', 'right']],
    ['left, flip left to right', ['left', 'mirror']],
    ['flip top to bottom, right, flip left to right', ['flip', 'right', 'mirror']],
  ] as const)('"Not turned" after %s brings back the original crop and box', (_, steps) => {
    let item = clip('c', 0, S, { transform: corner });
    for (const s of steps) item = { ...item, transform: turnItem(item, s, frame) };
    const back = turnItem(item, 'none', frame);
    expect(back.turns).toBeUndefined();
    expect(back.mirrored).toBeUndefined();
    expect(round(back)).toEqual(round(corner));
  });

  it('fits a crop shape to the turned picture', () => {
    // A 1920×1080 clip turned a quarter is 1080 wide: a square keeps all of it, cutting 420 px from top and bottom.
    const crop = shapedCrop({ ...corner, crop: undefined, turns: 1 }, '1:1', { width: 1920, height: 1080 });
    expect(crop!.left + crop!.right).toBeCloseTo(0, 6);
    expect(crop!.top).toBeCloseTo(420 / 1920, 3);
    expect(crop!.bottom).toBeCloseTo(420 / 1920, 3);
  });
});

describe('colour and effects', () => {
  it('sets sliders within their ranges and drops the look once nothing is set', () => {
    let look = withLookValue(undefined, 'warmth', -150);
    expect(look).toEqual({ adjust: { warmth: -100 } });
    look = withLookValue(look, 'blur', 30.4);
    expect(look).toEqual({ adjust: { warmth: -100 }, blur: 30 });
    expect(withLookValue(look, 'pixelate', -5)).toEqual(look);
    look = withKey(withLookValue(withLookValue(look, 'warmth', 0), 'blur', 0), { color: '#00b140', strength: 40 });
    expect(look).toEqual({ key: { color: '#00b140', strength: 40 } });
    expect(lookIsSet(look)).toBe(true);
    expect(withKey(look, null)).toBeUndefined();
  });

  const pixels = (list: [number, number, number, number][], fill: [number, number, number, number], total: number) => {
    const out = new Uint8ClampedArray(total * 4);
    for (let i = 0; i < total; i++) out.set(list[i] ?? fill, i * 4);
    return out;
  };
  it.each<[string, Uint8ClampedArray, 'green' | 'blue', string]>([
    ['the median of the green pixels', pixels([[10, 200, 20, 255], [20, 180, 30, 255], [30, 220, 40, 255], [0, 190, 0, 255], [15, 210, 25, 255]], [128, 128, 128, 255], 100), 'green', '#0fc819'],
    ['too few of them: the usual green', pixels([[10, 200, 20, 255], [20, 180, 30, 255], [30, 220, 40, 255]], [128, 128, 128, 255], 100), 'green', '#00b140'],
    ['under 2 % of the picture: the usual green', pixels([[10, 200, 20, 255], [20, 180, 30, 255], [30, 220, 40, 255], [0, 190, 0, 255], [15, 210, 25, 255]], [128, 128, 128, 255], 1000), 'green', '#00b140'],
    ['transparent ones do not count', pixels([], [0, 0, 250, 100], 50), 'blue', '#0047bb'],
    ['less than 40 above the others does not count', pixels([], [100, 139, 100, 255], 50), 'green', '#00b140'],
    ['blue', pixels([], [10, 40, 200, 255], 50), 'blue', '#0a28c8'],
  ])('%s', (_, data, which, expected) => {
    expect(screenColor(data, which)).toBe(expected);
  });
});
