// Opening and saving pictures of the image editor: decoding in the page, the layers sidecar
// when it belongs to the picture, encoding in PNG, JPEG or WebP, saving over (through a
// hidden file swapped in) or as a new file, and new blank drawings.
import { translate, translatable } from '../../core/i18n';
import { library, uniquePath } from '../../library/backend';
import { baseName, extension, joinPath, parentPath, stem, validName } from '../../library/paths';
import type { LibraryBackend } from '../../library/types';
import { finalizingPaths, swapFile } from '../finalize';
import { context2d, flatten, makeCanvas, newDocument, type DrawingDocument } from './drawing';
import { isPlain, LAYERS_SUFFIX, readLayersZip, writeLayersZip } from './layersZip';
import { isAnimated } from './pictureMath';

export type PictureFormat = 'png' | 'jpeg' | 'webp';

export const FORMAT_LABELS: Readonly<Record<PictureFormat, string>> = { png: 'PNG', jpeg: 'JPEG', webp: 'WebP' };
const MIME: Readonly<Record<PictureFormat, string>> = { png: 'image/png', jpeg: 'image/jpeg', webp: 'image/webp' };
const IMAGE_EXTENSION = /\.(png|jpe?g|webp|gif|avif)$/i;

export const UNREADABLE = translatable("This image can't be read here.");
export const CANT_SAVE = translatable("Couldn't save the image.");
export const CANT_CREATE = translatable("Couldn't create the drawing.");
export const CANT_WRITE_TYPE = translatable("{format} can't be written here.");
export const CANT_WRITE_EXTENSION = translatable(".{extension} can't be written here.");
export const LAYERS_UNREADABLE = translatable("The picture's layers couldn't be read");

/** A file's writable format from its extension; null for the others. */
export function formatOf(path: string): PictureFormat | null {
  const ext = extension(path);
  return ext === 'png' ? 'png' : ext === 'jpg' || ext === 'jpeg' ? 'jpeg' : ext === 'webp' ? 'webp' : null;
}

/** The extension of a new file: JPEG keeps a JPEG source's own spelling, else "jpg". */
export function extensionFor(format: PictureFormat, source: string): string {
  if (format !== 'jpeg') return format;
  const ext = extension(source);
  return ext === 'jpeg' || ext === 'jpg' ? ext : 'jpg';
}

/** A name with its image extension (if any) replaced by the format's. */
export const nameWithFormat = (name: string, format: PictureFormat, source: string): string =>
  `${name.trim().replace(IMAGE_EXTENSION, '')}.${extensionFor(format, source)}`;

function toBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

const writable = new Map<PictureFormat, Promise<boolean>>();

/** Whether the page's encoder really produces this format (checked once by encoding 1 × 1). */
export function canWrite(format: PictureFormat): Promise<boolean> {
  let p = writable.get(format);
  if (!p) writable.set(format, (p = toBlob(makeCanvas(1, 1), MIME[format]).then((b) => b?.type === MIME[format], () => false)));
  return p;
}

/** The picture's bytes in a format: JPEG drawn over white, JPEG and WebP at quality 0.92. */
export async function encodePicture(canvas: HTMLCanvasElement, format: PictureFormat): Promise<Uint8Array> {
  let source = canvas;
  if (format === 'jpeg') {
    source = makeCanvas(canvas.width, canvas.height);
    const ctx = context2d(source);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, source.width, source.height);
    ctx.drawImage(canvas, 0, 0);
  }
  const blob = await toBlob(source, MIME[format], format === 'png' ? undefined : 0.92);
  if (!blob) throw new Error(translate(CANT_SAVE));
  if (blob.type !== MIME[format]) throw new Error(translate(CANT_WRITE_TYPE, [FORMAT_LABELS[format]]));
  return new Uint8Array(await blob.arrayBuffer());
}

export interface OpenedPicture {
  width: number;
  height: number;
  animated: boolean;
  /** The decoded picture, or its layers from the sidecar. */
  doc: DrawingDocument;
  fromSidecar: boolean;
  /** Why a sidecar beside the picture was not used, when there was one. */
  notice: string | null;
}

async function decode(bytes: Uint8Array): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(new Blob([bytes as BlobPart]));
  } catch {
    throw new Error(translate(UNREADABLE));
  }
}

/** Opens a library picture with its layers when the sidecar belongs to it. */
/** Drawings made in this page and not opened yet: their first layer is "Layer 1", not "Image". */
const freshDrawings = new Set<string>();

export async function openPicture(path: string, lib: LibraryBackend = library(), o: { newDrawing?: boolean } = {}): Promise<OpenedPicture> {
  const fresh = freshDrawings.delete(path);
  const bytes = new Uint8Array(await (await lib.readBlob(path)).arrayBuffer());
  const bitmap = await decode(bytes);
  const { width, height } = bitmap;
  const animated = isAnimated(bytes);
  let notice: string | null = null;
  if (await lib.exists(path + LAYERS_SUFFIX).catch(() => false)) {
    try {
      const zip = new Uint8Array(await (await lib.readBlob(path + LAYERS_SUFFIX)).arrayBuffer());
      const reading = readLayersZip(zip, bytes, { width, height });
      if ('layers' in reading) {
        const doc = newDocument(width, height);
        doc.layers = [];
        for (const stored of reading.layers.layers) {
          const layer = { ...newDocument(width, height).layers[0], name: stored.name, visible: stored.visible, opacity: stored.opacity, blend: stored.blend };
          const image = await decode(stored.png);
          context2d(layer.canvas).drawImage(image, 0, 0);
          image.close();
          doc.layers.push(layer);
        }
        doc.active = reading.layers.active;
        bitmap.close();
        return { width, height, animated, doc, fromSidecar: true, notice: null };
      }
      notice = reading.ignored;
    } catch (e) {
      notice = e instanceof Error ? e.message : String(e);
    }
    console.warn(translate(LAYERS_UNREADABLE), notice);
  }
  const doc = newDocument(width, height, bitmap);
  bitmap.close();
  if (o.newDrawing || fresh) doc.layers[0].name = translate('Layer {n}', [1]);
  return { width, height, animated, doc, fromSidecar: false, notice };
}

/** The sidecar's bytes for a saved picture, or null when the drawing is plain. */
export async function layersSidecar(doc: DrawingDocument, picture: Uint8Array): Promise<Uint8Array | null> {
  if (isPlain(doc.layers)) return null;
  const layers = [];
  for (const l of doc.layers) {
    let png: Uint8Array;
    try {
      png = await encodePicture(l.canvas, 'png');
    } catch {
      throw new Error(translate("Couldn't save a layer."));
    }
    layers.push({ name: l.name, visible: l.visible, opacity: l.opacity, blend: l.blend, png });
  }
  return writeLayersZip({ width: doc.width, height: doc.height, active: doc.active, layers }, picture);
}

async function writeSidecar(path: string, doc: DrawingDocument, picture: Uint8Array, lib: LibraryBackend): Promise<void> {
  const zip = await layersSidecar(doc, picture);
  const sidecar = path + LAYERS_SUFFIX;
  if (zip) await lib.writeBlob(sidecar, new Blob([zip as BlobPart], { type: 'application/zip' }));
  else if (await lib.exists(sidecar).catch(() => false)) await lib.remove(sidecar);
}

async function tellLibrary(): Promise<void> {
  const { libraryStore } = await import('../../library/store.svelte');
  await libraryStore.changed().catch(() => {});
}

/** Saves the drawing over its picture in the picture's own format, then its sidecar. */
export async function replacePicture(path: string, doc: DrawingDocument, picture: HTMLCanvasElement = flatten(doc), lib: LibraryBackend = library()): Promise<void> {
  const format = formatOf(path);
  if (!format || !(await canWrite(format))) throw new Error(translate(CANT_WRITE_EXTENSION, [extension(path)]));
  const bytes = await encodePicture(picture, format);
  // Written beside the picture under a hidden name and swapped in whole.
  const { tmp } = finalizingPaths(path);
  try {
    await lib.writeBlob(tmp, new Blob([bytes as BlobPart], { type: MIME[format] }));
    await swapFile(lib, tmp, path);
  } catch (e) {
    if (await lib.exists(tmp).catch(() => false)) await lib.remove(tmp).catch(() => {});
    throw e;
  }
  await writeSidecar(path, doc, bytes, lib);
  doc.applied = 0;
  doc.trimmed = false;
  await tellLibrary();
}

/** Saves the drawing as a new file beside the picture; answers the new file's path. */
export async function savePictureAs(
  path: string,
  name: string,
  format: PictureFormat,
  doc: DrawingDocument,
  picture: HTMLCanvasElement = flatten(doc),
  lib: LibraryBackend = library(),
): Promise<string> {
  const file = nameWithFormat(validName(name), format, path);
  const bytes = await encodePicture(picture, format);
  const target = await uniquePath(joinPath(parentPath(path), file), { lib });
  await lib.writeBlob(target, new Blob([bytes as BlobPart], { type: MIME[format] }));
  await writeSidecar(target, doc, bytes, lib);
  doc.applied = 0;
  doc.trimmed = false;
  await tellLibrary();
  return target;
}

export type BaseLayer = 'clear' | 'white' | 'black';
export const MAX_DRAWING_SIDE = 16384;

/** The problem with a new drawing's size, or null. */
export function drawingSizeProblem(width: number, height: number): string | null {
  const ok = (n: number) => Number.isInteger(n) && n >= 1 && n <= MAX_DRAWING_SIDE;
  return ok(width) && ok(height) ? null : translate('Width and height must be between 1 and {max} pixels.', [MAX_DRAWING_SIDE]);
}

/** Saves a blank PNG "<name>.png" (made unique) in a folder; answers its path. */
export async function createDrawing(folder: string, name: string, width: number, height: number, base: BaseLayer, lib: LibraryBackend = library()): Promise<string> {
  const problem = drawingSizeProblem(width, height);
  if (problem) throw new Error(problem);
  const file = `${validName(name).replace(IMAGE_EXTENSION, '')}.png`;
  const canvas = makeCanvas(width, height);
  if (base !== 'clear') {
    const ctx = context2d(canvas);
    ctx.fillStyle = base === 'white' ? '#ffffff' : '#000000';
    ctx.fillRect(0, 0, width, height);
  }
  let bytes: Uint8Array;
  try {
    bytes = await encodePicture(canvas, 'png');
  } catch {
    throw new Error(translate(CANT_CREATE));
  }
  const target = await uniquePath(joinPath(folder, file), { lib });
  await lib.writeBlob(target, new Blob([bytes as BlobPart], { type: 'image/png' }));
  freshDrawings.add(target);
  await tellLibrary();
  return target;
}

/** "<name> (edited)" for the save-as field. */
export const editedName = (path: string): string => translate('{name} (edited)', [stem(baseName(path))]);
