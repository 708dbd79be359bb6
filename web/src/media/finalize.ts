// Safe rewrites of library files in place, and finalising recordings: FFmpeg copies the
// streams once more (index to the front for MP4) into a temporary file beside the original,
// which then takes the original's place, so that a crash at any moment leaves the old file or
// the new one under the file's own name.
import { diskPath, library, type LibraryBackend } from '../library/backend';
import { baseName, extension, joinPath, parentPath } from '../library/paths';
import { clearRecordingPending, markRecordingPending, readPending } from '../library/pending';
import { appTarget, hasAppTarget } from '../shell/platform';
import { runFfmpegSidecar } from './ffmpeg';

/** True inside the app, where FFmpeg ships beside the host. */
export function canFinalize(): boolean {
  return hasAppTarget();
}

/** The temporary file and the backup of an in-place rewrite of `path`, beside it. */
export function finalizingPaths(path: string): { tmp: string; original: string } {
  const tmp = joinPath(parentPath(path), `${baseName(path)}.finalizing.${extension(path).toLowerCase()}`);
  return { tmp, original: `${tmp}.original` };
}

/** A rename onto an existing file replaces it in one step (POSIX rename) on the host's disk. */
function renameReplaces(lib: LibraryBackend): boolean {
  return lib.kind === 'host' && appTarget() !== 'windows';
}

/**
 * Puts the finished file `from` in the place of `path`. Where a rename replaces in one step
 * that is all; elsewhere the old file steps aside as the backup first, and the path is listed
 * as pending meanwhile so that the next start puts a stranded backup back.
 */
export async function swapFile(lib: LibraryBackend, from: string, path: string): Promise<void> {
  if (renameReplaces(lib)) {
    await lib.rename(from, path);
    return;
  }
  const { original } = finalizingPaths(path);
  const listed = readPending().includes(path);
  if (!listed) markRecordingPending(path);
  try {
    await lib.rename(path, original);
    try {
      await lib.rename(from, path);
    } catch (e) {
      await lib.rename(original, path);
      throw e;
    }
    // The new file is in place: a backup that stays is litter, not a failure.
    await lib.remove(original).catch((e) => console.warn(`Couldn't remove the backup ${original}.`, e));
  } finally {
    if (!listed) clearRecordingPending(path);
  }
}

/** Has `write` produce a new file from `path` and swaps it in; on failure the old file stays. */
export async function replaceInPlace(
  path: string,
  write: (input: string, output: string) => Promise<void>,
  lib: LibraryBackend = library(),
): Promise<void> {
  const { tmp } = finalizingPaths(path);
  const input = await diskPath(path, lib);
  const output = await diskPath(tmp, lib);
  try {
    await write(input, output);
    await swapFile(lib, tmp, path);
  } catch (e) {
    if (await lib.exists(tmp).catch(() => false)) await lib.remove(tmp).catch(() => {});
    throw e;
  }
}

/**
 * `replaceInPlace` with the path listed as pending meanwhile, so that the next start clears
 * what a crash during the write leaves beside the file (cut saves, caption embedding, the
 * keyframe fix).
 */
export async function replaceListed(
  path: string,
  write: (input: string, output: string) => Promise<void>,
  lib: LibraryBackend = library(),
): Promise<void> {
  const listed = readPending().includes(path);
  if (!listed) markRecordingPending(path);
  try {
    await replaceInPlace(path, write, lib);
  } finally {
    if (!listed) clearRecordingPending(path);
  }
}

/** `replaceInPlace` through FFmpeg; a non-zero exit fails with its trimmed error output. */
export async function rewriteInPlace(
  path: string,
  args: (input: string, output: string) => string[],
  lib: LibraryBackend = library(),
): Promise<void> {
  await replaceInPlace(
    path,
    async (input, output) => {
      const run = await runFfmpegSidecar(args(input, output));
      if (run.code !== 0) throw new Error(run.stderr.trim());
    },
    lib,
  );
}

export function finalizeArgs(path: string, input: string, output: string): string[] {
  const faststart = extension(path).toLowerCase() === 'mp4' ? ['-movflags', '+faststart'] : [];
  return ['-hide_banner', '-v', 'error', '-y', '-i', input, '-map', '0', '-c', 'copy', ...faststart, output];
}

/** Rewrites a finished recording once; never fails (the file stays as recorded). */
export async function finalizeRecording(path: string, lib: LibraryBackend = library()): Promise<void> {
  if (!canFinalize()) return;
  try {
    await rewriteInPlace(path, (input, output) => finalizeArgs(path, input, output), lib);
  } catch (e) {
    console.warn(`Couldn't finalize ${path}; keeping it as recorded.`, e);
  }
}
