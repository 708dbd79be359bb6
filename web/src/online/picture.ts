// The profile picture: a square cut from the image, drawn at 256 × 256 and encoded small
// enough for the account record.
import { translatable, translate } from '../core/i18n';

export const PICTURE_SIDE = 256;
export const PICTURE_LIMIT = 49_152;
export const QUALITIES = [0.85, 0.75, 0.6, 0.45, 0.3] as const;
export const TOO_LARGE = translatable("That picture couldn't be made small enough. Try another.");
export const NO_CANVAS = translatable("This device can't make the picture smaller.");
export const NOT_IMAGE = translatable("This device can't open that file as an image. Try a JPEG or PNG.");

export interface Crop {
  /** The square's centre and side in image pixels. */
  x: number;
  y: number;
  side: number;
}

/** The square of a zoom (1 to 4) around a wanted centre, kept inside the image. */
export function cropOf(width: number, height: number, zoom: number, cx = width / 2, cy = height / 2): Crop {
  const z = Math.min(4, Math.max(1, zoom));
  const side = Math.min(width, height) / z;
  const half = side / 2;
  return { x: Math.min(width - half, Math.max(half, cx)), y: Math.min(height - half, Math.max(half, cy)), side };
}

/** Does this webview encode WebP? (WebKitGTK 2.50 doesn't: it answers PNG.) */
export function encodesWebp(canvas: HTMLCanvasElement): boolean {
  return canvas.toDataURL('image/webp').startsWith('data:image/webp');
}

/** Draws the crop and encodes it: the first result within the limit, else an error text. */
export function encodePicture(image: CanvasImageSource, crop: Crop, doc: Document = document): string {
  const canvas = doc.createElement('canvas');
  canvas.width = PICTURE_SIDE;
  canvas.height = PICTURE_SIDE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(translate(NO_CANVAS));
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(image, crop.x - crop.side / 2, crop.y - crop.side / 2, crop.side, crop.side, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
  const type = encodesWebp(canvas) ? 'image/webp' : 'image/jpeg';
  for (const q of QUALITIES) {
    const url = canvas.toDataURL(type, q);
    if (url.length <= PICTURE_LIMIT) return url;
  }
  throw new Error(translate(TOO_LARGE));
}
