// Chapters of a video: the ".chapters.json" sidecar (times in whole microseconds) and the
// FFmpeg metadata text an export carries them in.
import { library, type LibraryBackend } from '../../library/backend';
import { baseName, stem } from '../../library/paths';

export const CHAPTERS_SUFFIX = '.chapters.json';

export interface Chapter {
  /** Microseconds from the start. */
  at: number;
  title: string;
}

export interface ChaptersFile {
  title: string;
  /** Microseconds. */
  duration: number;
  chapters: Chapter[];
}

export function normalizeChapters(chapters: readonly Chapter[]): Chapter[] {
  return chapters
    .filter((c) => c && typeof c.title === 'string' && c.title.trim() !== '' && Number.isFinite(c.at))
    .map((c) => ({ at: Math.max(0, Math.round(c.at)), title: c.title.trim() }))
    .sort((a, b) => a.at - b.at);
}

/** The sidecar read as it is meant to be, or null when missing or unreadable. */
export function parseChaptersFile(text: string): ChaptersFile | null {
  let o: unknown;
  try {
    o = JSON.parse(text);
  } catch {
    return null;
  }
  if (!o || typeof o !== 'object' || !Array.isArray((o as ChaptersFile).chapters)) return null;
  const f = o as ChaptersFile;
  return {
    title: typeof f.title === 'string' ? f.title : '',
    duration: Number.isFinite(f.duration) ? Math.max(0, Math.round(f.duration)) : 0,
    chapters: normalizeChapters(f.chapters),
  };
}

export async function readChapters(path: string, lib: LibraryBackend = library()): Promise<ChaptersFile | null> {
  try {
    return parseChaptersFile(await lib.readText(path + CHAPTERS_SUFFIX));
  } catch {
    return null;
  }
}

export async function writeChapters(path: string, file: ChaptersFile, lib: LibraryBackend = library()): Promise<void> {
  await lib.writeText(path + CHAPTERS_SUFFIX, JSON.stringify(file));
}

/** Saves the chapters cleaned; none left removes the sidecar. */
export async function saveChapters(path: string, chapters: readonly Chapter[], durationSecs: number, lib: LibraryBackend = library()): Promise<void> {
  const list = normalizeChapters(chapters);
  if (list.length === 0) {
    if (await lib.exists(path + CHAPTERS_SUFFIX).catch(() => false)) await lib.remove(path + CHAPTERS_SUFFIX);
    return;
  }
  const old = await readChapters(path, lib);
  const title = old?.title || stem(baseName(path));
  await writeChapters(path, { title, duration: Math.round(durationSecs * 1_000_000), chapters: list }, lib);
}

// Metadata values end at a line break and treat these four characters as syntax.
const metadataText = (text: string) => text.replace(/\r\n|\r|\n/g, ' ').replace(/[=;#\\]/g, (c) => `\\${c}`);

/** FFmpeg's metadata file of the chapters, ending at `endUs`; null when there are none. */
export function chapterMetadata(chapters: readonly Chapter[], endUs: number): string | null {
  const list = normalizeChapters(chapters);
  if (list.length === 0) return null;
  const ms = (us: number) => Math.max(0, Math.round(us / 1000));
  const lines = [';FFMETADATA1'];
  list.forEach((c, i) => {
    const next = i + 1 < list.length ? list[i + 1].at : endUs;
    lines.push('[CHAPTER]', 'TIMEBASE=1/1000', `START=${ms(c.at)}`, `END=${ms(next)}`, `title=${metadataText(c.title)}`);
  });
  return `${lines.join('\n')}\n`;
}

/** Moves chapter times through a keep list and a speed; a chapter within 0.1 s of the previous one replaces it. */
export function mapChapters(chapters: readonly Chapter[], keep: readonly { start: number; end: number }[], speed: number): Chapter[] {
  const out: Chapter[] = [];
  for (const c of normalizeChapters(chapters)) {
    const t = c.at / 1_000_000;
    let offset = 0;
    let mapped: number | null = null;
    for (const k of keep) {
      if (t < k.start) {
        mapped = offset;
        break;
      }
      if (t < k.end) {
        mapped = offset + (t - k.start);
        break;
      }
      offset += k.end - k.start;
    }
    if (mapped === null) continue;
    const last = out[out.length - 1];
    if (last && mapped - last.at < 0.1) out.pop();
    out.push({ at: mapped, title: c.title });
  }
  return out.map((c) => ({ at: Math.round((c.at / speed) * 1_000_000), title: c.title }));
}
