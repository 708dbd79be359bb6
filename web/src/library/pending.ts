// Recordings being written or finalised, kept in local storage so that the next start can
// repair what a crash left behind. Only inside the app, where recordings are finalised.
import { canFinalize, finalizeRecording, finalizingPaths } from '../media/finalize';
import type { LibraryBackend } from './types';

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

export function readPending(): string[] {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(PENDING_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

function writePending(list: string[]): void {
  try {
    if (list.length === 0) storage()?.removeItem(PENDING_KEY);
    else storage()?.setItem(PENDING_KEY, JSON.stringify(list));
  } catch {
    /* storage failures are ignored */
  }
}

export function markRecordingPending(path: string): void {
  if (!canFinalize()) return;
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

/**
 * Sorts out one recording that a crash interrupted: a finished swap loses its backup, a swap
 * cut between its two moves gets its backup back, a scratch file goes, and what remains is
 * finalised again. True when any of the three files existed.
 */
export async function repairRecording(
  lib: LibraryBackend,
  path: string,
  finalize: (path: string) => Promise<void>,
): Promise<boolean> {
  const { tmp, original } = finalizingPaths(path);
  const [file, scratch, backup] = await Promise.all([lib.exists(path), lib.exists(tmp), lib.exists(original)]);
  let done = false;
  if (backup && file) {
    await lib.remove(original);
    done = true;
  } else if (backup) {
    await lib.rename(original, path);
  }
  if (scratch) await lib.remove(tmp);
  if ((file || backup) && !done) await finalize(path);
  return file || scratch || backup;
}

/** Repairs every pending recording this page isn't recording; answers how many it touched. */
export async function recoverPendingRecordings(
  lib: LibraryBackend,
  finalize: (path: string) => Promise<void> = (p) => finalizeRecording(p, lib),
): Promise<number> {
  if (!canFinalize()) return 0;
  let touched = 0;
  for (const path of readPending()) {
    if (own.has(path)) continue;
    try {
      if (await repairRecording(lib, path, finalize)) touched++;
    } catch (e) {
      console.error(`Couldn't recover ${path}.`, e);
    } finally {
      clearRecordingPending(path);
    }
  }
  return touched;
}
