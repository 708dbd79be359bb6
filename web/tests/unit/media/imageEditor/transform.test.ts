// Placing lifted pixels: points follow the move, turn and mirror about the box's centre, the
// placed bounds cover the turned box, and an untouched placement counts as unmoved.
import { describe, expect, it } from 'vitest';
import { dragged, grabAt, handlesOf, isUnmoved, mirroredPlace, moved, placedBounds, placeOf, placePoint, turnedQuarter } from '../../../../src/media/imageEditor/transform';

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

describe('dragging the transform box', () => {
  // box 40 × 20 centred on (30, 30): corners (10,20) (50,20) (10,40) (50,40).
  const se = { kind: 'scale', hx: 1, hy: 1 } as const;
  const e = { kind: 'scale', hx: 1, hy: 0 } as const;
  const nw = { kind: 'scale', hx: -1, hy: -1 } as const;
  const turn = { kind: 'turn' } as const;
  const round = (p: { cx: number; cy: number; sx: number; sy: number; angle: number }) =>
    Object.fromEntries(Object.entries(p).map(([k, v]) => [k, Math.round(v * 1e6) / 1e6 + 0]));

  it.each([
    ['a corner scales proportionally, the opposite corner fixed', se, { x: 50, y: 40 }, { x: 90, y: 60 }, false, { cx: 50, cy: 40, sx: 2, sy: 2, angle: 0 }],
    ['a corner off the diagonal still keeps the shape', se, { x: 50, y: 40 }, { x: 90, y: 40 }, false, { cx: 46, cy: 38, sx: 1.8, sy: 1.8, angle: 0 }],
    ['with Shift a corner scales each side freely', se, { x: 50, y: 40 }, { x: 90, y: 40 }, true, { cx: 50, cy: 30, sx: 2, sy: 1, angle: 0 }],
    ['the top-left corner keeps the bottom-right one', nw, { x: 10, y: 20 }, { x: 30, y: 30 }, false, { cx: 40, cy: 35, sx: 0.5, sy: 0.5, angle: 0 }],
    ['an edge scales one side', e, { x: 50, y: 30 }, { x: 70, y: 5 }, false, { cx: 40, cy: 30, sx: 1.5, sy: 1, angle: 0 }],
    ['a side never goes below 1 % nor flips', e, { x: 50, y: 30 }, { x: -100, y: 30 }, false, { cx: 10.2, cy: 30, sx: 0.01, sy: 1, angle: 0 }],
    ['the handle turns about the centre', turn, { x: 30, y: 0 }, { x: 60, y: 30 }, false, { cx: 30, cy: 30, sx: 1, sy: 1, angle: round({ a: Math.PI / 2 } as never).a }],
    ['with Shift the turn snaps to 15°', turn, { x: 30, y: 0 }, { x: 30 + 30 * Math.sin(0.35), y: 30 - 30 * Math.cos(0.35) }, true, { cx: 30, cy: 30, sx: 1, sy: 1, angle: round({ a: Math.PI / 12 } as never).a }],
    ['without Shift the turn follows exactly', turn, { x: 30, y: 0 }, { x: 30 + 30 * Math.sin(0.35), y: 30 - 30 * Math.cos(0.35) }, false, { cx: 30, cy: 30, sx: 1, sy: 1, angle: 0.35 }],
    ['the inside moves', { kind: 'move' } as const, { x: 30, y: 30 }, { x: 35, y: 28 }, false, { cx: 35, cy: 28, sx: 1, sy: 1, angle: 0 }],
  ] as const)('%s', (_n, grab, from, to, shift, want) => {
    expect(round(dragged(start, box, grab, from, to, shift))).toEqual(want);
  });

  it('scales a turned and mirrored box along its own sides', () => {
    const turned = { ...mirroredPlace(turnedQuarter(start, 1)) };
    // Turned right, the box's right edge (hx 1) faces down; mirrored, it is the left edge that does.
    const handle = handlesOf(box, turned, 6).find((h) => h.grab.kind === 'scale' && h.grab.hx === -1 && h.grab.hy === 0)!;
    expect(close(handle.at)).toEqual({ x: 30, y: 50 });
    const p = dragged(turned, box, handle.grab, handle.at, { x: 30, y: 70 }, false);
    expect(round(p)).toEqual(round({ ...turned, sx: -1.5, cy: 40 }));
    expect(placedBounds(box, p)).toEqual({ x: 20, y: 10, width: 20, height: 60 });
  });

  it.each([
    ['the turn handle above the top edge', { x: 30, y: 14 }, 2, { kind: 'turn' }],
    ['a corner', { x: 51, y: 41 }, 2, { kind: 'scale', hx: 1, hy: 1 }],
    ['an edge', { x: 30, y: 39 }, 2, { kind: 'scale', hx: 0, hy: 1 }],
    ['the inside', { x: 25, y: 30 }, 2, { kind: 'move' }],
    ['outside', { x: 200, y: 200 }, 2, { kind: 'move' }],
    // Shown small, the handles' reach would cover the box: it shrinks to a quarter of its height.
    ['the middle of a small box', { x: 30, y: 27 }, 8, { kind: 'move' }],
    ['an edge of a small box', { x: 30, y: 21 }, 8, { kind: 'scale', hx: 0, hy: -1 }],
  ])('a press on %s', (_n, pt, reach, want) => {
    expect(grabAt(pt, box, start, reach, 6)).toEqual(want);
  });
});
