// Previews made by the bundled FFmpeg and kept in the app's cache folder, found again by the
// file's key so that a changed file (new size or time) gets new ones. Every cache file is written
// under "<name>.part" and renamed, so a crash never leaves half a preview that reads as whole.
import { invoke } from '../../host';
import { diskPath, library } from '../../library/backend';
import { hostFs } from '../../library/hostFs';
import type { LibraryBackend } from '../../library/types';
import { runFfmpegSidecar, type RunResult } from '../ffmpeg';
import type { MediaItem } from '../page/facts';
import { hasNoAudio, PeakCollector16, peaksArgs, previewKey, thumbnailArgs, thumbnailCount, thumbnailLayout } from './layout';
import type { ThumbSheet } from './store.svelte';

/** Bytes read from the raw sound at a time. */
export const PCM_BLOCK = 4 * 1024 * 1024;

export const desktopPreviewHooks = {
  cacheFolder: async (): Promise<string> => `${await invoke<string>('plugin:path|resolve_directory', { directory: 'appCache' })}/previews`,
  threads: (): number => Math.max(1, Math.floor((globalThis.navigator?.hardwareConcurrency || 2) / 2)),
};

/** The last 4 lines FFmpeg wrote, or a plain sentence when it wrote none. */
export function ffmpegFailure(run: RunResult): Error {
  const lines = run.stderr.split(/\r?\n|\r/).map((l) => l.trim()).filter(Boolean);
  return new Error(lines.slice(-4).join('\n') || 'ffmpeg failed.');
}

const keyOf = (item: MediaItem) => previewKey(item.path, item.sizeBytes ?? 0, item.modifiedMs);

async function cacheFolder(): Promise<string> {
  const folder = await desktopPreviewHooks.cacheFolder();
  await hostFs().mkdir(folder, true);
  return folder;
}

async function readIfThere(path: string): Promise<Uint8Array | null> {
  const fs = hostFs();
  return (await fs.exists(path)) ? fs.readFile(path) : null;
}

async function keep(path: string, bytes: Uint8Array): Promise<void> {
  const fs = hostFs();
  await fs.writeFile(`${path}.part`, bytes);
  await fs.rename(`${path}.part`, path);
}

/** Peak bytes of raw 8 kHz 16-bit sound, read a block at a time. */
async function peaksOfRaw(path: string): Promise<Uint8Array> {
  const fs = hostFs();
  const rid = await fs.open(path, { read: true });
  const collector = new PeakCollector16();
  // One buffer for every block: the collector is done with a block before the next read.
  const into = new Uint8Array(PCM_BLOCK);
  try {
    for (;;) {
      const block = await fs.read(rid, PCM_BLOCK, into);
      if (block.byteLength > 0) collector.push(block);
      if (block.byteLength < PCM_BLOCK) break;
    }
  } finally {
    await fs.close(rid).catch(() => {});
  }
  return collector.finish();
}

/** The file's peaks, or null when it has no sound (kept as an empty file, so FFmpeg isn't run again). */
export async function desktopPeaks(item: MediaItem, lib: LibraryBackend = library()): Promise<Uint8Array | null> {
  const folder = await cacheFolder();
  const target = `${folder}/${keyOf(item)}.peaks`;
  const cached = await readIfThere(target);
  if (cached) return cached.byteLength > 0 ? cached : null;
  const raw = `${folder}/${keyOf(item)}.pcm`;
  const fs = hostFs();
  try {
    const run = await runFfmpegSidecar(peaksArgs(await diskPath(item.path, lib), raw, desktopPreviewHooks.threads()));
    if (run.code !== 0) {
      if (!hasNoAudio(run.stderr)) throw ffmpegFailure(run);
      await keep(target, new Uint8Array(0));
      return null;
    }
    const peaks = await peaksOfRaw(raw);
    await keep(target, peaks);
    return peaks.byteLength > 0 ? peaks : null;
  } finally {
    await fs.remove(raw, false).catch(() => {});
  }
}

type SheetRecord = ThumbSheet['thumbs'];

function readRecord(bytes: Uint8Array | null): SheetRecord | null {
  if (!bytes) return null;
  try {
    const r = JSON.parse(new TextDecoder().decode(bytes)) as Partial<SheetRecord>;
    const whole = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n >= 0;
    if (!whole(r.interval) || !whole(r.count) || !whole(r.columns) || !whole(r.rows) || r.interval <= 0 || r.columns <= 0) return null;
    return { interval: r.interval, count: r.count, columns: r.columns, rows: r.rows };
  } catch {
    return null;
  }
}

const DURATION = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/;

/** The container's duration in µs, 60 s when FFmpeg gives none. */
async function probeDurationUs(input: string): Promise<number> {
  const run = await runFfmpegSidecar(['-hide_banner', '-i', input]);
  const m = DURATION.exec(run.stderr);
  return m ? Math.round((Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3])) * 1e6) : 60e6;
}

/** The file's thumbnail sheet, or null when it has no picture to show. */
export async function desktopThumbs(item: MediaItem, lib: LibraryBackend = library()): Promise<ThumbSheet | null> {
  const folder = await cacheFolder();
  const key = keyOf(item);
  const sheetPath = `${folder}/${key}.jpg`;
  const recordPath = `${folder}/${key}.thumbs.json`;
  const fs = hostFs();
  let record = readRecord(await readIfThere(recordPath));
  let image = record && record.count > 0 ? await readIfThere(sheetPath) : null;
  if (!record || (record.count > 0 && !image)) {
    const input = await diskPath(item.path, lib);
    const durationUs = item.durationSecs && item.durationSecs > 0 ? Math.round(item.durationSecs * 1e6) : await probeDurationUs(input);
    const layout = thumbnailLayout(durationUs);
    const run = await runFfmpegSidecar(thumbnailArgs(input, `${sheetPath}.part`, layout, desktopPreviewHooks.threads()));
    const noPicture = run.code !== 0 && hasNoAudio(run.stderr);
    if (run.code !== 0 && !noPicture) {
      await fs.remove(`${sheetPath}.part`, false).catch(() => {});
      throw ffmpegFailure(run);
    }
    record = { interval: layout.interval, count: noPicture ? 0 : thumbnailCount(run.stderr, layout), columns: layout.columns, rows: layout.rows };
    if (record.count > 0) {
      await fs.rename(`${sheetPath}.part`, sheetPath);
      image = await fs.readFile(sheetPath);
    }
    await keep(recordPath, new TextEncoder().encode(JSON.stringify(record)));
  }
  if (record.count === 0 || !image) return null;
  return { image: new Blob([image as BlobPart], { type: 'image/jpeg' }), thumbs: record };
}

export const desktopMakers = { peaks: (i: MediaItem) => desktopPeaks(i), thumbs: (i: MediaItem) => desktopThumbs(i) };
