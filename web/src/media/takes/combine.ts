// One video from a take: the screen and the camera drawn by a layout, their sounds mixed. In
// the app FFmpeg does it; in a browser the page does it with WebCodecs.
import { translatable, translate } from '../../core/i18n';
import { diskPath, library, uniquePath } from '../../library/backend';
import { joinPath } from '../../library/paths';
import { libraryStore } from '../../library/store.svelte';
import { encoderInitArgs, encoderUploadFilter, encoderWorked, h264EncoderArgs, h264Encoders, NO_H264, type H264Encoder } from '../encoders';
import { canFinalize } from '../finalize';
import { parseFfmpegTime, runFfmpegSidecar, type RunResult } from '../ffmpeg';
import type { TakeArrangement } from './layouts';

export const COMBINE_FAILED = translatable("FFmpeg couldn't combine the recordings.");

export interface CombineOptions {
  signal?: AbortSignal;
  /** The take's length (the screen recording's), in seconds. */
  durationSecs?: number | null;
  onProgress?: (fraction: number | null) => void;
}

/** True when this page can make one video of a take: FFmpeg in the app, or WebCodecs here. */
export function canCombine(): boolean {
  if (canFinalize()) return true;
  const g = globalThis as Record<string, unknown>;
  return typeof g.VideoEncoder === 'function' && typeof g.VideoDecoder === 'function' && typeof g.OfflineAudioContext === 'function';
}

/** A number for filter text: at most 6 decimals, no exponent. */
export function num(v: number): string {
  if (!Number.isFinite(v)) throw new Error(translate(COMBINE_FAILED));
  return String(Number(v.toFixed(6)));
}

export interface InputFacts {
  audio: boolean;
  /** Seconds, when the file says. */
  durationSecs: number | null;
}

const audioStream = /Stream #\d+:\d+.*: Audio:/;
const durationField = /Duration: (\d+:\d+:\d+(?:\.\d+)?)/;

/** Whether an input has sound, and its length, from FFmpeg's description of it. */
export function inputFacts(stderr: string): InputFacts {
  const d = durationField.exec(stderr);
  return { audio: audioStream.test(stderr), durationSecs: d ? parseFfmpegTime(d[1]) : null };
}

/**
 * The filter graph. The sound is padded with silence to the length of the whole take so that
 * `-shortest` ends with the picture; an unbounded `apad` would never end (FFmpeg 5.1 keeps
 * writing silence), so the padding is bounded by the take's length, and left out when the
 * length isn't known.
 */
export function combineFilter(A: TakeArrangement, audio: readonly [boolean, boolean], row: H264Encoder, padToSecs: number | null): string {
  const { screen: s, camera: c, cameraCrop: k } = A;
  const parts = [
    `[0:v]setpts=PTS-STARTPTS,scale=${s.width}:${s.height},setsar=1,pad=${A.width}:${A.height}:${s.x}:${s.y}:black,fps=30[base]`,
    `[1:v]setpts=PTS-STARTPTS,crop=trunc(iw*${num(k.width)}/2)*2:trunc(ih*${num(k.height)}/2)*2:iw*${num(k.x)}:ih*${num(k.y)},scale=${c.width}:${c.height},setsar=1,fps=30[cam]`,
    `[base][cam]overlay=${c.x}:${c.y}:eof_action=repeat,format=yuv420p${encoderUploadFilter(row)}[v]`,
  ];
  const inputs = (['0:a', '1:a'] as const).filter((_, i) => audio[i]);
  inputs.forEach((input, i) => parts.push(`[${input}]asetpts=PTS-STARTPTS[a${i}]`));
  const pad = padToSecs !== null && padToSecs > 0 ? `apad=whole_dur=${num(padToSecs)}` : 'anull';
  if (inputs.length === 2) parts.push(`[a0][a1]amix=inputs=2:duration=longest:normalize=0,${pad}[a]`);
  else if (inputs.length === 1) parts.push(`[a0]${pad}[a]`);
  return parts.join(';');
}

/** The whole argument list of one combining run through `row`. */
export function combineArgs(
  row: H264Encoder,
  screen: string,
  camera: string,
  output: string,
  A: TakeArrangement,
  audio: readonly [boolean, boolean],
  padToSecs: number | null,
): string[] {
  const sound = audio[0] || audio[1];
  return [
    '-hide_banner',
    '-y',
    ...encoderInitArgs(row),
    '-i',
    screen,
    '-i',
    camera,
    '-filter_complex',
    combineFilter(A, audio, row, padToSecs),
    '-map',
    '[v]',
    ...(sound ? ['-map', '[a]', '-c:a', 'aac', '-b:a', '192k'] : []),
    ...h264EncoderArgs(row),
    '-b:v',
    '8M',
    '-shortest',
    '-movflags',
    '+faststart',
    output,
  ];
}

async function probeInput(path: string, signal?: AbortSignal): Promise<InputFacts> {
  const run = await runFfmpegSidecar(['-hide_banner', '-i', path], { signal });
  return inputFacts(run.stderr);
}

const lastLines = (run: RunResult | null) => (run?.stderr.trim().split('\n').slice(-3).join('\n') ?? '').trim();

/** Combines two files on disk with FFmpeg, through each usable encoder until one works. */
export async function combineWithFfmpeg(
  screen: string,
  camera: string,
  output: string,
  A: TakeArrangement,
  { signal, durationSecs = null, onProgress }: CombineOptions = {},
): Promise<void> {
  const [s, c] = await Promise.all([probeInput(screen, signal), probeInput(camera, signal)]);
  const known = [s.durationSecs, c.durationSecs, durationSecs].filter((d): d is number => d !== null && Number.isFinite(d) && d > 0);
  const whole = known.length > 0 ? Math.max(...known) : null;
  const rows = await h264Encoders().catch(() => [] as H264Encoder[]);
  if (rows.length === 0) throw new Error(translate(NO_H264));
  let failed = '';
  for (const row of rows) {
    const run = await runFfmpegSidecar(combineArgs(row, screen, camera, output, A, [s.audio, c.audio], whole), {
      signal,
      durationSecs: whole,
      onProgress,
    });
    if (run.code === 0) {
      encoderWorked(row);
      return;
    }
    failed = lastLines(run);
  }
  throw new Error(failed || translate(COMBINE_FAILED));
}

/** Makes one video of the take in `folder`; answers its library path. Both files stay. */
export async function combineTake(
  screen: string,
  camera: string,
  A: TakeArrangement,
  folder: string,
  name: string,
  options: CombineOptions = {},
  lib = library(),
): Promise<string> {
  const dir = joinPath(folder);
  await lib.mkdir(dir);
  if (canFinalize()) {
    const output = await uniquePath(joinPath(dir, `${name}.mp4`), { lib });
    try {
      await combineWithFfmpeg(await diskPath(screen, lib), await diskPath(camera, lib), await diskPath(output, lib), A, options);
    } catch (e) {
      await lib.remove(output).catch(() => {});
      throw e;
    }
    await libraryStore.changed();
    return output;
  }
  options.onProgress?.(0);
  const { combineWithWebCodecs } = await import('./combineWeb');
  const [screenReader, cameraReader] = await Promise.all([lib.openReader(screen), lib.openReader(camera)]);
  try {
    const { bytes, ext } = await combineWithWebCodecs(screenReader, cameraReader, A, options);
    return await libraryStore.saveBlob(dir, `${name}.${ext}`, new Blob([bytes as BlobPart]));
  } finally {
    await Promise.all([screenReader.close(), cameraReader.close()]).catch(() => {});
  }
}
