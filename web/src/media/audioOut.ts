// Getting things out of a video in the library: its sound as an audio file of its own, and its
// own subtitle stream as the captions sidecar. In the app FFmpeg does the work; in a browser
// the in-page media library converts the sound, and embedded captions are not read.
import { translate } from '../core/i18n';
import { diskPath, library, uniquePath } from '../library/backend';
import { WORK_MARK, folderForKind, joinPath, parentPath, stem, validateName } from '../library/paths';
import type { LibraryBackend } from '../library/types';
import { inApp } from '../shell/platform';
import { runFfmpegSidecar, type RunResult } from './ffmpeg';
import { readyAacEncoding, readyVp9Decoding } from './pageCodecs';
import { CAPTIONS_SUFFIX } from './captions/sidecars';

export { CAPTIONS_SUFFIX };

export type AudioContainer = 'm4a' | 'ogg' | 'mp3' | 'wav';

const streamAudio = /Stream #\d+:\d+.*?: Audio: ([A-Za-z0-9_-]+)/;
const pcm = /^pcm[_-][suf]\d+/;

/** The codec of the first audio stream in FFmpeg's probe output, or null. */
export function audioCodecOf(probe: string): string | null {
  for (const line of probe.split('\n')) {
    const m = streamAudio.exec(line);
    if (m) return m[1];
  }
  return null;
}

/** The file type that holds a codec as it is, or null when it has to be converted. */
export function naturalContainer(codec: string): AudioContainer | null {
  if (codec === 'aac') return 'm4a';
  if (codec === 'opus' || codec === 'vorbis') return 'ogg';
  if (codec === 'mp3') return 'mp3';
  if (pcm.test(codec)) return 'wav';
  return null;
}

export interface ExtractAttempt {
  container: AudioContainer;
  args: (input: string, output: string) => string[];
}

// Re-encoding: AAC in MP4, as audio saved elsewhere in the app.
const AAC_ENCODE = ['-c:a', 'aac', '-b:a', '192k', '-f', 'mp4'];

/** The FFmpeg runs to try, in order: the natural container by copy, then AAC in m4a. */
export function extractAttempts(codec: string): ExtractAttempt[] {
  const head = (input: string) => ['-hide_banner', '-y', '-i', input, '-map', '0:a:0'];
  const natural = naturalContainer(codec);
  const reencode: ExtractAttempt = {
    container: 'm4a',
    args: (i, o) => [...head(i), ...AAC_ENCODE, '-movflags', '+faststart', o],
  };
  if (natural === null) return [reencode];
  let copy: ExtractAttempt;
  if (natural === 'wav') {
    copy = { container: 'wav', args: (i, o) => [...head(i), '-c:a', codec.replace(/be$/, 'le'), o] };
  } else {
    const format = natural === 'm4a' ? 'mp4' : natural;
    const faststart = natural === 'm4a' ? ['-movflags', '+faststart'] : [];
    copy = { container: natural, args: (i, o) => [...head(i), '-c:a', 'copy', '-f', format, ...faststart, o] };
  }
  return [copy, reencode];
}

/** Where the audio of `videoPath` goes: the audio folder mirroring the video's folder. */
export function extractedName(videoPath: string, name: string | undefined, container: AudioContainer): { folder: string; name: string } {
  const base = name?.trim() || translate('{0} Audio', [stem(videoPath)]);
  // A typed name is one file name in the folder, never a path into another one.
  const problem = validateName(base);
  if (problem) throw new Error(problem);
  return { folder: folderForKind('audio', parentPath(videoPath)), name: `${base}.${container}` };
}

const lastLine = (text: string) =>
  text
    .trim()
    .split('\n')
    .filter((l) => l.trim() !== '')
    .pop() ?? '';

export interface ExtractOptions {
  name?: string;
  onProgress?: (fraction: number) => void;
  lib?: LibraryBackend;
  /** Runs FFmpeg; the sidecar when not given. */
  run?: (args: string[], onProgress?: (f: number | null) => void) => Promise<RunResult>;
  /** Converts in the page (browser); the in-page media library when not given. */
  convert?: (video: Blob, onProgress?: (f: number) => void) => Promise<{ blob: Blob; container: AudioContainer }>;
}

/** Writes the sound of a library video as an audio file of its own; answers its library path. */
export async function extractAudio(path: string, options: ExtractOptions = {}): Promise<string> {
  const lib = options.lib ?? library();
  if (!options.run && !inApp()) return extractInPage(path, lib, options);
  const run = options.run ?? ((args, onProgress) => runFfmpegSidecar(args, { onProgress: onProgress ?? undefined }));
  const input = await diskPath(path, lib);
  const probe = await run(['-hide_banner', '-i', input]);
  const codec = audioCodecOf(probe.stderr);
  if (codec === null) throw new Error(translate('This video has no sound.'));
  let failure = '';
  for (const attempt of extractAttempts(codec)) {
    const { folder, name } = extractedName(path, options.name, attempt.container);
    await lib.mkdir(folder);
    const target = await uniquePath(joinPath(folder, name), { lib });
    const output = await diskPath(target, lib);
    const result = await run(attempt.args(input, output), (f) => {
      if (f !== null) options.onProgress?.(f);
    }).catch((e: unknown) => ({ code: 1, stdout: '', stderr: e instanceof Error ? e.message : String(e) }));
    if (result.code === 0 && (await lib.exists(target).catch(() => false))) {
      options.onProgress?.(1);
      return target;
    }
    failure = lastLine(result.stderr) || failure;
    if (await lib.exists(target).catch(() => false)) await lib.remove(target).catch(() => {});
  }
  throw new Error(failure || translate("FFmpeg couldn't extract the audio."));
}

async function extractInPage(path: string, lib: LibraryBackend, options: ExtractOptions): Promise<string> {
  const video = await lib.readBlob(path);
  const convert = options.convert ?? convertInPage;
  const { blob, container } = await convert(video, options.onProgress);
  if (blob.size === 0) throw new Error(translate('The extracted audio is empty.'));
  const { folder, name } = extractedName(path, options.name, container);
  await lib.mkdir(folder);
  const target = await uniquePath(joinPath(folder, name), { lib });
  await lib.writeBlob(target, blob);
  return target;
}

/** The sound of a video converted in the page: natural codec first, then AAC, then Opus. */
async function convertInPage(video: Blob, onProgress?: (f: number) => void): Promise<{ blob: Blob; container: AudioContainer }> {
  await Promise.all([readyVp9Decoding(), readyAacEncoding()]);
  const mb = await import('mediabunny');
  const input = new mb.Input({ source: new mb.BlobSource(video), formats: mb.ALL_FORMATS });
  const track = await input.getPrimaryAudioTrack().catch(() => null);
  if (!track) throw new Error(translate('This video has no sound.'));
  const codec = String(track.codec ?? '');
  const natural = naturalContainer(codec.startsWith('pcm') ? codec.replace(/be$/, '') : codec);
  const formats: { container: AudioContainer; format: () => InstanceType<typeof mb.OutputFormat>; codec?: string }[] = [];
  if (natural === 'm4a') formats.push({ container: 'm4a', format: () => new mb.Mp4OutputFormat({ fastStart: 'in-memory' }) });
  if (natural === 'ogg') formats.push({ container: 'ogg', format: () => new mb.OggOutputFormat() });
  if (natural === 'mp3') formats.push({ container: 'mp3', format: () => new mb.Mp3OutputFormat() });
  if (natural === 'wav') formats.push({ container: 'wav', format: () => new mb.WavOutputFormat() });
  formats.push({ container: 'm4a', format: () => new mb.Mp4OutputFormat({ fastStart: 'in-memory' }), codec: 'aac' });
  formats.push({ container: 'ogg', format: () => new mb.OggOutputFormat(), codec: 'opus' });
  for (const f of formats) {
    try {
      const target = new mb.BufferTarget();
      const output = new mb.Output({ format: f.format(), target });
      const conversion = await mb.Conversion.init({
        input,
        output,
        video: { discard: true },
        audio: f.codec ? { codec: f.codec as 'aac' | 'opus', forceTranscode: true } : {},
      });
      if (!conversion.isValid) continue;
      if (onProgress) conversion.onProgress = onProgress;
      await conversion.execute();
      const bytes = target.buffer;
      if (!bytes || bytes.byteLength === 0) throw new Error(translate('The extracted audio is empty.'));
      return { blob: new Blob([bytes]), container: f.container };
    } catch (e) {
      if (e instanceof Error && e.message === translate('The extracted audio is empty.')) throw e;
    }
  }
  throw new Error(translate("This browser can't extract the audio from this video."));
}

const streamSubtitle = /Stream #\d+:\d+.*?: Subtitle: /;

/**
 * Saves a video's first subtitle stream as its captions sidecar when it has none yet (app only).
 * Answers true when it did; failures go to the caller.
 */
export async function adoptEmbeddedCaptions(
  path: string,
  options: { lib?: LibraryBackend; run?: (args: string[]) => Promise<RunResult> } = {},
): Promise<boolean> {
  const lib = options.lib ?? library();
  if (!options.run && !inApp()) return false;
  const run = options.run ?? ((args: string[]) => runFfmpegSidecar(args));
  const sidecar = path + CAPTIONS_SUFFIX;
  if (await lib.exists(sidecar)) return false;
  const input = await diskPath(path, lib);
  const probe = await run(['-hide_banner', '-i', input]);
  if (!probe.stderr.split('\n').some((l) => streamSubtitle.test(l))) return false;
  // Written under a hidden working name first, so a failed run leaves no sidecar.
  const working = `${sidecar}${WORK_MARK}`;
  const output = await diskPath(working, lib);
  const result = await run(['-hide_banner', '-v', 'error', '-y', '-i', input, '-map', '0:s:0', '-c:s', 'webvtt', '-f', 'webvtt', output]);
  if (result.code !== 0 || !(await lib.exists(working))) {
    if (await lib.exists(working).catch(() => false)) await lib.remove(working).catch(() => {});
    throw new Error(lastLine(result.stderr) || translate("Captions in the file weren't read"));
  }
  await lib.rename(working, sidecar);
  return true;
}
