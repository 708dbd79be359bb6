// Two fingers on the drawing view: a pinch keeps the picture under the fingers, moving them
// together pans, and a second finger turns a fresh stroke into a pinch but not an old one.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { PINCH_GRACE_MS, pinched, Touches } from '../../../../src/media/imageEditor/touches';
import { HOME, MAX_ZOOM } from '../../../../src/media/imageEditor/view';

/** The picture point shown at a point of the view. */
const pictureAt = (v: { zoom: number; x: number; y: number }, p: { x: number; y: number }) => ({ x: (p.x - v.x) / v.zoom, y: (p.y - v.y) / v.zoom });

describe('pinched', () => {
  it('keeps the picture point between the fingers between them as they spread and move', () => {
    const spot = fc.record({ x: fc.double({ min: 0, max: 1000, noNaN: true }), y: fc.double({ min: 0, max: 1000, noNaN: true }) });
    fc.assert(
      fc.property(spot, spot, spot, spot, (a, b, c, d) => {
        const before = [a, b] as const;
        const after = [c, d] as const;
        const gapBefore = Math.hypot(b.x - a.x, b.y - a.y);
        const gapAfter = Math.hypot(d.x - c.x, d.y - c.y);
        fc.pre(gapBefore > 20 && gapAfter > 20 && gapAfter / gapBefore > 0.3 && gapAfter / gapBefore < 3);
        const v = { zoom: 1.5, x: -40, y: 25 };
        const next = pinched(v, before, after);
        const was = pictureAt(v, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
        const now = pictureAt(next, { x: (c.x + d.x) / 2, y: (c.y + d.y) / 2 });
        expect(now.x).toBeCloseTo(was.x, 6);
        expect(now.y).toBeCloseTo(was.y, 6);
        expect(next.zoom).toBeCloseTo(v.zoom * (gapAfter / gapBefore), 9);
      }),
    );
  });

  it.each([
    ['spreading to twice the distance zooms in twice', [{ x: 100, y: 100 }, { x: 200, y: 100 }], [{ x: 50, y: 100 }, { x: 250, y: 100 }], { zoom: 2, x: -150, y: -100 }],
    ['moving both fingers alike pans', [{ x: 100, y: 100 }, { x: 200, y: 100 }], [{ x: 130, y: 80 }, { x: 230, y: 80 }], { zoom: 1, x: 30, y: -20 }],
    ['fingers on one spot change nothing', [{ x: 100, y: 100 }, { x: 100, y: 100 }], [{ x: 100, y: 100 }, { x: 100, y: 100 }], HOME],
  ])('%s', (_, before, after, want) => {
    expect(pinched(HOME, before as never, after as never)).toEqual(want);
  });

  it('stays within the zoom range', () => {
    expect(pinched(HOME, [{ x: 0, y: 0 }, { x: 1, y: 0 }], [{ x: 0, y: 0 }, { x: 1000, y: 0 }]).zoom).toBe(MAX_ZOOM);
  });
});

describe('Touches', () => {
  it('turns a stroke into a pinch when the second finger lands soon after the first', () => {
    const t = new Touches();
    expect(t.down(1, { x: 10, y: 10 }, 1000)).toBe('stroke');
    expect(t.move(1, { x: 12, y: 10 }, HOME)).toBeNull();
    expect(t.down(2, { x: 110, y: 10 }, 1000 + PINCH_GRACE_MS)).toBe('cancel-stroke-and-pinch');
    expect(t.isPinching).toBe(true);
    expect(t.move(2, { x: 212, y: 10 }, HOME)).toEqual(pinched(HOME, [{ x: 12, y: 10 }, { x: 110, y: 10 }], [{ x: 12, y: 10 }, { x: 212, y: 10 }]));
    // A third finger joins nothing.
    expect(t.down(3, { x: 50, y: 50 }, 1100)).toBe('ignore');
    t.up(3);
    // The finger left after a pinch neither draws nor pans until all fingers are up.
    expect(t.up(2)).toBe(true);
    expect(t.isPinching).toBe(true);
    expect(t.move(1, { x: 40, y: 40 }, HOME)).toBeNull();
    expect(t.up(1)).toBe(true);
    expect(t.isPinching).toBe(false);
    expect(t.down(4, { x: 0, y: 0 }, 5000)).toBe('stroke');
  });

  it('lets a stroke that has gone on for a while keep going when another finger lands', () => {
    const t = new Touches();
    t.down(1, { x: 10, y: 10 }, 1000);
    expect(t.down(2, { x: 110, y: 10 }, 1000 + PINCH_GRACE_MS + 1)).toBe('ignore');
    expect(t.has(2)).toBe(false);
    expect(t.move(2, { x: 120, y: 10 }, HOME)).toBeNull();
    expect(t.isPinching).toBe(false);
    expect(t.up(1)).toBe(false);
  });
});
