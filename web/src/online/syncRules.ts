// The rules of the library sync that need no service and no disk: which paths a change may
// name, how conflict copies are named, what answers look like, how failures are classified,
// and the state file's form.
import { CloudError } from './client';
import { SIDECAR_SUFFIXES, PROJECT_SUFFIX } from '../library/paths';
import type { TroubleCause } from '../library/sync.svelte';

export const SYNC_FOLDERS = ['Recordings', 'Scripts', 'Projects'] as const;
export const AUTO_DOWNLOAD_BYTES = 2 * 1024 * 1024;
export const SLICE = 4 * 1024 * 1024;

/**
 * A library path a change may act on: relative, normalised, under one of the synced folders;
 * no empty, "." or ".." segment, no backslash and no NUL. Anything else never reaches the disk.
 */
export function isSafeSyncPath(path: unknown): path is string {
  if (typeof path !== 'string' || path.length === 0 || path.length > 1024) return false;
  if (path.includes('\\') || path.includes('\0')) return false;
  const parts = path.split('/');
  if (parts.length < 2 || !(SYNC_FOLDERS as readonly string[]).includes(parts[0])) return false;
  return parts.every((p) => p !== '' && p !== '.' && p !== '..');
}

/** Another device's name made fit for a file name. */
export function deviceLabel(device: unknown): string {
  const text = typeof device === 'string' ? device : '';
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/[/\\\u0000-\u001f\u007f-\u009f]/g, '').replace(/^[.\s]+/, '').trim();
  const cut = [...clean].slice(0, 60).join('').trim();
  return cut === '' ? 'another device' : cut;
}

/** The sidecar suffix a path ends in, or null. */
export function sidecarSuffix(path: string): string | null {
  return SIDECAR_SUFFIXES.find((s) => path.endsWith(s) && path.length > s.length) ?? null;
}

export function isSidecar(path: string): boolean {
  return sidecarSuffix(path) !== null;
}

/** The path, its folder's contents, or a sidecar of it. */
export function isUnder(path: string, base: string): boolean {
  if (path === base || path.startsWith(`${base}/`)) return true;
  const s = sidecarSuffix(path);
  return s !== null && path.slice(0, -s.length) === base;
}

/** "<folder>/<stem> (from <device>)<ext>": before the unique-name rule. */
export function conflictPath(path: string, device: string): string {
  const slash = path.lastIndexOf('/');
  const folder = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  let ext = '';
  if (name.toLowerCase().endsWith(PROJECT_SUFFIX) && name.length > PROJECT_SUFFIX.length) ext = name.slice(-PROJECT_SUFFIX.length);
  else {
    const dot = name.lastIndexOf('.');
    if (dot > 0) ext = name.slice(dot);
  }
  return `${folder}${name.slice(0, name.length - ext.length)} (from ${deviceLabel(device)})${ext}`;
}

const TYPES: Record<string, string> = {
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
  mkv: 'video/x-matroska',
  m4a: 'audio/mp4',
  mp3: 'audio/mpeg',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  wav: 'audio/wav',
  flac: 'audio/flac',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
  md: 'text/markdown',
  txt: 'text/plain',
  vtt: 'text/vtt',
  json: 'application/json',
};

export function contentTypeOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && TYPES[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

/** Video and audio above 2 MiB stay in the cloud until opened. */
export function downloadsAtOnce(size: number, contentType: string): boolean {
  return size <= AUTO_DOWNLOAD_BYTES || !(contentType.startsWith('video/') || contentType.startsWith('audio/'));
}

export interface Change {
  id: string;
  path: string;
  version: number;
  hash: string;
  size: number;
  contentType: string;
  modifiedAt: number;
  device: string;
  deleted?: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const HASH = /^[0-9a-f]{64}$/;

/** A change record from the service, checked; a text says what is wrong with it. */
export function checkChange(v: unknown): Change | string {
  if (!isObject(v)) return 'not a record';
  if (typeof v.id !== 'string' || v.id === '' || v.id.length > 200) return 'no id';
  if (!isSafeSyncPath(v.path)) return 'a path outside the library';
  if (!Number.isSafeInteger(v.version) || (v.version as number) < 0) return 'no version';
  const deleted = v.deleted === undefined || v.deleted === null ? undefined : v.deleted;
  if (deleted !== undefined && typeof deleted !== 'string') return 'a bad deletion';
  if (deleted === undefined) {
    if (typeof v.hash !== 'string' || !HASH.test(v.hash)) return 'no hash';
    if (!Number.isSafeInteger(v.size) || (v.size as number) < 0) return 'no size';
  }
  return {
    id: v.id,
    path: v.path,
    version: v.version as number,
    hash: typeof v.hash === 'string' ? v.hash : '',
    size: Number.isSafeInteger(v.size) ? (v.size as number) : 0,
    contentType: typeof v.contentType === 'string' ? v.contentType.slice(0, 200) : 'application/octet-stream',
    modifiedAt: typeof v.modifiedAt === 'number' && Number.isFinite(v.modifiedAt) ? v.modifiedAt : 0,
    device: typeof v.device === 'string' ? v.device.slice(0, 200) : '',
    ...(deleted !== undefined ? { deleted } : {}),
  };
}

/** {id, version} of a `file` answer, checked. */
export function checkFileRef(v: unknown): { id: string; version: number } {
  const f = isObject(v) ? v.file : null;
  if (!isObject(f) || typeof f.id !== 'string' || f.id === '' || !Number.isSafeInteger(f.version)) {
    throw new Error('the service answered in a form this app doesn\'t know');
  }
  return { id: f.id, version: f.version as number };
}

// --- failures ---

const STORAGE_WORDS = ['load failed', 'failed to fetch', 'networkerror', 'network error', "storage couldn't be reached", 'storage answered', 'storage refused'];

export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function withoutStop(text: string): string {
  return text.endsWith('.') ? text.slice(0, -1) : text;
}

/** What kind of trouble a failure is. */
export function troubleCause(e: unknown, online: boolean): TroubleCause {
  if (e instanceof CloudError) {
    if (e.status === 401) return 'signed_out';
    if (e.status === 501 || e.code === 'no_storage') return 'unavailable';
    if (e.code === 'upload_failed') return online ? 'storage' : 'offline';
  }
  if (!online) return 'offline';
  const m = messageOf(e).toLowerCase();
  return STORAGE_WORDS.some((w) => m.includes(w)) ? 'storage' : 'other';
}

/** A service failure that drops a queued operation rather than retrying it. */
export function isFinal(e: unknown): boolean {
  return e instanceof CloudError && e.status >= 400 && e.status <= 499 && ![401, 408, 429].includes(e.status);
}

// --- the state file ---

export interface SyncedRecord {
  space: string;
  id: string;
  version: number;
  hash: string;
  size: number;
  modifiedMs: number;
}
export interface CloudRecord {
  space: string;
  id: string;
  version: number;
  hash: string;
  size: number;
  contentType: string;
  modifiedAt: number;
  device: string;
}
export type Op =
  | { kind: 'move'; space: string; from: string; to: string }
  | { kind: 'delete'; space: string; ids: string[]; why: 'kept local' | 'deleted' }
  | { kind: 'restore'; space: string; id: string; path: string };
export interface SentVersion {
  hash: string;
  size: number;
  modifiedMs: number;
}
export interface SyncState {
  owner: string;
  since: number;
  cursors: Record<string, string>;
  files: Record<string, SyncedRecord>;
  want: Record<string, string>;
  local: Record<string, true>;
  cloud: Record<string, CloudRecord>;
  trashed: Record<string, Record<string, SyncedRecord | CloudRecord>>;
  ops: Op[];
  sent: Record<string, SentVersion[]>;
}

export function emptyState(owner: string, since: number): SyncState {
  return { owner, since, cursors: {}, files: {}, want: {}, local: {}, cloud: {}, trashed: {}, ops: [], sent: {} };
}

function objectOf<T>(v: unknown, keep: (k: string, x: unknown) => T | null): Record<string, T> {
  const out: Record<string, T> = Object.create(null);
  if (!isObject(v)) return out;
  for (const [k, x] of Object.entries(v)) {
    const kept = keep(k, x);
    if (kept !== null) out[k] = kept;
  }
  return out;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

function synced(k: string, v: unknown): SyncedRecord | null {
  if (!isSafeSyncPath(k) || !isObject(v) || typeof v.id !== 'string') return null;
  return { space: str(v.space), id: v.id, version: num(v.version), hash: str(v.hash), size: num(v.size), modifiedMs: num(v.modifiedMs) };
}
function cloudRec(k: string, v: unknown): CloudRecord | null {
  if (!isSafeSyncPath(k) || !isObject(v) || typeof v.id !== 'string') return null;
  return {
    space: str(v.space),
    id: v.id,
    version: num(v.version),
    hash: str(v.hash),
    size: num(v.size),
    contentType: str(v.contentType) || 'application/octet-stream',
    modifiedAt: num(v.modifiedAt),
    device: str(v.device),
  };
}

function op(v: unknown): Op | null {
  if (!isObject(v)) return null;
  const space = str(v.space);
  if (v.kind === 'move' && isSafeSyncPath(v.from) && isSafeSyncPath(v.to)) return { kind: 'move', space, from: v.from, to: v.to };
  if (v.kind === 'delete' && Array.isArray(v.ids)) {
    return { kind: 'delete', space, ids: v.ids.filter((i): i is string => typeof i === 'string').slice(0, 500), why: v.why === 'kept local' ? 'kept local' : 'deleted' };
  }
  if (v.kind === 'restore' && typeof v.id === 'string' && isSafeSyncPath(v.path)) return { kind: 'restore', space, id: v.id, path: v.path };
  return null;
}

/** The state in a ".sync.json" text; a damaged file is no state. Older forms are read too. */
export function parseState(text: string | null): SyncState | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  const cursors = objectOf(v.cursors, (_k, x) => (typeof x === 'string' ? x : null));
  if (typeof v.cursor === 'string' && cursors[''] === undefined) cursors[''] = v.cursor;
  return {
    owner: str(v.owner),
    since: num(v.since),
    cursors,
    files: objectOf(v.files, synced),
    want: objectOf(v.want, (k, x) => (!isSafeSyncPath(k) ? null : x === true ? '' : typeof x === 'string' ? x : null)),
    local: objectOf(v.local, (k, x) => (isSafeSyncPath(k) && x === true ? true : null)),
    cloud: objectOf(v.cloud, cloudRec),
    trashed: objectOf(v.trashed, (_id, x) => {
      const recs = objectOf(x, (k, r) => (isObject(r) && typeof r.contentType === 'string' ? cloudRec(k, r) : synced(k, r)));
      return Object.keys(recs).length ? recs : null;
    }),
    ops: Array.isArray(v.ops) ? v.ops.map(op).filter((o): o is Op => o !== null) : [],
    sent: objectOf(v.sent, (k, x) =>
      isSafeSyncPath(k) && Array.isArray(x)
        ? x.filter(isObject).map((s) => ({ hash: str(s.hash), size: num(s.size), modifiedMs: num(s.modifiedMs) })).slice(-4)
        : null,
    ),
  };
}
