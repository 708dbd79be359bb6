// What the next start repairs after a crash: recordings left half written or half swapped, and
// take files left hidden. The main window runs it when it opens.
import { library, moveSidecars, uniquePath } from '../library/backend';
import { joinPath } from '../library/paths';
import {
  clearRecordingPending,
  isRecordingHere,
  isTakeHere,
  readPending,
  readPendingTakes,
  removePendingTakes,
  type PendingTake,
} from '../library/pending';
import type { LibraryBackend } from '../library/types';
import { canFinalize, finalizeRecording, finalizingPaths } from './finalize';
import { escapeRegExp } from '../core/regexp';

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
    if (isRecordingHere(path)) continue;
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

/** File names of a folder that are `hidden`, or `hidden (n)`, with one extension. */
export function takeFilesNamed(hidden: string, names: readonly string[]): string[] {
  const pattern = new RegExp(`^${escapeRegExp(hidden)}(?: \\(\\d+\\))?\\.[A-Za-z0-9]+$`);
  return names.filter((n) => pattern.test(n));
}

async function revealTake(lib: LibraryBackend, take: PendingTake): Promise<number> {
  const present = await lib.listNames(take.dir);
  let shown = 0;
  for (const hidden of take.names) {
    if (!hidden.startsWith('.')) continue;
    for (const name of takeFilesNamed(hidden, present)) {
      const from = joinPath(take.dir, name);
      const to = await uniquePath(joinPath(take.dir, name.replace(/^\.+/, '')), { lib });
      await lib.rename(from, to);
      await moveSidecars(lib, from, to);
      shown++;
    }
  }
  return shown;
}

/**
 * Shows the files of takes that a crash left hidden, whatever their number (" (12)" too);
 * answers how many it showed. Takes this page is recording stay as they are.
 */
export async function revealTakes(lib: LibraryBackend = library()): Promise<number> {
  let shown = 0;
  for (const take of readPendingTakes()) {
    if (isTakeHere(take)) continue;
    try {
      shown += await revealTake(lib, take);
    } catch (e) {
      console.error(`Couldn't show the recordings in ${take.dir}.`, e);
    } finally {
      const key = JSON.stringify(take);
      removePendingTakes((t) => JSON.stringify(t) === key);
    }
  }
  return shown;
}
