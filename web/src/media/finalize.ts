// Safe rewrites of library files in place, and finalising recordings: FFmpeg copies the
// streams once more (index to the front for MP4) through a temporary file and a backup, so
// that a crash at any moment leaves the old file or the new one.
import { diskPath, library, type LibraryBackend } from '../library/backend';
import { baseName, extension, joinPath, parentPath } from '../library/paths';
import { hasAppTarget } from '../shell/platform';
import { runFfmpegSidecar } from './ffmpeg';

/** True inside the app, where FFmpeg ships beside the host. */
export function canFinalize(): boolean {
  return hasAppTarget();
}

/** The temporary file and the backup of an in-place rewrite of `path`, beside it. */
export function finalizingPaths(path: string): { tmp: string; original: string } {
  const tmp = joinPath(parentPath(path), `${baseName(path)}.finalizing.${extension(path)}`);
  return { tmp, original: `${tmp}.original` };
}

/** Has `write` produce a new file from `path` and swaps it in; on failure the old file stays. */
export async function replaceInPlace(
  path: string,
  write: (input: string, output: string) => Promise<void>,
  lib: LibraryBackend = library(),
): Promise<void> {
  const { tmp, original } = finalizingPaths(path);
  const input = await diskPath(path, lib);
  const output = await diskPath(tmp, lib);
  try {
    await write(input, output);
    await lib.rename(path, original);
    try {
      await lib.rename(tmp, path);
    } catch (e) {
      await lib.rename(original, path);
      throw e;
    }
    await lib.remove(original);
  } catch (e) {
    if (await lib.exists(tmp).catch(() => false)) await lib.remove(tmp).catch(() => {});
    throw e;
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
  const faststart = extension(path) === 'mp4' ? ['-movflags', '+faststart'] : [];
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
