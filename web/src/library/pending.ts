// Recordings being written or finalised, kept in local storage so that the next start can
// repair what a crash left behind. Only inside the app, where recordings are finalised.
import { hasAppTarget } from '../shell/platform';

export const PENDING_KEY = 'recordings.pending';

// Paths this page is recording itself; recovery leaves them alone.
const own = new Set<string>();

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The stored list under `key`, keeping the members `keep` accepts; unreadable counts as empty. */
function readList<T>(key: string, keep: (v: unknown) => v is T): T[] {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(key) ?? '[]');
    return Array.isArray(value) ? value.filter(keep) : [];
  } catch {
    return [];
  }
}

/** Stores the list under `key`; an empty list removes the key. */
function writeList(key: string, list: unknown[]): void {
  try {
    if (list.length === 0) storage()?.removeItem(key);
    else storage()?.setItem(key, JSON.stringify(list));
  } catch {
    /* storage failures are ignored */
  }
}

const isText = (v: unknown): v is string => typeof v === 'string';

export const readPending = (): string[] => readList(PENDING_KEY, isText);
const writePending = (list: string[]) => writeList(PENDING_KEY, list);

export function markRecordingPending(path: string): void {
  // Only in the app, where recordings are finalised (the same test as finalising's).
  if (!hasAppTarget()) return;
  own.add(path);
  const list = readPending();
  if (!list.includes(path)) writePending([...list, path]);
}

export function clearRecordingPending(path: string): void {
  own.delete(path);
  const list = readPending();
  if (list.includes(path)) writePending(list.filter((p) => p !== path));
}

export function isRecordingHere(path: string): boolean {
  return own.has(path);
}

// --- Takes: their two files are hidden while they record ---

export const TAKES_PENDING_KEY = 'takes.pending';

export interface PendingTake {
  /** The library folder of the two files. */
  dir: string;
  /** Hidden base names, without extension. */
  names: string[];
}

const ownTakes = new Set<string>();
const takeKey = (t: PendingTake) => [t.dir, ...t.names].join('\n');

const isTake = (t: unknown): t is PendingTake =>
  typeof t === 'object' &&
  t !== null &&
  typeof (t as PendingTake).dir === 'string' &&
  Array.isArray((t as PendingTake).names) &&
  (t as PendingTake).names.every(isText);

export const readPendingTakes = (): PendingTake[] => readList(TAKES_PENDING_KEY, isTake);
const writePendingTakes = (list: PendingTake[]) => writeList(TAKES_PENDING_KEY, list);

/** Lists a take whose files this page is recording hidden. */
export function addPendingTake(take: PendingTake): void {
  const key = takeKey(take);
  ownTakes.add(key);
  const list = readPendingTakes();
  if (!list.some((t) => takeKey(t) === key)) writePendingTakes([...list, { dir: take.dir, names: [...take.names] }]);
}

/** Takes every entry for which `test` holds off the list (and out of this page's own). */
export function removePendingTakes(test: (take: PendingTake) => boolean): void {
  const list = readPendingTakes();
  for (const t of list) if (test(t)) ownTakes.delete(takeKey(t));
  const kept = list.filter((t) => !test(t));
  if (kept.length !== list.length) writePendingTakes(kept);
}

export function isTakeHere(take: PendingTake): boolean {
  return ownTakes.has(takeKey(take));
}
