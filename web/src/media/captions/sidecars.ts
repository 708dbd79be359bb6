// The caption and transcript files beside a media file. Anything missing or unreadable
// counts as absent: a damaged sidecar never stops the file from being used.
import { library, type LibraryBackend } from '../../library/backend';
import { cleanCues, parseVtt, writeVtt, type Cue } from './vtt';

export const TRANSCRIPT_SUFFIX = '.transcript.json';
export const FILLERS_SUFFIX = '.fillers.json';
export const CAPTIONS_SUFFIX = '.captions.vtt';
export const TRACKS_SUFFIX = '.caption-tracks.json';
export const CHECK_SUFFIX = '.caption-check.json';
export const SKIPPED_SUFFIX = '.skipped.json';

export interface TranscriptWord {
  start: number;
  end: number;
  text: string;
  probability?: number;
}
export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
  words: TranscriptWord[];
}
export interface Transcript {
  language: string;
  duration: number;
  segments: TranscriptSegment[];
  timing?: string;
}

export interface CaptionTrack {
  language: string;
  label: string;
  vtt: string;
}

export type FlagKind = 'mismatch' | 'uncaptioned';
export interface CheckFlag {
  kind: FlagKind;
  heard: string;
  start: number;
  end: number;
}
export interface CheckRecord {
  version: 1;
  at: number;
  captions: string;
  embedded?: true;
  flags: CheckFlag[];
}

export type PlaceKind = 'skipped' | 'reworded' | 'unscripted';
export interface ScriptPlace {
  kind: PlaceKind;
  text: string;
  heard?: string;
  at: number;
  resolved?: boolean;
}

async function readJson(path: string, lib: LibraryBackend): Promise<unknown> {
  try {
    return JSON.parse(await lib.readText(path));
  } catch {
    return null;
  }
}

async function removeIfThere(path: string, lib: LibraryBackend): Promise<void> {
  if (await lib.exists(path).catch(() => false)) await lib.remove(path);
}

const isNumber = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** A transcript as read from outside: segments and words without usable times are left out. */
export function asTranscript(o: unknown): Transcript | null {
  if (!o || typeof o !== 'object' || !Array.isArray((o as Transcript).segments)) return null;
  const t = o as Transcript;
  const segments: TranscriptSegment[] = [];
  for (const s of t.segments) {
    if (!s || !isNumber(s.start) || !isNumber(s.end)) continue;
    const words = Array.isArray(s.words)
      ? s.words.filter((w) => w && isNumber(w.start) && isNumber(w.end) && typeof w.text === 'string')
      : [];
    segments.push({ start: s.start, end: s.end, text: typeof s.text === 'string' ? s.text : '', words });
  }
  return {
    ...t,
    language: typeof t.language === 'string' ? t.language : '',
    duration: isNumber(t.duration) ? t.duration : 0,
    segments,
  };
}

export const readTranscript = async (path: string, lib: LibraryBackend = library()) => asTranscript(await readJson(path + TRANSCRIPT_SUFFIX, lib));
export const writeTranscript = (path: string, t: Transcript, lib: LibraryBackend = library()) => lib.writeText(path + TRANSCRIPT_SUFFIX, JSON.stringify(t));
export const readFillers = async (path: string, lib: LibraryBackend = library()) => asTranscript(await readJson(path + FILLERS_SUFFIX, lib));
export const writeFillers = (path: string, t: Transcript, lib: LibraryBackend = library()) => lib.writeText(path + FILLERS_SUFFIX, JSON.stringify(t));

export async function readCaptions(path: string, lib: LibraryBackend = library()): Promise<Cue[] | null> {
  try {
    return parseVtt(await lib.readText(path + CAPTIONS_SUFFIX));
  } catch {
    return null;
  }
}

export const writeCaptions = (path: string, cues: readonly Cue[], lib: LibraryBackend = library()) => lib.writeText(path + CAPTIONS_SUFFIX, writeVtt(cues));

/** A playable address of the captions, to hand to a track element, and its release. */
export async function captionsUrl(path: string, lib: LibraryBackend = library()): Promise<{ url: string; revoke: () => void } | null> {
  const cues = await readCaptions(path, lib);
  if (!cues) return null;
  const url = URL.createObjectURL(new Blob([writeVtt(cues)], { type: 'text/vtt' }));
  return { url, revoke: () => URL.revokeObjectURL(url) };
}

export async function readCaptionTracks(path: string, lib: LibraryBackend = library()): Promise<CaptionTrack[]> {
  const o = await readJson(path + TRACKS_SUFFIX, lib);
  if (!Array.isArray(o)) return [];
  return o
    .filter((t) => t && typeof t.language === 'string' && typeof t.label === 'string' && typeof t.vtt === 'string')
    .map((t) => ({ language: t.language, label: t.label, vtt: t.vtt }));
}

export const writeCaptionTracks = (path: string, tracks: readonly CaptionTrack[], lib: LibraryBackend = library()) =>
  lib.writeText(path + TRACKS_SUFFIX, JSON.stringify(tracks));

export function asCheckRecord(o: unknown): CheckRecord | null {
  if (!o || typeof o !== 'object') return null;
  const r = o as CheckRecord;
  if (r.version !== 1 || !Array.isArray(r.flags) || typeof r.captions !== 'string') return null;
  const flags = r.flags.filter(
    (f) => f && (f.kind === 'mismatch' || f.kind === 'uncaptioned') && isNumber(f.start) && isNumber(f.end) && typeof f.heard === 'string',
  );
  return { version: 1, at: isNumber(r.at) ? r.at : 0, captions: r.captions, ...(r.embedded === true ? { embedded: true as const } : {}), flags };
}

export const readCheckRecord = async (path: string, lib: LibraryBackend = library()) => asCheckRecord(await readJson(path + CHECK_SUFFIX, lib));
export const writeCheckRecord = (path: string, record: CheckRecord, lib: LibraryBackend = library()) =>
  lib.writeText(path + CHECK_SUFFIX, JSON.stringify(record));
export const removeCheckRecord = (path: string, lib: LibraryBackend = library()) => removeIfThere(path + CHECK_SUFFIX, lib);

export function asPlaces(o: unknown): ScriptPlace[] {
  if (!Array.isArray(o)) return [];
  return o
    .filter((p) => p && typeof p.text === 'string' && isNumber(p.at) && (p.kind === 'skipped' || p.kind === 'reworded' || p.kind === 'unscripted'))
    .map((p) => ({ kind: p.kind, text: p.text, at: p.at, ...(typeof p.heard === 'string' && p.kind !== 'skipped' ? { heard: p.heard } : {}) }));
}

export const readSkipped = async (path: string, lib: LibraryBackend = library()) => asPlaces(await readJson(path + SKIPPED_SUFFIX, lib));

/** Writes the unresolved places; none left removes the file. */
export async function writeSkipped(path: string, places: readonly ScriptPlace[], lib: LibraryBackend = library()): Promise<void> {
  const open = places.filter((p) => !p.resolved).map(({ resolved: _, ...p }) => p);
  if (open.length === 0) await removeIfThere(path + SKIPPED_SUFFIX, lib);
  else await lib.writeText(path + SKIPPED_SUFFIX, JSON.stringify(open));
}

export { cleanCues };
