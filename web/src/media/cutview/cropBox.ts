// The video's crop box: the crop sides (fractions of the turned picture) as a box of the
// picture's own pixels, so the image editor's handle, move, key and shape rules apply as
// they are; back as sides of 4 decimals, each side at least 5% of the picture from its
// opposite one.
import { cropKey, dragHandle, largestBox, moveCrop, shapeRatio, turnedSize, type Crop, type Handle, type Shape } from '../imageEditor/edits';
export { SHAPES } from '../imageEditor/edits';
import type { CropSides, PictureSettings } from '../tools/picture';
import { translate } from '../../core/i18n';

export type { Handle, Shape };

/** The narrowest a crop leaves the picture, as a fraction of its side. */
export const MIN_SIDE = 0.05;

export interface Size {
  width: number;
  height: number;
}

/** The picture's size once the settings' quarter turns are applied. */
export const turnedOf = (p: PictureSettings, video: Size): Size => turnedSize(video.width, video.height, ((p.turns % 4) + 4) % 4);

const round4 = (x: number) => Math.round(x * 10000) / 10000;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The crop sides as a box in the turned picture's pixels (the whole picture without a crop). */
export function boxOf(crop: CropSides | undefined, turned: Size): Crop {
  const c = { top: 0, right: 0, bottom: 0, left: 0, ...crop };
  const side = (x: number) => (Number.isFinite(x) ? clamp(x, 0, 1 - MIN_SIDE) : 0);
  const x = Math.round(side(c.left) * turned.width);
  const y = Math.round(side(c.top) * turned.height);
  const width = Math.round((1 - side(c.right)) * turned.width) - x;
  const height = Math.round((1 - side(c.bottom)) * turned.height) - y;
  return atLeast({ x, y, width, height }, turned, { x: false, y: false });
}

/** A box back as crop sides; none when it covers the whole picture. */
export function sidesOf(box: Crop, turned: Size): CropSides | undefined {
  const left = round4(box.x / turned.width);
  const top = round4(box.y / turned.height);
  const right = clamp(round4((turned.width - box.x - box.width) / turned.width), 0, Math.max(0, round4(1 - MIN_SIDE - left)));
  const bottom = clamp(round4((turned.height - box.y - box.height) / turned.height), 0, Math.max(0, round4(1 - MIN_SIDE - top)));
  const sides = { top, right, bottom, left };
  return Object.values(sides).every((s) => s === 0) ? undefined : sides;
}

/** Keeps a box at least the narrowest crop wide and high, growing it away from a moved side. */
function atLeast(box: Crop, turned: Size, fromStart: { x: boolean; y: boolean }): Crop {
  const minW = Math.ceil(MIN_SIDE * turned.width);
  const minH = Math.ceil(MIN_SIDE * turned.height);
  let { x, y, width, height } = box;
  if (width < minW) {
    x = fromStart.x ? x + width - minW : x;
    width = minW;
  }
  if (height < minH) {
    y = fromStart.y ? y + height - minH : y;
    height = minH;
  }
  return { x: clamp(x, 0, turned.width - width), y: clamp(y, 0, turned.height - height), width, height };
}

/** The sides after dragging a handle, or the whole box, by (dx, dy) picture pixels. */
export function dragCrop(crop: CropSides | undefined, grip: Handle | 'move', dx: number, dy: number, turned: Size, shape: Shape): CropSides | undefined {
  const box = boxOf(crop, turned);
  if (grip === 'move') return sidesOf(moveCrop(box, dx, dy, turned), turned);
  const moved = dragHandle(box, grip, dx, dy, turned, shapeRatio(shape, turned));
  return sidesOf(atLeast(moved, turned, { x: grip.includes('w'), y: grip.includes('n') }), turned);
}

/** An arrow key on the box (Shift resizes); null for other keys. */
export function keyCrop(crop: CropSides | undefined, key: { key: string; shiftKey: boolean; altKey: boolean }, turned: Size, shape: Shape): CropSides | undefined | null {
  const next = cropKey(boxOf(crop, turned), key, turned, shapeRatio(shape, turned));
  return next && sidesOf(atLeast(next, turned, { x: false, y: false }), turned);
}

/** Choosing a shape refits the box when its ratio is off by more than 0.01: the largest box of that ratio centred in it. */
export function shapeCrop(crop: CropSides | undefined, shape: Shape, turned: Size): CropSides | undefined {
  const ratio = shapeRatio(shape, turned);
  const box = boxOf(crop, turned);
  if (ratio === null || Math.abs(box.width / box.height - ratio) <= 0.01) return crop;
  return sidesOf(atLeast(largestBox(box, ratio), turned, { x: false, y: false }), turned);
}

/** The shape after a quarter turn: the oblong ones swap, every other becomes free. */
export function shapeAfterTurn(shape: Shape): Shape {
  const swapped: Partial<Record<Shape, Shape>> = { '16:9': '9:16', '9:16': '16:9', '4:3': '3:4', '3:4': '4:3' };
  return swapped[shape] ?? 'free';
}

/** A crop shape's name on its button. */
export function shapeLabel(shape: Shape): string {
  if (shape === 'free') return translate('Free');
  if (shape === 'original') return translate('Original');
  if (shape === '1:1') return translate('Square');
  return shape;
}
