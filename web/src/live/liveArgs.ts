// The FFmpeg argument lists of a live stream: the main encoder, which writes MPEG-TS to its
// standard output, and one sender per destination. Everything from outside (paths, URLs,
// keys) is one argument of its own and never part of a filter graph.
import { encoderInitArgs, encoderUploadFilter, type H264Encoder } from '../media/encoders';
import { isRtmps, streamUrl, type StreamDestination } from './destinations';
import { LIVE_FPS, QUALITIES, type Quality } from './streamingSettings.svelte';
import type { Box, Size, TakeArrangement } from '../media/takes/layouts';

export interface LiveCue {
  start: number;
  end: number;
  text: string;
}

/** A camera beside a screen source: where it goes (a take arrangement fitted to the stream). */
export interface LiveCamera {
  plan: TakeArrangement;
  hasAudio: boolean;
}

export type LiveSource =
  | { kind: 'stdin'; hasAudio: boolean; tall?: boolean }
  | { kind: 'file'; path: string; captions?: readonly LiveCue[]; ahead?: boolean }
  | {
      kind: 'screen';
      hasAudio: boolean;
      tall: boolean;
      /** Screen and camera arrive together through standard input, as matroska. */
      stdinFeed?: boolean;
      camera?: LiveCamera;
    };

export interface LiveCaptions {
  fps: number;
  cues: LiveCue[];
}

export const PROGRESS_ARGS: readonly string[] = ['-hide_banner', '-loglevel', 'warning', '-nostats', '-progress', 'pipe:2', '-stats_period', '1'];
const PROBE_PAIR = ['-probesize', '1000000', '-analyzeduration', '1000000'];
const RESAMPLE = 'aresample=48000:async=1';

// Live encoder options of the rows that need other settings for live than for files.
const LIVE_OPTIONS: Record<string, string[]> = {
  videotoolbox: ['-realtime', '1', '-allow_sw', '1', '-profile:v', 'high'],
  h264_videotoolbox: ['-realtime', '1', '-allow_sw', '1', '-profile:v', 'high'],
  mf: ['-hw_encoding', '1', '-rate_control', 'cbr', '-scenario', 'live_streaming', '-profile:v', '100'],
  h264_mf: ['-hw_encoding', '1', '-rate_control', 'cbr', '-scenario', 'live_streaming', '-profile:v', '100'],
  'mf-default': ['-hw_encoding', '1', '-rate_control', 'cbr', '-scenario', 'live_streaming'],
};

function liveOptions(row: H264Encoder): string[] {
  return LIVE_OPTIONS[row.id] ?? LIVE_OPTIONS[row.name] ?? [...row.args];
}

export function liveSize(source: LiveSource, quality: Quality): { width: number; height: number } {
  const q = QUALITIES[quality];
  const tall = source.kind !== 'file' && source.tall === true;
  return tall ? { width: q.height, height: q.width } : { width: q.width, height: q.height };
}

/**
 * A take arrangement scaled down to fit the stream's largest picture: even output size, boxes
 * rounded (at least 1 pixel), the camera crop kept as fractions of the camera picture.
 */
export function fitArrangement(a: TakeArrangement, box: Size): TakeArrangement {
  const f = Math.min(1, box.width / a.width, box.height / a.height);
  const even = (v: number) => Math.max(2, Math.round((v * f) / 2) * 2);
  const scaled = (b: Box): Box => ({
    x: Math.round(b.x * f),
    y: Math.round(b.y * f),
    width: Math.max(1, Math.round(b.width * f)),
    height: Math.max(1, Math.round(b.height * f)),
  });
  return { width: even(a.width), height: even(a.height), screen: scaled(a.screen), camera: scaled(a.camera), cameraCrop: { ...a.cameraCrop } };
}

// Only numbers reach a filter graph, each checked: anything else would change the graph.
function whole(v: number): string {
  if (!Number.isFinite(v) || v < 0 || v > 16384) throw new Error(`Not a picture measure: ${v}`);
  return String(Math.round(v));
}

function fraction(v: number): string {
  if (!Number.isFinite(v) || v < 0 || v > 1) throw new Error(`Not a fraction of the picture: ${v}`);
  return String(Number(v.toFixed(6)));
}

/** The screen padded into the arrangement with the camera laid over it, ending in the overlay. */
export function cameraOverlayGraph(plan: TakeArrangement, stdinFeed: boolean): string {
  const [W, H] = [whole(plan.width), whole(plan.height)];
  const s = plan.screen;
  const c = plan.camera;
  const k = plan.cameraCrop;
  const P = stdinFeed ? '' : 'setpts=PTS-STARTPTS,';
  const camFilter = stdinFeed
    ? `scale=${whole(c.width)}:${whole(c.height)}:force_original_aspect_ratio=increase,crop=${whole(c.width)}:${whole(c.height)}`
    : `crop=trunc(iw*${fraction(k.width)}/2)*2:trunc(ih*${fraction(k.height)}/2)*2:iw*${fraction(k.x)}:ih*${fraction(k.y)},scale=${whole(c.width)}:${whole(c.height)}`;
  return [
    `[0:v:0]${P}scale=${whole(s.width)}:${whole(s.height)},setsar=1,pad=${W}:${H}:${whole(s.x)}:${whole(s.y)}:black[base]`,
    `${stdinFeed ? '[0:v:1]' : '[1:v:0]'}${P}${camFilter},setsar=1[cam]`,
    `[base][cam]overlay=${whole(c.x)}:${whole(c.y)}:eof_action=repeat`,
  ].join(';');
}

function audioGraph(inputs: string[]): string {
  if (inputs.length === 1) return `[${inputs[0]}]${RESAMPLE}[a]`;
  const parts = inputs.map((l, i) => `[${l}]${RESAMPLE}[a${i}]`);
  const labels = inputs.map((_, i) => `[a${i}]`).join('');
  return [...parts, `${labels}amix=inputs=${inputs.length}:duration=longest:normalize=0[a]`].join(';');
}

export function buildEncoderArgs(source: LiveSource, quality: Quality, row: H264Encoder): string[] {
  const { width: W, height: H } = liveSize(source, quality);
  const kbps = QUALITIES[quality].kbps;
  const args = [...PROGRESS_ARGS, ...encoderInitArgs(row)];
  if (source.kind === 'stdin') args.push(...PROBE_PAIR, '-i', 'pipe:0');
  else if (source.kind === 'file') args.push(...(source.ahead ? [] : ['-re']), '-i', source.path);
  else if (source.stdinFeed) args.push(...PROBE_PAIR, '-f', 'matroska', '-i', 'pipe:0');
  else args.push(...PROBE_PAIR, '-listen', '1', '-f', 'matroska', '-i', '{screen}', ...(source.camera ? [...PROBE_PAIR, '-i', 'pipe:0'] : []));
  const head = source.kind === 'screen' && source.camera ? `${cameraOverlayGraph(source.camera.plan, source.stdinFeed === true)},` : '[0:v:0]';
  const chain =
    `${head}scale=${W}:${H}:force_original_aspect_ratio=decrease,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2,setsar=1,` +
    `fps=${LIVE_FPS},format=yuv420p${encoderUploadFilter(row)}[v]`;
  if (source.kind === 'file') {
    args.push('-filter_complex', chain, '-map', '[v]', '-map', '0:a:0?', '-af', RESAMPLE);
  } else if (source.kind === 'stdin' && source.hasAudio) {
    // The recording's sound goes through its own graph. WebKit's fragmented MP4 holds its
    // sound about ten seconds behind the picture; one graph with both would start only once
    // sound arrives, holding every decoded frame until then (gigabytes at 1080p) and falling
    // behind. Apart, the picture is encoded as it comes and waits, compressed, for the sound.
    args.push('-filter_complex', chain, '-map', '[v]', '-map', '0:a:0', '-af', RESAMPLE);
  } else {
    const inputs = source.hasAudio ? ['0:a:0'] : [];
    if (source.kind === 'screen' && source.camera?.hasAudio && !source.stdinFeed) inputs.push('1:a:0');
    if (inputs.length > 0) {
      args.push('-filter_complex', `${chain};${audioGraph(inputs)}`, '-map', '[v]', '-map', '[a]');
    } else {
      // Silence comes in as an input of its own. FFmpeg 5.1 never ends a graph whose silence
      // source sits beside the picture, even with -shortest: once the picture ends the
      // silence runs on without limit, so a stream without sound would never stop.
      const silence = source.kind === 'screen' && source.camera && !source.stdinFeed ? 2 : 1;
      args.push('-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=stereo', '-filter_complex', chain, '-map', '[v]', '-map', `${silence}:a:0`, '-shortest');
    }
  }
  args.push(
    '-c:v', row.name, ...liveOptions(row),
    '-b:v', `${kbps}k`, '-maxrate', `${kbps}k`, '-bufsize', `${kbps * 2}k`,
    '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)',
    '-c:a', 'aac', '-b:a', '128k', '-ac', '2',
    '-f', 'mpegts', '-muxdelay', '0', '-flush_packets', '1', 'pipe:1',
  );
  return args;
}

export function buildSenderArgs(d: Pick<StreamDestination, 'server' | 'key'>): string[] {
  return [
    ...PROGRESS_ARGS,
    '-probesize', '5000000', '-analyzeduration', '2100000',
    '-f', 'mpegts', '-i', 'pipe:0', '-map', '0', '-c', 'copy',
    '-f', 'flv', '-flvflags', 'no_duration_filesize', '-rw_timeout', '15000000',
    ...(isRtmps(d.server) ? ['-tls_verify', '1'] : []),
    streamUrl(d),
  ];
}

/** Captions go into the video only for a file with cues; recorders stream without. */
export function planCaptions(source: LiveSource): LiveCaptions | null {
  if (source.kind !== 'file' || !source.captions?.length) return null;
  return { fps: LIVE_FPS, cues: source.captions.map(({ start, end, text }) => ({ start, end, text })) };
}
