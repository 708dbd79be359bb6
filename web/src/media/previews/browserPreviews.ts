// Previews made in a browser, kept in the page's storage by the file's key: peaks decoded in the
// page, thumbnail sheets in the shared worker. An empty peaks entry means the file has no sound.
import { library } from '../../library/backend';
import type { LibraryBackend } from '../../library/types';
import type { MediaItem } from '../page/facts';
import { readCached, writeCached } from './browserCache';
import { previewKey } from './layout';
import type { PreviewMakers, ThumbSheet } from './store.svelte';
import { thumbsInWorker } from './thumbsClient';
import { peaksWithWebCodecs } from './webCodecs';

const keyOf = (item: MediaItem) => previewKey(item.path, item.sizeBytes ?? 0, item.modifiedMs);

export async function browserPeaks(item: MediaItem, lib: LibraryBackend = library()): Promise<Uint8Array | null> {
  const name = `${keyOf(item)}.peaks`;
  const cached = await readCached(name);
  const peaks = cached ? new Uint8Array(await cached.arrayBuffer()) : await peaksWithWebCodecs(await lib.readBlob(item.path));
  if (!cached) await writeCached(name, new Blob([peaks as BlobPart]));
  return peaks.byteLength > 0 ? peaks : null;
}

async function cachedSheet(key: string): Promise<ThumbSheet | null | undefined> {
  const record = await readCached(`${key}.thumbs.json`);
  if (!record) return undefined;
  try {
    const thumbs = JSON.parse(await record.text()) as ThumbSheet['thumbs'];
    if (!(thumbs.count >= 0 && thumbs.interval > 0 && thumbs.columns > 0)) return undefined;
    if (thumbs.count === 0) return null;
    const image = await readCached(`${key}.jpg`);
    return image ? { image, thumbs } : undefined;
  } catch {
    return undefined;
  }
}

export async function browserThumbs(item: MediaItem, lib: LibraryBackend = library()): Promise<ThumbSheet | null> {
  const key = keyOf(item);
  const cached = await cachedSheet(key);
  if (cached !== undefined) return cached;
  const made = await thumbsInWorker(await lib.readBlob(item.path), item.durationSecs ? Math.round(item.durationSecs * 1e6) : undefined);
  if (made.image) await writeCached(`${key}.jpg`, made.image);
  await writeCached(`${key}.thumbs.json`, new Blob([JSON.stringify(made.thumbs)]));
  return made.image && made.thumbs.count > 0 ? { image: made.image, thumbs: made.thumbs } : null;
}

export const browserMakers: PreviewMakers = { peaks: (i) => browserPeaks(i), thumbs: (i) => browserThumbs(i) };
