// A region of a screen picture as fractions of its size, the pixels it covers, and how the
// region picker moves it by pointer and keys.
import { translate } from '../../core/i18n';
import { isWholeScreen, regionPixels, WHOLE, type PixelRect, type Region } from './regionPixels';

export { isWholeScreen, regionPixels, WHOLE, type PixelRect, type Region };

const MIN_DRAG = 0.02;
const MIN_SIZE = 0.05;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const round = (v: number) => Math.round(v * 10000) / 10000;

/** The rectangle spanned between a drag's start and the pointer (both clamped to the picture). */
export function spanRegion(ax: number, ay: number, bx: number, by: number): Region {
  const [x1, y1, x2, y2] = [clamp01(ax), clamp01(ay), clamp01(bx), clamp01(by)];
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
}

/** What a drag leaves on release: too thin or too low a region is dropped. */
export function settleRegion(region: Region | null): Region | null {
  if (!region || region.width < MIN_DRAG || region.height < MIN_DRAG) return null;
  return region;
}

export interface KeyPress {
  key: string;
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/**
 * The region after a key press, or undefined when the key isn't the picker's. Escape clears;
 * an arrow with no region makes the centred half; arrows move (Shift: further), Alt resizes.
 */
export function regionAfterKey(region: Region | null, e: KeyPress): Region | null | undefined {
  if (e.key === 'Escape') return null;
  const dir = arrows[e.key];
  if (!dir || e.ctrlKey || e.metaKey) return undefined;
  if (!region) return { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
  const step = e.shiftKey ? 0.1 : 0.02;
  const [dx, dy] = dir;
  if (e.altKey) {
    const width = Math.min(Math.max(MIN_SIZE, region.width + dx * step), 1 - region.x);
    const height = Math.min(Math.max(MIN_SIZE, region.height + dy * step), 1 - region.y);
    return { ...region, width: round(width), height: round(height) };
  }
  const x = Math.min(Math.max(0, region.x + dx * step), 1 - region.width);
  const y = Math.min(Math.max(0, region.y + dy * step), 1 - region.height);
  return { ...region, x: round(x), y: round(y) };
}

const pct = (v: number) => `${Math.round(v * 100)}%`;

/** The picker's accessible text. */
export function regionText(region: Region | null): string {
  if (!region) return translate('No region selected.');
  return translate('Region {w} wide and {h} high, {x} from the left and {y} from the top.', [
    pct(region.width),
    pct(region.height),
    pct(region.x),
    pct(region.y),
  ]);
}
