// The edited picture: turned, mirrored, cropped and scaled (a large downscale halves step by
// step so that it stays sharp without shimmering), then the colour curves and saturation.
import { context2d, makeCanvas } from './drawing';
import { adjustPixels, halvingSteps, outputSize, type Adjust } from './pictureMath';

export interface Edits {
  turns: 0 | 1 | 2 | 3;
  mirrored: boolean;
  /** In pixels of the turned picture. */
  crop: { x: number; y: number; width: number; height: number };
  scale: number;
  adjust: Adjust;
}

export const NO_ADJUST: Adjust = { brightness: 0, contrast: 0, saturation: 0, warmth: 0 };

/** The edits of an untouched picture. */
export const noEdits = (width: number, height: number): Edits => ({ turns: 0, mirrored: false, crop: { x: 0, y: 0, width, height }, scale: 1, adjust: { ...NO_ADJUST } });

/** Whether the edits change anything. */
export function isEdited(e: Edits, width: number, height: number): boolean {
  const turned = e.turns % 2 === 1 ? { width: height, height: width } : { width, height };
  const out = outputSize(e.crop.width, e.crop.height, e.scale);
  return (
    e.turns !== 0 ||
    e.mirrored ||
    e.crop.width < turned.width ||
    e.crop.height < turned.height ||
    out.width !== e.crop.width ||
    out.height !== e.crop.height ||
    Object.values(e.adjust).some((v) => v !== 0)
  );
}

/** The turned, mirrored and cropped picture at crop size. */
function turnedCrop(source: CanvasImageSource & { width: number; height: number }, e: Edits): HTMLCanvasElement {
  const canvas = makeCanvas(e.crop.width, e.crop.height);
  const ctx = context2d(canvas);
  const w = source.width;
  const h = source.height;
  const turnedW = e.turns % 2 === 1 ? h : w;
  const turnedH = e.turns % 2 === 1 ? w : h;
  ctx.translate(-e.crop.x, -e.crop.y);
  // Into the turned picture's frame: mirror, then turn about the picture's centre.
  ctx.translate(turnedW / 2, turnedH / 2);
  if (e.mirrored) ctx.scale(-1, 1);
  ctx.rotate((e.turns * Math.PI) / 2);
  ctx.drawImage(source, -w / 2, -h / 2);
  return canvas;
}

/** The picture as the edits make it. */
export function renderPicture(source: CanvasImageSource & { width: number; height: number }, e: Edits): HTMLCanvasElement {
  const out = outputSize(e.crop.width, e.crop.height, e.scale);
  let current = turnedCrop(source, e);
  for (const step of halvingSteps(e.crop, out)) {
    const next = makeCanvas(step.width, step.height);
    const ctx = context2d(next);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(current, 0, 0, step.width, step.height);
    current = next;
  }
  if (Object.values(e.adjust).some((v) => v !== 0)) {
    const ctx = context2d(current);
    const image = ctx.getImageData(0, 0, current.width, current.height);
    adjustPixels(image.data, e.adjust);
    ctx.putImageData(image, 0, 0);
  }
  return current;
}

export const PREVIEW_SIDE = 1600;

/** The picture at most 1600 pixels on its long side, for the edit tabs' preview. */
export function previewCopy(picture: HTMLCanvasElement): HTMLCanvasElement {
  const long = Math.max(picture.width, picture.height);
  if (long <= PREVIEW_SIDE) return picture;
  return renderPicture(picture, { ...noEdits(picture.width, picture.height), scale: PREVIEW_SIDE / long });
}
