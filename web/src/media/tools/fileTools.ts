// Saving the shown frame of a video as a JPEG in the images section; the source stays as it is.
// (A video's sound as an audio file of its own: `extractAudio` in ../audioOut.)
import { translate } from '../../core/i18n';
import { diskPath, library, uniquePath, type LibraryBackend } from '../../library/backend';
import { baseName, folderForKind, joinPath, parentPath, stem, validateName } from '../../library/paths';
import { runFfmpegSidecar } from '../ffmpeg';
import { lastLine } from '../cutting/probe';
import { ffNumber } from './numbers';

// A name typed by the user becomes one file name in the folder, never a path.
function checkedName(name: string): string {
  const problem = validateName(name);
  if (problem) throw new Error(problem);
  return name;
}

/** "<video name> at 1m05s", or "… at 1h02m05s" past an hour. */
export function frameName(videoPath: string, seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const pad = (n: number) => String(n).padStart(2, '0');
  const at = h > 0 ? `${h}h${pad(m)}m${pad(s % 60)}s` : `${m}m${pad(s % 60)}s`;
  return `${stem(baseName(videoPath))} at ${at}`;
}

/** Saves the frame at `seconds` as a JPEG in the images section; the new path. */
export async function saveFrame(path: string, seconds: number, name: string, lib: LibraryBackend = library()): Promise<string> {
  const folder = folderForKind('image', parentPath(path));
  await lib.mkdir(folder);
  const out = await uniquePath(joinPath(folder, `${checkedName(name.trim() || frameName(path, seconds))}.jpg`), { lib });
  const at = ffNumber(Math.max(0, Math.round(seconds * 1000) / 1000));
  const run = await runFfmpegSidecar(['-hide_banner', '-y', '-ss', at, '-i', await diskPath(path, lib), '-frames:v', '1', '-update', '1', '-c:v', 'mjpeg', '-q:v', '2', await diskPath(out, lib)]);
  if (run.code !== 0 || !(await lib.exists(out))) {
    if (await lib.exists(out).catch(() => false)) await lib.remove(out).catch(() => {});
    throw new Error(lastLine(run.stderr) || translate("FFmpeg couldn't take the frame."));
  }
  return out;
}
