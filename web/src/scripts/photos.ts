// Photographed pages into script blocks with the OCR engine in a worker. The engine, its core
// and the English data come from the application's own files; other languages download once
// into the page's IndexedDB.
import { translate } from '../core/i18n';
import { inApp } from '../shell/platform';
import { serviceBaseUrl } from '../shell/buildSettings';
import type { ScriptBlock } from '../prompter/script';
import { exifOrientation, greyAndStretch, joinPages, ocrLanguageCode, pageParagraphs, targetSize, type OcrLine } from './photoText';

export const OCR_DATA_VERSION = '1.0.0';
export const OCR_CACHE_PATH = `quorvel-ocr/${OCR_DATA_VERSION}`;
const EXPECTED_BYTES = 2_952_873;
/** Where the application keeps the engine's files. */
export const OCR_FILES = '/ocr';
/** Languages whose data ships with the application. */
const SHIPPED = new Set(['eng']);

export type PhotoProgress =
  | { step: 'model'; fraction: number | null; bytes: number }
  | { step: 'page'; page: number; pages: number; fraction: number | null };

export interface ReadOptions {
  language: string;
  signal?: AbortSignal;
  onprogress?: (p: PhotoProgress) => void;
}

export const CANCELLED = 'Reading the photos was cancelled.';
const cancelled = () => Object.assign(new Error(CANCELLED), { name: 'AbortError' });
const device = () => (inApp() ? translate('device') : translate('browser'));

export function ocrDataPath(code: string): string {
  return `/models/npm/@tesseract.js-data/${code}@${OCR_DATA_VERSION}/4.0.0_best_int/${code}.traineddata.gz`;
}

function simdSupported(): boolean {
  try {
    // A function that returns a v128 constant: valid only where 128-bit SIMD is.
    const module = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11]);
    return WebAssembly.validate(module);
  } catch {
    return false;
  }
}

function openCache(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('keyval-store');
    request.onupgradeneeded = () => request.result.createObjectStore('keyval');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function cacheOp<T>(mode: IDBTransactionMode, op: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openCache();
  try {
    return await new Promise<T>((resolve, reject) => {
      const request = op(db.transaction('keyval', mode).objectStore('keyval'));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

/** Downloads a language's data once into the cache; answers whether the cache holds it. */
async function ensureCached(code: string, signal: AbortSignal | undefined, onprogress: ReadOptions['onprogress']): Promise<boolean> {
  const key = `${OCR_CACHE_PATH}/${code}.traineddata`;
  try {
    if ((await cacheOp('readonly', (s) => s.getKey(key))) !== undefined) return true;
  } catch {
    // A failing cache counts as empty.
  }
  onprogress?.({ step: 'model', fraction: null, bytes: EXPECTED_BYTES });
  let response: Response;
  try {
    response = await fetch(new URL(ocrDataPath(code), inApp() ? serviceBaseUrl() : location.origin), { signal });
  } catch {
    if (signal?.aborted) throw cancelled();
    throw new Error(translate("Couldn't download the text reader. Quorvel downloads it once, the first time you read a photo. Connect to the internet and try again."));
  }
  if (!response.ok || !response.body) throw new Error(translate("Couldn't download the text reader (error {status}). Try again later.", [String(response.status)]));
  const total = Number(response.headers.get('content-length')) || EXPECTED_BYTES;
  const chunks: Uint8Array[] = [];
  let received = 0;
  const reader = response.body.getReader();
  for (;;) {
    let part: ReadableStreamReadResult<Uint8Array>;
    try {
      part = await reader.read();
    } catch {
      if (signal?.aborted) throw cancelled();
      throw new Error(translate("Couldn't download the text reader. Quorvel downloads it once, the first time you read a photo. Connect to the internet and try again."));
    }
    if (part.done) break;
    chunks.push(part.value);
    received += part.value.byteLength;
    onprogress?.({ step: 'model', fraction: Math.min(1, received / total), bytes: total });
  }
  const data = new Uint8Array(received);
  let at = 0;
  for (const c of chunks) {
    data.set(c, at);
    at += c.byteLength;
  }
  try {
    await cacheOp('readwrite', (s) => s.put(data, key));
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Photos

interface Decoded {
  image: CanvasImageSource;
  width: number;
  height: number;
  close(): void;
}

let decoderOrients: Promise<boolean> | null = null;

/** Whether the platform's decoder turns JPEGs by their EXIF orientation itself. */
function decoderAppliesOrientation(): Promise<boolean> {
  decoderOrients ??= (async () => {
    try {
      // A 2 × 1 JPEG with an EXIF segment saying orientation 6 spliced in after its start.
      const canvas = document.createElement('canvas');
      canvas.width = 2;
      canvas.height = 1;
      const plain = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg'));
      if (!plain) return true;
      const body = new Uint8Array(await plain.arrayBuffer());
      const exif = [0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
      const jpeg = new Uint8Array([...body.slice(0, 2), ...exif, ...body.slice(2)]);
      const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }), { imageOrientation: 'from-image' });
      const turned = bitmap.width === 1 && bitmap.height === 2;
      bitmap.close();
      return turned;
    } catch {
      return true;
    }
  })();
  return decoderOrients;
}

const extOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

async function decode(file: File): Promise<Decoded> {
  try {
    const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
    return { image: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
  } catch {
    const url = URL.createObjectURL(file);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return { image: img, width: img.naturalWidth, height: img.naturalHeight, close: () => URL.revokeObjectURL(url) };
    } catch {
      URL.revokeObjectURL(url);
      const ext = extOf(file.name);
      const kind = ext === 'heic' || ext === 'heif' || /hei[cf]/i.test(file.type) ? 'HEIC' : ext ? ext.toUpperCase() : translate('this kind of');
      throw new Error(
        translate('"{name}" can\'t be read here because this {device} can\'t open {kind} images. Save it as a JPEG or PNG and try again.', [file.name, device(), kind]),
      );
    }
  }
}

/** Canvas transform for an EXIF orientation over an image of w × h drawn into its oriented box. */
function orient(ctx: CanvasRenderingContext2D, o: number, w: number, h: number): void {
  const t: Record<number, [number, number, number, number, number, number]> = {
    2: [-1, 0, 0, 1, w, 0],
    3: [-1, 0, 0, -1, w, h],
    4: [1, 0, 0, -1, 0, h],
    5: [0, 1, 1, 0, 0, 0],
    6: [0, 1, -1, 0, h, 0],
    7: [0, -1, -1, 0, h, w],
    8: [0, -1, 1, 0, 0, w],
  };
  const m = t[o];
  if (m) ctx.transform(...m);
}

/** The photo drawn upright, turned by `turns` quarter-turns, grey and contrast-stretched, as PNG. */
async function preparePhoto(file: File, turns: number): Promise<Blob> {
  const isJpeg = /^(jpe?g)$/.test(extOf(file.name)) || file.type === 'image/jpeg';
  const orientation = isJpeg && !(await decoderAppliesOrientation()) ? exifOrientation(new Uint8Array(await file.slice(0, 128 * 1024).arrayBuffer())) : 1;
  const decoded = await decode(file);
  try {
    const swap = orientation >= 5;
    const ow = swap ? decoded.height : decoded.width;
    const oh = swap ? decoded.width : decoded.height;
    const { width, height } = targetSize(ow, oh);
    const odd = turns % 2 === 1;
    const canvas = document.createElement('canvas');
    canvas.width = odd ? height : width;
    canvas.height = odd ? width : height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(translate("This device couldn't make room to read the photo."));
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.translate(canvas.width / 2, canvas.height / 2);
    ctx.rotate((turns * Math.PI) / 2);
    ctx.translate(-width / 2, -height / 2);
    ctx.scale(width / ow, height / oh);
    orient(ctx, orientation, decoded.width, decoded.height);
    ctx.drawImage(decoded.image, 0, 0, decoded.width, decoded.height);
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
    greyAndStretch(pixels.data);
    ctx.putImageData(pixels, 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error(translate("Couldn't prepare the photo for reading."));
    return blob;
  } finally {
    decoded.close();
  }
}

// ---------------------------------------------------------------------------
// Reading

interface EngineResult {
  lines: OcrLine[];
  confidence: number;
  letters: number;
}

type Block = { paragraphs?: { lines?: { text: string; confidence: number; bbox: OcrLine['box']; baseline?: { y0: number; y1: number } }[] }[] };

function resultLines(blocks: readonly Block[] | null | undefined): EngineResult {
  const lines: OcrLine[] = [];
  (blocks ?? []).forEach((block, b) =>
    (block.paragraphs ?? []).forEach((paragraph, p) =>
      (paragraph.lines ?? []).forEach((l) =>
        lines.push({ text: l.text, confidence: l.confidence, box: l.bbox, baseline: l.baseline ?? null, block: b, paragraph: p }),
      ),
    ),
  );
  let letters = 0;
  let weighted = 0;
  for (const l of lines) {
    const n = (l.text.match(/[\p{L}\p{N}]/gu) ?? []).length;
    letters += n;
    weighted += n * l.confidence;
  }
  return { lines, letters, confidence: letters ? weighted / letters : 0 };
}

/** Reads photos of pages, in order, into paragraphs. */
export async function readPhotos(files: readonly File[], { language, signal, onprogress }: ReadOptions): Promise<ScriptBlock[]> {
  const check = () => {
    if (signal?.aborted) throw cancelled();
  };
  check();
  if (!simdSupported()) throw new Error(translate('This {device} is too old to read photos. Update it and try again.', [device()]));
  const code = ocrLanguageCode(language);
  const shipped = SHIPPED.has(code);
  const cached = shipped ? false : await ensureCached(code, signal, onprogress);
  check();
  const pages = files.length;
  let current = 1;
  let recognising = false;
  onprogress?.({ step: 'page', page: 1, pages, fraction: null });
  const { createWorker, OEM } = await import('tesseract.js');
  check();
  const base = location.origin;
  const worker = await createWorker(code, OEM.LSTM_ONLY, {
    workerPath: `${base}${OCR_FILES}/worker.min.js`,
    corePath: `${base}${OCR_FILES}/core`,
    workerBlobURL: false,
    langPath: shipped ? `${base}${OCR_FILES}/lang` : new URL(ocrDataPath(code), inApp() ? serviceBaseUrl() : base).href.replace(/\/[^/]+$/, ''),
    cachePath: OCR_CACHE_PATH,
    cacheMethod: cached ? 'readOnly' : 'none',
    logger: (m: { status: string; progress: number }) => {
      if (recognising && m.status === 'recognizing text') onprogress?.({ step: 'page', page: current, pages, fraction: m.progress });
    },
  });
  const stop = () => void worker.terminate().catch(() => {});
  signal?.addEventListener('abort', stop, { once: true });
  try {
    await worker.setParameters({ thresholding_method: '2', debug_file: '/dev/null' } as never);
    const read: string[][] = [];
    for (let i = 0; i < pages; i++) {
      current = i + 1;
      onprogress?.({ step: 'page', page: current, pages, fraction: null });
      let best: EngineResult | null = null;
      for (const turns of [0, 1, 3, 2]) {
        if (best && best.confidence >= 70) break;
        check();
        const image = await preparePhoto(files[i]!, turns);
        check();
        recognising = true;
        const { data } = await worker.recognize(image, { rotateAuto: true }, { blocks: true, text: false } as never);
        recognising = false;
        const result = resultLines((data as { blocks?: Block[] | null }).blocks);
        if (!best || result.confidence * result.letters > best.confidence * best.letters) best = result;
      }
      read.push(pageParagraphs(best!.lines));
    }
    const blocks = joinPages(read);
    if (!blocks.length)
      throw new Error(
        pages === 1
          ? translate('No words could be read in that photo. Try one taken closer, straight on and in good light.')
          : translate('No words could be read in those photos. Try ones taken closer, straight on and in good light.'),
      );
    return blocks;
  } catch (e) {
    if (signal?.aborted) throw cancelled();
    throw e;
  } finally {
    signal?.removeEventListener('abort', stop);
    stop();
  }
}
