// The recorder's fixed rules: media types by engine, file extensions, free-space limits and
// texts, default names, and the trim that makes up for this engine's late start and early stop.
import { translate } from '../../core/i18n';
import { regionPixels, type Region } from '../capture/region';

export const START_NEEDS = 1_073_741_824; // 1 GiB
export const STOP_BELOW = 524_288_000; // 500 MiB
export const SPACE_CHECK_MS = 15_000;
export const TIMESLICE_MS = 1_000;
export const LIVE_TIMESLICE_MS = 250;
export const SCREEN_BITS = 8_000_000;

/** Linux web views built on WebKit (not Chromium): MP4 only, and the start and stop need help. */
export function isLinuxWebKit(userAgent: string): boolean {
  return /Linux/.test(userAgent) && /AppleWebKit/.test(userAgent) && !/Chrome|Chromium|Android/.test(userAgent);
}

// WebKit on GStreamer 1.22 refuses every WebM type; level 3.1 won't negotiate a 1080p picture,
// so larger pictures take level 4.2 (Baseline).
const WEBKIT_SMALL = ['video/mp4;codecs="avc1.42001f,mp4a.40.2"', 'video/mp4;codecs="avc1.42001f"'];
const WEBKIT_LARGE = ['video/mp4;codecs="avc1.42002a,mp4a.40.2"', 'video/mp4;codecs="avc1.42002a"'];
const OTHERS = ['video/mp4', 'video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm'];
// Chromium's MP4 recording keeps almost no video here (one frame in five seconds): WebM first.
const CHROMIUM = ['video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm', 'video/mp4'];
export const AUDIO_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];

/** The video types to try in order for a picture of this size (pixels; 0 when unknown). */
export function videoTypes(userAgent: string, width = 0, height = 0): string[] {
  if (/Chrome|Chromium/.test(userAgent)) return CHROMIUM;
  if (!isLinuxWebKit(userAgent)) return OTHERS;
  return width > 1280 || height > 720 ? [...WEBKIT_LARGE, ...WEBKIT_SMALL] : [...WEBKIT_SMALL, ...WEBKIT_LARGE];
}

/** The first type the engine records, the caller's own first. */
export function pickType(candidates: readonly string[], supported: (type: string) => boolean, asked?: string): string | null {
  for (const type of asked ? [asked, ...candidates] : candidates) if (supported(type)) return type;
  return null;
}

/** The file extension of a recorded type; an MP4 holding only sound is an m4a. */
export function extensionFor(type: string): string {
  if (type.includes('mp4')) return type.startsWith('audio/') ? 'm4a' : 'mp4';
  if (type.includes('ogg')) return 'ogg';
  if (type.includes('wav')) return 'wav';
  return 'webm';
}

/** "1.0 GB" from 1 GiB up (one decimal), else whole "MB" of 1024² bytes. */
export function spaceText(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

export function notEnoughSpaceText(free: number): string {
  return translate('Not enough free space to record. Recording needs {needed}, and only {free} is left.', [spaceText(START_NEEDS), spaceText(free)]);
}

export function lowSpaceText(free: number): string {
  return translate('Recording stopped and saved because only {free} of disk space is left.', [spaceText(free)]);
}

/** Throws the not-enough-space sentence below 1 GiB; an unknown answer passes. */
export async function checkFreeSpaceToStart(freeSpace: () => Promise<number | null>): Promise<void> {
  const free = await freeSpace().catch(() => null);
  if (free !== null && free < START_NEEDS) throw new Error(notEnoughSpaceText(free));
}

const two = (n: number) => String(n).padStart(2, '0');

/** "Recording 2024-03-05 09-07-02": a default name with the local date and time. */
export function takeName(word: string, at: Date = new Date()): string {
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())}`;
  return `${translate(word)} ${date} ${time}`;
}

/** "recording-2024-03-05T09-07-02-000Z": the name of a recorder given none. */
export function isoName(prefix: string, at: Date = new Date()): string {
  return `${prefix}-${at.toISOString().replace(/[:.]/g, '-')}`;
}

// --- Making up for the engine's late start and early stop ---

/** How long the engine keeps recording after Stop so that its last second reaches the file. */
export const STOP_TAIL_MS = 1_200;
/** How long at most it waits after Stop for a slow track to deliver up to Stop. */
export const STOP_TAIL_MAX_MS = 6_000;
/** How long before the countdown ends the engine starts, so that its late first frame is in time. */
export const EARLY_START_MS = 4_000;

export interface TrimInput {
  /** When the recorder was started (ms, one clock). */
  startedAt: number;
  /** When the user pressed Stop. */
  stoppedAt: number;
  /**
   * Where in the file (seconds) the countdown's end (or the start) and Stop fall, measured
   * from its fragments; null when unknown.
   */
  fromMedia: number | null;
  stopMedia: number | null;
  /** The file's duration in seconds after finalising. */
  fileSecs: number;
}

/**
 * The part of the file to keep: what was captured from the countdown's end to Stop. Unknown
 * timing keeps the head (the first frame is no earlier than the start) and cuts at the latest
 * point Stop can fall in the file.
 */
export function trimWindow(t: TrimInput): { start: number; duration: number } {
  const known = t.fromMedia !== null && t.stopMedia !== null;
  const head = known ? Math.max(0, t.fromMedia!) : 0;
  const start = Math.min(head, Math.max(0, t.fileSecs - 0.1));
  const end = Math.min(t.fileSecs, Math.max(0, known ? t.stopMedia! : (t.stoppedAt - t.startedAt) / 1000));
  const duration = Math.max(0.1, end - start);
  return { start: round3(start), duration: round3(duration) };
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export interface Remux {
  trim?: { start: number; duration: number } | null;
  crop?: { region: Region; width: number; height: number } | null;
}

/** FFmpeg's crop filter for a region of a W × H picture, with even sizes. */
export function cropFilter(region: Region, W: number, H: number): string {
  const r = regionPixels(region, W, H);
  return `crop=${r.width}:${r.height}:${r.x}:${r.y}`;
}

/** How a re-encoding remux encodes video: the encoder row's arguments (see the encoder choice). */
export interface VideoEncode {
  init: readonly string[];
  args: readonly string[];
  /** Appended to the video filter chain (", hwupload" and the like), or empty. */
  upload: string;
}

export const X264: VideoEncode = { init: [], args: ['-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p'], upload: '' };

/**
 * The arguments of a remux that trims and crops a finalised recording: re-encoded so that both
 * ends fall on the exact frame; a stream copy when there is nothing to do.
 */
export function remuxArgs(
  input: string,
  output: string,
  remux: Remux,
  streams: { video: boolean; audio: boolean },
  encode: VideoEncode = X264,
): string[] {
  const args = ['-hide_banner', '-v', 'error', '-y'];
  if (streams.video) args.push(...encode.init);
  if (remux.trim) args.push('-ss', String(remux.trim.start));
  args.push('-i', input);
  if (remux.trim) args.push('-t', String(remux.trim.duration));
  if (streams.video) args.push('-map', '0:v:0');
  if (streams.audio) args.push('-map', '0:a:0');
  const filters = [remux.crop ? cropFilter(remux.crop.region, remux.crop.width, remux.crop.height) : '', encode.upload.replace(/^,/, '')].filter(Boolean);
  if (streams.video && filters.length) args.push('-vf', filters.join(','));
  if (streams.video) args.push(...encode.args);
  if (streams.audio) args.push('-c:a', 'aac', '-b:a', '160k');
  args.push('-movflags', '+faststart', output);
  return args;
}
