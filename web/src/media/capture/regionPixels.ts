// The pixels a region of a picture covers. No imports: the crop worker loads this too.
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const WHOLE: Readonly<Region> = { x: 0, y: 0, width: 1, height: 1 };

/** True when the region is absent or covers the picture but for rounding. */
export function isWholeScreen(region: Region | null | undefined): boolean {
  return !region || (region.x <= 0.001 && region.y <= 0.001 && region.width >= 0.999 && region.height >= 0.999);
}

const even = (v: number) => Math.floor(v / 2) * 2;

/**
 * The whole, even-sized pixel rectangle of a region of a W × H picture (at least 2 × 2). An odd
 * picture size counts as the even size below it, so that position and size stay even too.
 */
export function regionPixels(region: Region, pictureWidth: number, pictureHeight: number): PixelRect {
  const W = even(pictureWidth);
  const H = even(pictureHeight);
  const x = Math.min(even(region.x * W), Math.max(0, W - 2));
  const y = Math.min(even(region.y * H), Math.max(0, H - 2));
  const width = Math.max(2, Math.min(even(region.width * W), W - x));
  const height = Math.max(2, Math.min(even(region.height * H), H - y));
  return { x, y, width, height };
}

