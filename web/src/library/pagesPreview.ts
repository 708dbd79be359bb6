// The PDF preview inside a Pages package: the only part of it this program can read.
import { unzip } from 'fflate';

export const PAGES_PREVIEW_ENTRY = 'QuickLook/Preview.pdf';

/** The preview's bytes; null when the entry is missing or the file is not a readable zip. */
export async function pagesPreview(file: { arrayBuffer(): Promise<ArrayBuffer> }): Promise<Uint8Array | null> {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const found = await new Promise<Record<string, Uint8Array>>((resolve, reject) =>
      unzip(bytes, { filter: (f) => f.name === PAGES_PREVIEW_ENTRY }, (err, data) => (err ? reject(err) : resolve(data))),
    );
    return found[PAGES_PREVIEW_ENTRY] ?? null;
  } catch {
    return null;
  }
}
