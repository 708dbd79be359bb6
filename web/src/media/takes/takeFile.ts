// The take folder description "take.json": a folder holding it lists as one take. Nothing in
// this app writes it, so it is read as outside input: every file it names must be a plain
// name inside its own folder, and a damaged description answers a sentence and hides nothing.
import { translatable, translate } from '../../core/i18n';
import { library, type LibraryBackend } from '../../library/backend';
import { TAKE_FILE, joinPath } from '../../library/paths';

export type TrackRole = 'screen' | 'camera';

export interface TakeTrack {
  /** A file name inside the take's folder. */
  file: string;
  role: TrackRole;
  startedAtMs: number;
  durationMs: number;
  /** False when the description says the track has no sound ("audio": "none"). */
  audio: boolean;
}

export interface TakeManifest {
  kind: 'take';
  tracks: TakeTrack[];
}

export type TakeFileResult = { manifest: TakeManifest; problem: null } | { manifest: null; problem: string };

export const TAKE_FILE_DAMAGED = translatable("This take's take.json is damaged, so the take can't be opened.");
export const TAKE_FILE_UNSAFE = translatable("This take's take.json names a file outside its folder, so the take can't be opened.");

/** A description larger than this isn't one. */
export const TAKE_FILE_MAX_BYTES = 1024 * 1024;
const MAX_TRACKS = 64;

/** A name of a file in the same folder: no separators, no "..", nothing hidden. */
export function isPlainFileName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name !== '' &&
    name.length <= 255 &&
    !name.includes('/') &&
    !name.includes('\\') &&
    !name.includes('..') &&
    !name.startsWith('.') &&
    // eslint-disable-next-line no-control-regex
    !/[\u0000-\u001f]/.test(name)
  );
}

const damaged = (text: string): TakeFileResult => ({ manifest: null, problem: translate(text) });

function time(value: unknown): number | null {
  if (value === undefined) return 0;
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** The description in `text`, or the sentence saying why it can't be used. */
export function parseTakeFile(text: string): TakeFileResult {
  if (text.length > TAKE_FILE_MAX_BYTES) return damaged(TAKE_FILE_DAMAGED);
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return damaged(TAKE_FILE_DAMAGED);
  }
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return damaged(TAKE_FILE_DAMAGED);
  const { kind, tracks } = raw as Record<string, unknown>;
  if (kind !== 'take' || !Array.isArray(tracks) || tracks.length > MAX_TRACKS) return damaged(TAKE_FILE_DAMAGED);
  const out: TakeTrack[] = [];
  for (const t of tracks) {
    if (t === null || typeof t !== 'object' || Array.isArray(t)) return damaged(TAKE_FILE_DAMAGED);
    const r = t as Record<string, unknown>;
    if (typeof r.file !== 'string') return damaged(TAKE_FILE_DAMAGED);
    if (!isPlainFileName(r.file)) return damaged(TAKE_FILE_UNSAFE);
    if (r.role !== 'screen' && r.role !== 'camera') return damaged(TAKE_FILE_DAMAGED);
    const startedAtMs = time(r.startedAtMs);
    const durationMs = time(r.durationMs);
    if (startedAtMs === null || durationMs === null) return damaged(TAKE_FILE_DAMAGED);
    out.push({ file: r.file, role: r.role, startedAtMs, durationMs, audio: r.audio !== 'none' });
  }
  return { manifest: { kind: 'take', tracks: out }, problem: null };
}

/** Reads the description of the take folder `dir`; a missing or unreadable one is damaged. */
export async function readTakeFile(dir: string, lib: LibraryBackend = library()): Promise<TakeFileResult> {
  try {
    const entry = (await lib.list(dir)).find((e) => e.kind === 'file' && e.name === TAKE_FILE);
    if (!entry || (entry.sizeBytes ?? 0) > TAKE_FILE_MAX_BYTES) return damaged(TAKE_FILE_DAMAGED);
    return parseTakeFile(await lib.readText(joinPath(dir, TAKE_FILE)));
  } catch {
    return damaged(TAKE_FILE_DAMAGED);
  }
}

/** The library path of a track's file. */
export const trackPath = (dir: string, track: TakeTrack): string => joinPath(dir, track.file);

/**
 * The take the finish screen opens for a folder: the first screen track and the first camera
 * track, the length of the screen's; null when either is missing (the folder then lists its
 * tracks one by one).
 */
export function takeOfFolder(dir: string, manifest: TakeManifest): { screen: string; camera: string; durationMs: number; dir: string } | null {
  const screen = manifest.tracks.find((t) => t.role === 'screen');
  const camera = manifest.tracks.find((t) => t.role === 'camera');
  if (!screen || !camera) return null;
  return { screen: trackPath(dir, screen), camera: trackPath(dir, camera), durationMs: screen.durationMs, dir };
}

/** Where each track starts on a shared timeline: its start minus the earliest start. */
export function trackOffsetsMs(manifest: TakeManifest): number[] {
  const first = Math.min(...manifest.tracks.map((t) => t.startedAtMs));
  return manifest.tracks.map((t) => t.startedAtMs - first);
}
