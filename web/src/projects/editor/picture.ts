// The Picture tab's changes to an item: its crop, turns and flips (the box turning with the
// picture when it has no keyframes), and its colour and effects.
import { flippedOf, mirroredOf, turnedBy, type Orientation } from '../../media/tools/picture';
import { shapeAfterTurn, shapeCrop } from '../../media/cutview/cropBox';
import { turnedSize, type Shape } from '../../media/imageEditor/edits';
import { FULL_FRAME } from '../timeline';
import type { ItemTransform, Look, TimelineItem } from '../types';

export interface Frame {
  width: number;
  height: number;
}

type Turn = 'left' | 'right' | 'mirror' | 'flip' | 'none';

const quarters = (t: number | undefined) => (((Math.round(Number(t ?? 0)) % 4) + 4) % 4);

function orientationOf(t: ItemTransform): Orientation {
  return { turns: quarters(t.turns), mirrored: t.mirrored === true, crop: t.crop };
}

/** The box a quarter turn about its centre, in a frame of this size. */
export function turnedBox(t: ItemTransform, frame: Frame): ItemTransform {
  const width = (t.height * frame.height) / frame.width;
  const height = (t.width * frame.width) / frame.height;
  return { ...t, x: t.x + (t.width - width) / 2, y: t.y + (t.height - height) / 2, width, height };
}

/** The item's transform after a turn or flip; "none" undoes every turn and flip. */
export function turnItem(item: TimelineItem, how: Turn, frame: Frame): ItemTransform {
  const t = item.transform ?? FULL_FRAME;
  let o = orientationOf(t);
  const before = o.turns;
  if (how === 'left') o = turnedBy(o, 3);
  else if (how === 'right') o = turnedBy(o, 1);
  else if (how === 'mirror') o = mirroredOf(o);
  else if (how === 'flip') o = flippedOf(o);
  else {
    if (o.mirrored) o = mirroredOf(o);
    while (o.turns !== 0) o = turnedBy(o, 3);
  }
  let out: ItemTransform = { ...t };
  delete out.turns;
  delete out.mirrored;
  delete out.crop;
  if (o.turns) out.turns = o.turns;
  if (o.mirrored) out.mirrored = true;
  if (o.crop) out.crop = o.crop;
  if ((o.turns - before) % 2 !== 0 && !(item.keyframes ?? []).length) out = turnedBox(out, frame);
  return out;
}

/** The picture's size once turned, for fitting a crop shape to it. */
export function turnedMedia(t: ItemTransform | undefined, media: Frame): Frame {
  return turnedSize(media.width, media.height, quarters(t?.turns));
}

/** The crop for a shape: the largest box of that shape within the present crop. */
export function shapedCrop(t: ItemTransform | undefined, shape: Shape, media: Frame): ItemTransform['crop'] {
  return shapeCrop(t?.crop, shape, turnedMedia(t, media));
}

export { shapeAfterTurn };

export type AdjustKey = 'brightness' | 'contrast' | 'saturation' | 'warmth';
export type EffectKey = 'blur' | 'pixelate' | 'vignette';

/** Whether any colour or effect is set. */
export function lookIsSet(look: Look | undefined): boolean {
  if (!look) return false;
  const a = look.adjust ?? {};
  return (['brightness', 'contrast', 'saturation', 'warmth'] as const).some((k) => (a[k] ?? 0) !== 0) || (['blur', 'pixelate', 'vignette'] as const).some((k) => (look[k] ?? 0) !== 0) || !!look.key;
}

/** The look with one slider set (zero clears it); undefined once nothing is left. */
export function withLookValue(look: Look | undefined, key: AdjustKey | EffectKey, value: number): Look | undefined {
  const out: Look = structuredClone(look ?? {});
  const lo = key === 'brightness' || key === 'contrast' || key === 'saturation' || key === 'warmth' ? -100 : 0;
  const v = Math.max(lo, Math.min(100, Math.round(Number.isFinite(value) ? value : 0)));
  if (lo < 0) {
    const adjust = { ...out.adjust };
    if (v === 0) delete adjust[key as AdjustKey];
    else adjust[key as AdjustKey] = v;
    if (Object.keys(adjust).length) out.adjust = adjust;
    else delete out.adjust;
  } else if (v === 0) delete out[key];
  else out[key] = v;
  return lookIsSet(out) ? out : undefined;
}

/** The look with its background key set, or removed with null. */
export function withKey(look: Look | undefined, key: Look['key'] | null): Look | undefined {
  const out: Look = structuredClone(look ?? {});
  if (key) out.key = key;
  else delete out.key;
  return lookIsSet(out) ? out : undefined;
}

export const SCREEN_COLORS = { green: '#00b140', blue: '#0047bb' } as const;
export const KEY_STRENGTH = 40;

/**
 * The screen colour in a frame's RGBA pixels: the median of the pixels where green (or blue)
 * is at least 40 above both other channels, when they are at least 2 % of the picture and at
 * least 4 pixels; otherwise the usual screen colour.
 */
export function screenColor(rgba: ArrayLike<number>, which: 'green' | 'blue'): string {
  const c = which === 'green' ? 1 : 2;
  const [o1, o2] = which === 'green' ? [0, 2] : [0, 1];
  const rs: number[] = [];
  const gs: number[] = [];
  const bs: number[] = [];
  let total = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    total++;
    if (rgba[i + 3] < 128) continue;
    const v = rgba[i + c];
    if (v - rgba[i + o1] >= 40 && v - rgba[i + o2] >= 40) {
      rs.push(rgba[i]);
      gs.push(rgba[i + 1]);
      bs.push(rgba[i + 2]);
    }
  }
  if (rs.length < 4 || rs.length < total * 0.02) return SCREEN_COLORS[which];
  const median = (xs: number[]) => xs.sort((a, b) => a - b)[xs.length >> 1];
  return '#' + [median(rs), median(gs), median(bs)].map((v) => v.toString(16).padStart(2, '0')).join('');
}
