// Small file tools of the media page: a video's sound saved as an audio file, and the shown
// frame saved as a JPEG. Both write new library files and leave the source alone.
import { translate } from '../../core/i18n';
import { diskPath, library, uniquePath, type LibraryBackend } from '../../library/backend';
import { baseName, folderForKind, joinPath, parentPath, stem, validateName } from '../../library/paths';
import { runFfmpegSidecar, type RunResult } from '../ffmpeg';
import { audioArgsFor } from '../cutting/args';
import { lastLine, parseStreams } from '../cutting/probe';
import { ffNumber } from './numbers';

/** The container a codec's sound goes into without re-encoding, or null. */
export function naturalContainer(codec: string): 'm4a' | 'ogg' | 'mp3' | 'wav' | null {
  const c = codec.toLowerCase();
  if (c === 'aac') return 'm4a';
  if (c === 'opus' || c === 'vorbis') return 'ogg';
  if (c === 'mp3') return 'mp3';
  if (/^pcm[_-][suf]\d+/.test(c)) return 'wav';
  return null;
}

export function extractAudioArgs(input: string, output: string, how: { copy: 'm4a' | 'ogg' | 'mp3' | 'wav'; codec: string } | 'reencode'): string[] {
  const head = ['-hide_banner', '-y', '-i', input, '-map', '0:a:0'];
  if (how === 'reencode') return [...head, ...audioArgsFor('m4a')!, '-movflags', '+faststart', output];
  if (how.copy === 'wav') return [...head, '-c:a', how.codec.replace(/be$/, 'le'), output];
  const format = how.copy === 'm4a' ? 'mp4' : how.copy;
  return [...head, '-c:a', 'copy', '-f', format, ...(how.copy === 'm4a' ? ['-movflags', '+faststart'] : []), output];
}

export interface ExtractOptions {
  name?: string;
  onProgress?: (fraction: number | null) => void;
  signal?: AbortSignal;
  lib?: LibraryBackend;
}

/** Saves the video's sound in the audio section, copied when its codec allows; the new path. */
export async function extractAudio(path: string, options: ExtractOptions = {}): Promise<string> {
  const lib = options.lib ?? library();
  const input = await diskPath(path, lib);
  const probe = await runFfmpegSidecar(['-hide_banner', '-i', input], { signal: options.signal });
  const codec = parseStreams(probe.stderr).audioCodec;
  if (!codec) throw new Error(translate('This video has no sound.'));
  const natural = naturalContainer(codec);
  const attempts: ({ copy: NonNullable<typeof natural>; codec: string } | 'reencode')[] = natural ? [{ copy: natural, codec }] : [];
  attempts.push('reencode');
  const folder = folderForKind('audio', parentPath(path));
  const name = checkedName(options.name?.trim() || `${stem(baseName(path))} Audio`);
  let last: RunResult | null = null;
  for (const how of attempts) {
    const ext = how === 'reencode' ? 'm4a' : how.copy;
    const out = await uniquePath(joinPath(folder, `${name}.${ext}`), { lib });
    await lib.mkdir(folder);
    last = await runFfmpegSidecar(extractAudioArgs(input, await diskPath(out, lib), how), { signal: options.signal, onProgress: options.onProgress });
    if (last.code === 0) return out;
    if (await lib.exists(out).catch(() => false)) await lib.remove(out).catch(() => {});
  }
  throw new Error(last?.stderr.trim() || translate("FFmpeg couldn't extract the audio."));
}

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
