// The non-destructive edits' arithmetic: quarter turns and flips carrying the crop along, crop
// shapes fitted into the crop or the whole picture, the crop's handles and arrow keys, and
// the output size chosen by width, height or percentage within the scale limits.
import { clampScale, outputSize } from './pictureMath';
import type { Edits } from './render';

export type Crop = Edits['crop'];
export type Shape = 'free' | 'original' | '1:1' | '16:9' | '9:16' | '4:3' | '3:4';
export const SHAPES: readonly Shape[] = ['free', 'original', '1:1', '16:9', '9:16', '4:3', '3:4'];
export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

/** The picture's size once turned. */
export const turnedSize = (width: number, height: number, turns: number) => (turns % 2 === 1 ? { width: height, height: width } : { width, height });

/** A shape's width ÷ height; null for a free crop. */
export function shapeRatio(shape: Shape, turned: { width: number; height: number }): number | null {
  if (shape === 'free') return null;
  if (shape === 'original') return turned.width / turned.height;
  const [w, h] = shape.split(':').map(Number);
  return w / h;
}

/** The shape after a quarter turn: its ratio swaps. */
export function turnedShape(shape: Shape): Shape {
  const swapped: Partial<Record<Shape, Shape>> = { '16:9': '9:16', '9:16': '16:9', '4:3': '3:4', '3:4': '4:3' };
  return swapped[shape] ?? shape;
}

/**
 * A quarter turn of the output to the left or right. The mirror is applied last, so a
 * mirrored picture turns the other way round; the crop turns with the picture.
 */
export function turn(e: Edits, width: number, height: number, direction: 'left' | 'right'): Edits {
  const before = turnedSize(width, height, e.turns);
  const right = direction === 'right';
  const quarter = right !== e.mirrored ? 1 : 3;
  const c = e.crop;
  const crop = right ? { x: before.height - c.y - c.height, y: c.x, width: c.height, height: c.width } : { x: c.y, y: before.width - c.x - c.width, width: c.height, height: c.width };
  return { ...e, turns: ((e.turns + quarter) % 4) as Edits['turns'], crop };
}

/** Flips the output left to right, or top to bottom (two more turns and a mirror). */
export function flip(e: Edits, width: number, height: number, axis: 'horizontal' | 'vertical'): Edits {
  const t = turnedSize(width, height, e.turns);
  const c = e.crop;
  if (axis === 'horizontal') return { ...e, mirrored: !e.mirrored, crop: { ...c, x: t.width - c.x - c.width } };
  return { ...e, turns: ((e.turns + 2) % 4) as Edits['turns'], mirrored: !e.mirrored, crop: { ...c, y: t.height - c.y - c.height } };
}

/** The largest box of a ratio centred in a rectangle, in whole pixels. */
export function largestBox(within: Crop, ratio: number): Crop {
  let width = within.width;
  let height = Math.round(width / ratio);
  if (height > within.height) {
    height = within.height;
    width = Math.round(height * ratio);
  }
  width = Math.max(1, Math.min(within.width, width));
  height = Math.max(1, Math.min(within.height, height));
  return { x: within.x + Math.floor((within.width - width) / 2), y: within.y + Math.floor((within.height - height) / 2), width, height };
}

/** Choosing a shape refits the crop inside itself when its ratio is off by more than 0.01. */
export function withShape(crop: Crop, shape: Shape, turned: { width: number; height: number }): Crop {
  const ratio = shapeRatio(shape, turned);
  if (ratio === null || Math.abs(crop.width / crop.height - ratio) <= 0.01) return crop;
  return largestBox(crop, ratio);
}

/** The full-frame crop of a shape: its largest box in the whole picture. */
export function fullFrame(shape: Shape, turned: { width: number; height: number }): Crop {
  const whole = { x: 0, y: 0, ...turned };
  const ratio = shapeRatio(shape, turned);
  return ratio === null ? whole : largestBox(whole, ratio);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The crop after dragging a handle by (dx, dy) picture pixels, kept inside the picture and at
 * least one pixel; with a ratio, the side the handle doesn't move follows it.
 */
export function dragHandle(crop: Crop, handle: Handle, dx: number, dy: number, turned: { width: number; height: number }, ratio: number | null): Crop {
  let x0 = crop.x;
  let y0 = crop.y;
  let x1 = crop.x + crop.width;
  let y1 = crop.y + crop.height;
  if (handle.includes('w')) x0 = clamp(Math.round(x0 + dx), 0, x1 - 1);
  if (handle.includes('e')) x1 = clamp(Math.round(x1 + dx), x0 + 1, turned.width);
  if (handle.includes('n')) y0 = clamp(Math.round(y0 + dy), 0, y1 - 1);
  if (handle.includes('s')) y1 = clamp(Math.round(y1 + dy), y0 + 1, turned.height);
  if (ratio !== null) {
    const sideways = handle === 'e' || handle === 'w';
    const upright = handle === 'n' || handle === 's';
    let w = x1 - x0;
    let h = y1 - y0;
    if (sideways || (!upright && w / h > ratio)) h = w / ratio;
    else w = h * ratio;
    // Grown past the picture: both sides shrink back together.
    const roomW = upright ? turned.width : handle.includes('w') ? x1 : turned.width - x0;
    const roomH = sideways ? turned.height : handle.includes('n') ? y1 : turned.height - y0;
    const k = Math.min(1, roomW / w, roomH / h);
    w = Math.max(1, Math.round(w * k));
    h = Math.max(1, Math.round(h * k));
    // A side handle keeps the crop centred across the side it doesn't move.
    if (upright) x0 = clamp(Math.round(crop.x + crop.width / 2 - w / 2), 0, turned.width - w);
    else if (handle.includes('w')) x0 = x1 - w;
    if (sideways) y0 = clamp(Math.round(crop.y + crop.height / 2 - h / 2), 0, turned.height - h);
    else if (handle.includes('n')) y0 = y1 - h;
    x1 = x0 + w;
    y1 = y0 + h;
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** Moves the crop by whole pixels, kept inside the picture. */
export const moveCrop = (crop: Crop, dx: number, dy: number, turned: { width: number; height: number }): Crop => ({
  ...crop,
  x: clamp(Math.round(crop.x + dx), 0, turned.width - crop.width),
  y: clamp(Math.round(crop.y + dy), 0, turned.height - crop.height),
});

const ARROWS: Readonly<Record<string, [number, number]>> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/**
 * An arrow key on the crop: moves it by a hundredth of the picture's longer side (Alt: one
 * pixel), or with Shift resizes it from its far corner. Null for other keys.
 */
export function cropKey(crop: Crop, key: { key: string; shiftKey: boolean; altKey: boolean }, turned: { width: number; height: number }, ratio: number | null): Crop | null {
  const arrow = ARROWS[key.key];
  if (!arrow) return null;
  const step = key.altKey ? 1 : Math.max(1, Math.round(Math.max(turned.width, turned.height) / 100));
  if (!key.shiftKey) return moveCrop(crop, arrow[0] * step, arrow[1] * step, turned);
  return dragHandle(crop, arrow[0] !== 0 ? 'e' : 's', arrow[0] * step, arrow[1] * step, turned, ratio);
}

/** The scale that gives a wanted output width or height, within the limits. */
export function scaleFor(crop: Crop, side: 'width' | 'height', pixels: number): number {
  const scale = pixels / (side === 'width' ? crop.width : crop.height);
  return clampScale(Number.isFinite(scale) && scale > 0 ? scale : 1, crop.width, crop.height);
}

/** The output size of the edits. */
export const outputOf = (e: Edits) => outputSize(e.crop.width, e.crop.height, e.scale);

export const RESIZE_PRESETS = [25, 50, 75, 100] as const;
