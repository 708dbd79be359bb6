// The edits' arithmetic: turns and flips keep the crop on the same part of the picture, shapes
// fit where they should, the crop's handles and keys stay inside the picture, and the output
// size keeps within the scale limits.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { cropKey, dragHandle, flip, fullFrame, scaleFor, turn, turnedSize, withShape, type Crop } from '../../../../src/media/imageEditor/edits';
import { noEdits, type Edits } from '../../../../src/media/imageEditor/render';

/** A point of the output (before cropping) back in the source, the way the renderer places it. */
function toSource(q: { x: number; y: number }, e: Edits, w: number, h: number) {
  const t = turnedSize(w, h, e.turns);
  let x = q.x - t.width / 2;
  let y = q.y - t.height / 2;
  if (e.mirrored) x = -x;
  // Undo a clockwise turn of e.turns quarters.
  for (let i = 0; i < e.turns; i++) [x, y] = [y, -x];
  return { x: Math.round(x + w / 2), y: Math.round(y + h / 2) };
}
const corners = (c: Crop) => [
  { x: c.x, y: c.y },
  { x: c.x + c.width, y: c.y },
  { x: c.x, y: c.y + c.height },
  { x: c.x + c.width, y: c.y + c.height },
];
const sourceBox = (e: Edits, w: number, h: number) => {
  const pts = corners(e.crop).map((p) => toSource(p, e, w, h));
  return [Math.min(...pts.map((p) => p.x)), Math.min(...pts.map((p) => p.y)), Math.max(...pts.map((p) => p.x)), Math.max(...pts.map((p) => p.y))];
};

describe('turns and flips', () => {
  it('keep the crop on the same part of the picture, in any order', () => {
    const move = fc.constantFrom('left', 'right', 'horizontal', 'vertical');
    fc.assert(
      fc.property(fc.integer({ min: 2, max: 50 }), fc.integer({ min: 2, max: 50 }), fc.array(move, { maxLength: 8 }), (w, h, moves) => {
        let e: Edits = { ...noEdits(w, h), crop: { x: 1, y: 0, width: w - 1, height: Math.max(1, h - 1) } };
        const before = sourceBox(e, w, h);
        for (const m of moves) {
          e = m === 'left' || m === 'right' ? turn(e, w, h, m) : flip(e, w, h, m);
          const t = turnedSize(w, h, e.turns);
          expect(e.crop.x >= 0 && e.crop.y >= 0 && e.crop.x + e.crop.width <= t.width && e.crop.y + e.crop.height <= t.height).toBe(true);
        }
        expect(sourceBox(e, w, h)).toEqual(before);
      }),
    );
  });

  it.each([
    ['four right turns', ['right', 'right', 'right', 'right']],
    ['left then right', ['left', 'right']],
    ['a mirror, then left and right', ['horizontal', 'left', 'right', 'horizontal']],
    ['two vertical flips', ['vertical', 'vertical']],
  ] as const)('%s change nothing', (_name, moves) => {
    const start: Edits = { ...noEdits(40, 30), crop: { x: 3, y: 4, width: 20, height: 10 } };
    let e = start;
    for (const m of moves) e = m === 'left' || m === 'right' ? turn(e, 40, 30, m) : flip(e, 40, 30, m);
    expect(e).toEqual(start);
  });

  it('turns a mirrored picture the other way round, so that it still turns right on screen', () => {
    const mirrored = { ...noEdits(40, 30), mirrored: true };
    expect(turn(mirrored, 40, 30, 'right').turns).toBe(3);
    expect(turn(noEdits(40, 30), 40, 30, 'right').turns).toBe(1);
  });
});

describe('crop shapes', () => {
  const pic = { width: 4000, height: 3000 };
  it.each([
    ['free keeps the crop', { x: 0, y: 0, width: 1000, height: 500 }, 'free', { x: 0, y: 0, width: 1000, height: 500 }],
    ['a square fits inside, centred', { x: 100, y: 0, width: 1000, height: 500 }, '1:1', { x: 350, y: 0, width: 500, height: 500 }],
    ['16:9 in a tall crop', { x: 0, y: 0, width: 1600, height: 2000 }, '16:9', { x: 0, y: 550, width: 1600, height: 900 }],
    ['a ratio within 0.01 stays', { x: 0, y: 0, width: 1601, height: 900 }, '16:9', { x: 0, y: 0, width: 1601, height: 900 }],
    ['the original ratio', { x: 0, y: 0, width: 3000, height: 3000 }, 'original', { x: 0, y: 375, width: 3000, height: 2250 }],
  ] as const)('%s', (_n, crop, shape, want) => {
    expect(withShape(crop, shape, pic)).toEqual(want);
  });

  it('the full-frame button uses the whole picture', () => {
    expect(fullFrame('16:9', pic)).toEqual({ x: 0, y: 375, width: 4000, height: 2250 });
    expect(fullFrame('9:16', pic)).toEqual({ x: 1156, y: 0, width: 1688, height: 3000 });
    expect(fullFrame('free', pic)).toEqual({ x: 0, y: 0, width: 4000, height: 3000 });
  });
});

describe('crop handles and keys', () => {
  const pic = { width: 400, height: 300 };
  const crop = { x: 100, y: 100, width: 100, height: 50 };
  it.each([
    ['se grows', 'se', 10, 20, null, { x: 100, y: 100, width: 110, height: 70 }],
    ['nw past the corner stops at the picture', 'nw', -500, -500, null, { x: 0, y: 0, width: 200, height: 150 }],
    ['e never below one pixel', 'e', -500, 0, null, { x: 100, y: 100, width: 1, height: 50 }],
    ['a square corner follows the longer move', 'se', 50, 0, 1, { x: 100, y: 100, width: 150, height: 150 }],
    ['a square side stays centred', 'e', 50, 0, 1, { x: 100, y: 50, width: 150, height: 150 }],
    ['a square grown past the picture shrinks back', 'se', 1000, 0, 1, { x: 100, y: 100, width: 200, height: 200 }],
  ] as const)('%s', (_n, handle, dx, dy, ratio, want) => {
    expect(dragHandle(crop, handle, dx, dy, pic, ratio)).toEqual(want);
  });

  it.each([
    ['moves by a hundredth of the longer side', { key: 'ArrowRight', shiftKey: false, altKey: false }, { ...crop, x: 104 }],
    ['Alt moves by one pixel', { key: 'ArrowUp', shiftKey: false, altKey: true }, { ...crop, y: 99 }],
    ['Shift resizes', { key: 'ArrowDown', shiftKey: true, altKey: false }, { ...crop, height: 54 }],
    ['other keys do nothing', { key: 'a', shiftKey: false, altKey: false }, null],
  ])('%s', (_n, key, want) => {
    expect(cropKey(crop, key, pic, null)).toEqual(want);
  });

  it('keeps a moved crop inside the picture', () => {
    expect(cropKey({ x: 398, y: 0, width: 2, height: 2 }, { key: 'ArrowRight', shiftKey: false, altKey: false }, pic, null)).toEqual({ x: 398, y: 0, width: 2, height: 2 });
  });
});

describe('resize', () => {
  it.each([
    ['a width sets the scale', { x: 0, y: 0, width: 4000, height: 3000 }, 'width', 1000, 0.25],
    ['a height sets the scale', { x: 0, y: 0, width: 4000, height: 3000 }, 'height', 1500, 0.5],
    ['never past 4 times', { x: 0, y: 0, width: 100, height: 100 }, 'width', 1000, 4],
    ['a 10000² crop stops at 0.8', { x: 0, y: 0, width: 10000, height: 10000 }, 'width', 20000, 0.8],
    ['never under one pixel', { x: 0, y: 0, width: 100, height: 50 }, 'width', 0, 1],
  ] as const)('%s', (_n, crop, side, pixels, scale) => {
    expect(scaleFor(crop, side, pixels)).toBeCloseTo(scale, 10);
  });
});
