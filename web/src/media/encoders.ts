// What the shipped FFmpeg can do, and the conversions built on it: its encoder and filter
// lists, the H.264 encoder that works on this machine (found by a short test encode), the
// size of a stream, and conversions to MP4 and M4A. Everything is asked once per page.
import { translate } from '../core/i18n';
import { appTarget, type AppTarget } from '../shell/platform';
import { runFfmpegSidecar, type RunOptions, type RunResult } from './ffmpeg';
import { parseEncoderNames, parseFilterNames, parseVideoInfo, type VideoInfo } from './ffmpegOutput';

export type { VideoInfo } from './ffmpegOutput';

export interface H264Encoder {
  id: string;
  /** FFmpeg's encoder name. */
  name: string;
  args: readonly string[];
  /** Placed before the first input. */
  init?: readonly string[];
  /** Appended to the end of the video filter chain. */
  upload?: readonly string[];
  /** Platforms the row may be used on; absent means every platform. */
  on?: readonly AppTarget[];
}

const yuv420p = ['-pix_fmt', 'yuv420p'];

/** In order of preference. Pairs naming the same encoder end with the fallback without a profile. */
export const H264_ENCODERS: readonly H264Encoder[] = [
  { id: 'videotoolbox', name: 'h264_videotoolbox', args: ['-allow_sw', '1', '-profile:v', 'high', ...yuv420p] },
  { id: 'mf', name: 'h264_mf', args: ['-hw_encoding', '1', '-profile:v', '100', ...yuv420p] },
  { id: 'mf-default', name: 'h264_mf', args: ['-hw_encoding', '1', ...yuv420p] },
  { id: 'nvenc', name: 'h264_nvenc', args: ['-preset', 'p5', '-profile:v', 'high', ...yuv420p], on: ['linux'] },
  {
    id: 'vaapi',
    name: 'h264_vaapi',
    args: ['-profile:v', 'high'],
    init: ['-init_hw_device', 'vaapi=gpu', '-filter_hw_device', 'gpu'],
    upload: ['format=nv12', 'hwupload'],
    on: ['linux'],
  },
  { id: 'openh264', name: 'libopenh264', args: ['-profile:v', 'high', ...yuv420p] },
  // Debian's FFmpeg has neither Media Foundation nor OpenH264, and its NVENC and VA-API
  // encoders fail without a GPU: without this row no conversion could run on Linux.
  { id: 'x264', name: 'libx264', args: ['-preset', 'veryfast', '-profile:v', 'high', ...yuv420p], on: ['linux'] },
  { id: 'mediacodec', name: 'h264_mediacodec', args: ['-ndk_async', '1', '-profile:v', 'high', '-pix_fmt', 'nv12'] },
  { id: 'mediacodec-default', name: 'h264_mediacodec', args: ['-ndk_async', '1', '-pix_fmt', 'nv12'] },
];

/** A keyframe every 2 s of output, and never more than 60 frames apart. */
export const KEYFRAME_ARGS: readonly string[] = ['-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)'];

export const NO_H264 = 'The bundled FFmpeg has no usable H.264 encoder.';
export const EXPORT_FAILED = 'FFmpeg export failed.';
export const BAD_SETTINGS = "These conversion settings aren't valid.";

/** The rows whose encoder is in `names` and that may run on `platform`, in table order. */
export function usableH264Encoders(names: ReadonlySet<string>, platform: AppTarget | null): H264Encoder[] {
  return H264_ENCODERS.filter((r) => names.has(r.name) && (!r.on || (platform !== null && r.on.includes(platform))));
}

export const encoderInitArgs = (row: H264Encoder): string[] => [...(row.init ?? [])];

export const encoderUploadFilter = (row: H264Encoder): string => (row.upload?.length ? `,${row.upload.join(',')}` : '');

export const h264EncoderArgs = (row: H264Encoder): string[] => ['-c:v', row.name, ...row.args, ...KEYFRAME_ARGS];

// --- Page memory: rebuilt after a reload, never stored ---

let encoderNames: Promise<Set<string>> | null = null;
let filterNames: Promise<Set<string>> | null = null;
let lastWorked: string | null = null;
let working: Promise<H264Encoder | null> | null = null;

/** Forgets what was learnt, as a reload does (tests, benchmarks). */
export function forgetFfmpegFacts(): void {
  encoderNames = filterNames = working = null;
  lastWorked = null;
}

function failure(run: RunResult): Error {
  return new Error(run.stderr.trim() || translate(EXPORT_FAILED));
}

async function listNames(option: string, parse: (text: string) => Set<string>): Promise<Set<string>> {
  const run = await runFfmpegSidecar(['-hide_banner', option]);
  if (run.code !== 0) throw failure(run);
  return parse(run.stdout);
}

/** The encoder names of the shipped FFmpeg; a failed listing is tried again on the next call. */
export function availableEncoders(): Promise<Set<string>> {
  const p = (encoderNames ??= listNames('-encoders', parseEncoderNames));
  p.catch(() => {
    if (encoderNames === p) encoderNames = null;
  });
  return p;
}

/** The filter names of the shipped FFmpeg; a failed listing is tried again on the next call. */
export function availableFilters(): Promise<Set<string>> {
  const p = (filterNames ??= listNames('-filters', parseFilterNames));
  p.catch(() => {
    if (filterNames === p) filterNames = null;
  });
  return p;
}

export function encoderWorked(row: H264Encoder): void {
  lastWorked = row.id;
}

export const encoderHasWorked = (row: H264Encoder): boolean => lastWorked === row.id;

/** The usable rows for this platform, the one that last worked first. */
export async function h264Encoders(): Promise<H264Encoder[]> {
  const rows = usableH264Encoders(await availableEncoders(), appTarget());
  const first = rows.findIndex(encoderHasWorked);
  return first <= 0 ? rows : [rows[first], ...rows.slice(0, first), ...rows.slice(first + 1)];
}

/** A tenth of a second of black through the row's encoder. */
export function testEncodeArgs(row: H264Encoder): string[] {
  return [
    '-hide_banner',
    ...encoderInitArgs(row),
    '-filter_complex',
    `color=c=black:s=320x240:r=30:d=0.1,format=yuv420p${encoderUploadFilter(row)}[v]`,
    '-map',
    '[v]',
    ...h264EncoderArgs(row),
    '-f',
    'null',
    '-',
  ];
}

/** The first row that passes the test encode, or null; asked once per page. */
export function workingH264Encoder(): Promise<H264Encoder | null> {
  const p = (working ??= (async () => {
    for (const row of await h264Encoders()) {
      const run = await runFfmpegSidecar(testEncodeArgs(row)).catch(() => null);
      if (run?.code === 0) {
        encoderWorked(row);
        return row;
      }
    }
    return null;
  })());
  p.catch(() => {
    if (working === p) working = null;
  });
  return p;
}

/** Width, height (as displayed) and frame rate of a file's first video stream, or null. */
export async function probeVideo(path: string, options: RunOptions = {}): Promise<VideoInfo | null> {
  const run = await runFfmpegSidecar(['-hide_banner', '-i', path], options);
  return parseVideoInfo(run.stderr);
}

export type QualityLevel = 'draft' | 'standard' | 'high';

/** Bits per pixel and frame of each quality level. */
export const QUALITY_FACTORS: Readonly<Record<QualityLevel, number>> = { draft: 0.05, standard: 0.1, high: 0.16 };

/** Kilobits per second for a picture size and frame rate at a quality level. */
export function videoKbpsFor(size: { width: number; height: number; fps: number }, level: QualityLevel): number {
  return Math.round((size.width * size.height * size.fps * QUALITY_FACTORS[level]) / 1000);
}

export interface Mp4Options extends RunOptions {
  height?: number;
  fps?: number;
  videoKbps?: number;
  audioKbps?: number;
  /** An FFmpeg metadata file with chapters. */
  chapters?: string;
}

// Numbers go into filter and option texts: anything but a positive finite number is refused.
function positive(value: number | undefined): value is number {
  if (value === undefined) return false;
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) throw new Error(translate(BAD_SETTINGS));
  return true;
}

/** The "-vf" pair for a row: scale and frame rate when asked, then the row's upload filters. */
export function videoFilterArgs(row: H264Encoder, height?: number, fps?: number): string[] {
  const parts: string[] = [];
  if (positive(height)) parts.push(`scale=-2:${Math.round(height)}`);
  if (positive(fps)) parts.push(`fps=${fps}`);
  const upload = encoderUploadFilter(row);
  const chain = parts.length > 0 ? parts.join(',') + upload : upload.slice(1);
  return chain === '' ? [] : ['-vf', chain];
}

/** The arguments of one MP4 conversion through `row`. */
export function mp4Args(row: H264Encoder, input: string, output: string, o: Mp4Options = {}): string[] {
  const videoRate = positive(o.videoKbps) ? `${Math.round(o.videoKbps)}k` : '8M';
  const audioRate = positive(o.audioKbps) ? `${Math.round(o.audioKbps)}k` : '192k';
  return [
    '-y',
    ...encoderInitArgs(row),
    '-i',
    input,
    ...(o.chapters !== undefined ? ['-i', o.chapters, '-map_chapters', '1'] : []),
    ...videoFilterArgs(row, o.height, o.fps),
    ...h264EncoderArgs(row),
    '-b:v',
    videoRate,
    '-c:a',
    'aac',
    '-b:a',
    audioRate,
    '-c:s',
    'mov_text',
    '-movflags',
    '+faststart',
    output,
  ];
}

/** An H.264/AAC MP4 of the input, through every usable encoder in turn until one succeeds. */
export async function transcodeVideoToMp4(input: string, output: string, options: Mp4Options = {}): Promise<void> {
  const { height, fps, videoKbps, audioKbps, chapters, ...run } = options;
  [height, fps, videoKbps, audioKbps].forEach(positive);
  // A listing that can't run (no FFmpeg at all) leaves no encoder to use.
  const rows = await h264Encoders().catch(() => [] as H264Encoder[]);
  if (rows.length === 0) throw new Error(translate(NO_H264));
  let last: RunResult | null = null;
  for (const row of rows) {
    last = await runFfmpegSidecar(mp4Args(row, input, output, { height, fps, videoKbps, audioKbps, chapters }), run);
    if (last.code === 0) {
      encoderWorked(row);
      return;
    }
  }
  throw failure(last!);
}

/** The sound of the input as AAC in an MP4 file. */
export async function transcodeAudioToM4a(input: string, output: string, options: RunOptions = {}): Promise<void> {
  const run = await runFfmpegSidecar(
    ['-y', '-i', input, '-vn', '-c:a', 'aac', '-b:a', '192k', '-movflags', '+faststart', '-f', 'mp4', output],
    options,
  );
  if (run.code !== 0) throw failure(run);
}
