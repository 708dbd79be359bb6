// The Picture tool's settings as FFmpeg video filters: turns, mirror, crop to even sizes and
// colour adjustments.
import { ffNumber } from './numbers';

export interface CropSides {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface PictureSettings {
  /** Quarter turns clockwise, 0..3. */
  turns: number;
  mirrored: boolean;
  adjust: { brightness: number; contrast: number; saturation: number };
  crop?: CropSides;
}

export const DEFAULT_PICTURE: Readonly<PictureSettings> = { turns: 0, mirrored: false, adjust: { brightness: 0, contrast: 0, saturation: 0 } };

const turnsOf = (p: PictureSettings) => (((Math.round(p.turns) % 4) + 4) % 4) as 0 | 1 | 2 | 3;
const cropOf = (p: PictureSettings): CropSides => ({ top: 0, right: 0, bottom: 0, left: 0, ...p.crop });
const adjusted = (p: PictureSettings) => p.adjust.brightness !== 0 || p.adjust.contrast !== 0 || p.adjust.saturation !== 0;
const cropped = (p: PictureSettings) => Object.values(cropOf(p)).some((x) => x !== 0);

export const pictureChanged = (p: PictureSettings): boolean => turnsOf(p) !== 0 || p.mirrored || cropped(p) || adjusted(p);

function evenSide(dim: 'iw' | 'ih', fraction: number): string {
  const f = ffNumber(fraction);
  return `'max(2,min(2*trunc(${dim}/2),2*round(${dim}*${f}/2)))'`;
}

// Settings come from saved edits: every number is made a finite one in its range before it
// reaches the filter text.
const finite = (x: number, lo: number, hi: number) => (Number.isFinite(x) ? Math.min(hi, Math.max(lo, x)) : 0);

export function pictureFilters(p: PictureSettings): string[] {
  if (!pictureChanged(p)) return [];
  const out: string[] = [];
  const turns = turnsOf(p);
  if (turns === 1) out.push('transpose=clock');
  else if (turns === 2) out.push('hflip', 'vflip');
  else if (turns === 3) out.push('transpose=cclock');
  if (p.mirrored) out.push('hflip');
  const c = cropOf(p);
  const [top, right, bottom, left] = [c.top, c.right, c.bottom, c.left].map((x) => finite(x, 0, 0.95));
  const w = Math.max(0, 1 - left - right);
  const h = Math.max(0, 1 - top - bottom);
  out.push(`crop=w=${evenSide('iw', w)}:h=${evenSide('ih', h)}:x='round(iw*${ffNumber(left)})':y='round(ih*${ffNumber(top)})'`);
  if (adjusted(p)) {
    const brightness = finite(p.adjust.brightness, -100, 100);
    const contrast = finite(p.adjust.contrast, -100, 100);
    const saturation = finite(p.adjust.saturation, -100, 100);
    out.push('format=gbrp');
    if (brightness !== 0 || contrast !== 0) {
      const B = ffNumber(2 ** (brightness / 100));
      const C = ffNumber(1 + contrast / 100);
      const E = `'clip((min(255,val*${B})-127.5)*${C}+127.5+0.5,0,255)'`;
      out.push(`lutrgb=r=${E}:g=${E}:b=${E}`);
    }
    if (saturation !== 0) {
      const S = 1 + saturation / 100;
      const m: [string, number][] = [
        ['rr', 0.213 + 0.787 * S],
        ['rg', 0.715 - 0.715 * S],
        ['rb', 0.072 - 0.072 * S],
        ['gr', 0.213 - 0.213 * S],
        ['gg', 0.715 + 0.285 * S],
        ['gb', 0.072 - 0.072 * S],
        ['br', 0.213 - 0.213 * S],
        ['bg', 0.715 - 0.715 * S],
        ['bb', 0.072 + 0.928 * S],
      ];
      out.push(`colorchannelmixer=${m.map(([k, v]) => `${k}=${ffNumber(v)}`).join(':')}`);
    }
    out.push('format=yuv420p');
  }
  return out;
}

export function pictureSummary(p: PictureSettings): string[] {
  const out: string[] = [];
  const turns = turnsOf(p);
  if (turns === 2) out.push('turned upside down');
  else if (turns !== 0) out.push('turned');
  if (p.mirrored) out.push('flipped');
  if (cropped(p)) out.push('cropped');
  if (adjusted(p)) out.push('colors adjusted');
  return out;
}

/** The page's preview of the settings as styles of the playing element. */
export function pictureCss(p: PictureSettings): { filter: string; transform: string; clipPath: string } {
  const t = turnsOf(p);
  const a = p.adjust;
  const filter = adjusted(p)
    ? `brightness(${ffNumber(2 ** (finite(a.brightness, -100, 100) / 100))}) contrast(${ffNumber(1 + finite(a.contrast, -100, 100) / 100)}) saturate(${ffNumber(1 + finite(a.saturation, -100, 100) / 100)})`
    : '';
  const transform = [t ? `rotate(${t * 90}deg)` : '', p.mirrored ? 'scaleX(-1)' : ''].filter(Boolean).join(' ');
  // The crop is given on the turned picture; the element's own box is the unturned one.
  const c = cropOf(p);
  const unturned = [c.top, c.right, c.bottom, c.left];
  const at = (i: number) => unturned[(i + t) % 4];
  const inset = cropped(p) ? `inset(${[0, 1, 2, 3].map((i) => `${ffNumber(at(i) * 100)}%`).join(' ')})` : '';
  return { filter, transform, clipPath: inset };
}

/** Orientation and crop: what turning and flipping change. The crop lies over the turned picture. */
export interface Orientation {
  turns: number;
  mirrored: boolean;
  crop?: CropSides;
}

const sidesOf = (c: CropSides | undefined): CropSides => ({ top: 0, right: 0, bottom: 0, left: 0, ...c });

/** Turned a quarter clockwise (1) or anticlockwise (3) as seen, the crop turning with the picture. */
export function turnedBy<T extends Orientation>(p: T, quarters: 1 | 3): T {
  const by = p.mirrored ? 4 - quarters : quarters;
  const out = { ...p, turns: (((p.turns + by) % 4) + 4) % 4 };
  if (p.crop) {
    const c = sidesOf(p.crop);
    // Clockwise as seen, what was on the left is now on top.
    out.crop = quarters === 1 ? { top: c.left, right: c.top, bottom: c.right, left: c.bottom } : { top: c.right, right: c.bottom, bottom: c.left, left: c.top };
  }
  return out;
}

/** Flipped left to right. */
export function mirroredOf<T extends Orientation>(p: T): T {
  const out = { ...p, mirrored: !p.mirrored };
  if (p.crop) out.crop = { ...sidesOf(p.crop), left: sidesOf(p.crop).right, right: sidesOf(p.crop).left };
  return out;
}

/** Flipped top to bottom: a half turn and a mirror. */
export function flippedOf<T extends Orientation>(p: T): T {
  const out = { ...p, mirrored: !p.mirrored, turns: (((p.turns + 2) % 4) + 4) % 4 };
  if (p.crop) out.crop = { ...sidesOf(p.crop), top: sidesOf(p.crop).bottom, bottom: sidesOf(p.crop).top };
  return out;
}
