// The editor's history over a plain pixel buffer: tiles touched, exact undo and redo, and the
// cap that drops the oldest drawing steps and marks their document as changed.
import { describe, expect, it } from 'vitest';
import { History, pixelStep, tilesOf, tilesOfAll, type PixelSurface, type Rect } from '../../../../src/media/imageEditor/history';

function buffer(width: number, height: number): PixelSurface & { data: Uint8ClampedArray } {
  const data = new Uint8ClampedArray(width * height * 4);
  return {
    width,
    height,
    data,
    read: (r: Rect) => {
      const out = new Uint8ClampedArray(r.width * r.height * 4);
      for (let y = 0; y < r.height; y++) out.set(data.subarray(((r.y + y) * width + r.x) * 4, ((r.y + y) * width + r.x + r.width) * 4), y * r.width * 4);
      return out;
    },
    write: (r: Rect, d: Uint8ClampedArray) => {
      for (let y = 0; y < r.height; y++) data.set(d.subarray(y * r.width * 4, (y + 1) * r.width * 4), ((r.y + y) * width + r.x) * 4);
    },
  };
}

const paint = (s: { data: Uint8ClampedArray; width: number }, r: Rect, v: number) => {
  for (let y = r.y; y < r.y + r.height; y++) for (let x = r.x; x < r.x + r.width; x++) s.data.fill(v, (y * s.width + x) * 4, (y * s.width + x + 1) * 4);
};

describe('tiles', () => {
  it.each([
    ['two dabs far apart keep only their own tiles', [{ x: 10, y: 10, width: 5, height: 5 }, { x: 600, y: 600, width: 5, height: 5 }], [[0, 0], [512, 512]]],
    ['overlapping dabs count a tile once', [{ x: 250, y: 10, width: 10, height: 5 }, { x: 252, y: 12, width: 10, height: 5 }], [[0, 0], [256, 0]]],
    ['a dab off the picture touches nothing', [{ x: -40, y: -40, width: 10, height: 10 }], []],
  ])('%s', (_n, rects, want) => {
    expect(tilesOfAll(rects, 1000, 800).map((t) => [t.x, t.y])).toEqual(want);
  });

  it.each([
    [{ x: 10, y: 10, width: 5, height: 5 }, 600, 300, [[0, 0, 256, 256]]],
    [{ x: 250, y: 250, width: 10, height: 10 }, 600, 300, [[0, 0, 256, 256], [256, 0, 256, 256], [0, 256, 256, 44], [256, 256, 256, 44]]],
    [{ x: 590, y: 0, width: 50, height: 1 }, 600, 300, [[512, 0, 88, 256]]],
    [{ x: -20, y: -20, width: 10, height: 10 }, 600, 300, []],
    [{ x: 0, y: 0, width: 0, height: 0 }, 600, 300, []],
  ])('%o on %i × %i', (r, w, h, expected) => {
    expect(tilesOf(r, w, h).map((t) => [t.x, t.y, t.width, t.height])).toEqual(expected);
  });
});

describe('history', () => {
  it('undoes and redoes pixel steps exactly, counting 8 bytes per pixel of the touched tiles', () => {
    const s = buffer(300, 300);
    const h = new History();
    const doc = { trimmed: false };
    h.push(pixelStep(s, { x: 0, y: 0, width: 10, height: 10 }, () => paint(s, { x: 0, y: 0, width: 10, height: 10 }, 200), doc));
    const first = s.data.slice();
    h.push(pixelStep(s, { x: 250, y: 5, width: 20, height: 5 }, () => paint(s, { x: 250, y: 5, width: 20, height: 5 }, 90), doc));
    expect(h.bytes).toBe(256 * 256 * 8 + (256 * 256 + 44 * 256) * 8);
    expect(h.undo()).toBe(true);
    expect(s.data.every((v, i) => v === first[i])).toBe(true);
    expect(h.undo()).toBe(true);
    expect(s.data.every((v) => v === 0)).toBe(true);
    expect(h.undo()).toBe(false);
    h.redo();
    h.redo();
    expect(s.data[(5 * 300 + 260) * 4]).toBe(90);
    expect(doc.trimmed).toBe(false);
  });

  it('forgets undone steps and their bytes once something new is done', () => {
    const s = buffer(10, 10);
    const h = new History();
    const doc = { trimmed: false };
    h.push(pixelStep(s, { x: 0, y: 0, width: 10, height: 10 }, () => paint(s, { x: 0, y: 0, width: 1, height: 1 }, 1), doc));
    h.undo();
    h.push(pixelStep(s, { x: 0, y: 0, width: 5, height: 5 }, () => paint(s, { x: 0, y: 0, width: 1, height: 1 }, 2), doc));
    expect(h.bytes).toBe(10 * 10 * 8);
    expect(h.canRedo).toBe(false);
  });

  it('drops the oldest drawing steps past the cap, marking their document changed', () => {
    const s = buffer(10, 10);
    const h = new History(10 * 10 * 8 * 2);
    const doc = { trimmed: false };
    let undone = 0;
    h.push({ bytes: 0, undo: () => undone++, redo: () => {} });
    for (let i = 1; i <= 3; i++) h.push(pixelStep(s, { x: 0, y: 0, width: 10, height: 10 }, () => paint(s, { x: 0, y: 0, width: 10, height: 10 }, i), doc));
    expect(h.bytes).toBe(10 * 10 * 8 * 2);
    expect(doc.trimmed).toBe(true);
    expect(h.undo()).toBe(true);
    expect(h.undo()).toBe(true);
    expect(h.undo()).toBe(false);
    // The edit step before the dropped one went with it; the first drawing step can't be undone.
    expect(undone).toBe(0);
    expect(s.data[0]).toBe(1);
  });
});
