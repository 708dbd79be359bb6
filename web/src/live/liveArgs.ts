// The FFmpeg argument lists of a live stream: the main encoder, which writes MPEG-TS to its
// standard output, and one sender per destination. Everything from outside (paths, URLs,
// keys) is one argument of its own and never part of a filter graph.
import { encoderInitArgs, encoderUploadFilter, type H264Encoder } from '../media/encoders';
import { isRtmps, streamUrl, type StreamDestination } from './destinations';
import { LIVE_FPS, QUALITIES, type Quality } from './streamingSettings.svelte';

export interface LiveCue {
  start: number;
  end: number;
  text: string;
}

export type LiveSource =
  | { kind: 'stdin'; hasAudio: boolean; tall?: boolean }
  | { kind: 'file'; path: string; captions?: readonly LiveCue[]; ahead?: boolean };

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

function audioGraph(inputs: string[]): { graph: string; silent: boolean } {
  if (inputs.length === 0) return { graph: 'anullsrc=r=48000:cl=stereo[a]', silent: true };
  if (inputs.length === 1) return { graph: `[${inputs[0]}]${RESAMPLE}[a]`, silent: false };
  const parts = inputs.map((l, i) => `[${l}]${RESAMPLE}[a${i}]`);
  const labels = inputs.map((_, i) => `[a${i}]`).join('');
  return { graph: [...parts, `${labels}amix=inputs=${inputs.length}:duration=longest:normalize=0[a]`].join(';'), silent: false };
}

export function buildEncoderArgs(source: LiveSource, quality: Quality, row: H264Encoder): string[] {
  const { width: W, height: H } = liveSize(source, quality);
  const kbps = QUALITIES[quality].kbps;
  const args = [...PROGRESS_ARGS, ...encoderInitArgs(row)];
  if (source.kind === 'stdin') args.push(...PROBE_PAIR, '-i', 'pipe:0');
  else args.push(...(source.ahead ? [] : ['-re']), '-i', source.path);
  const chain =
    `[0:v:0]scale=${W}:${H}:force_original_aspect_ratio=decrease,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2,setsar=1,` +
    `fps=${LIVE_FPS},format=yuv420p${encoderUploadFilter(row)}[v]`;
  if (source.kind === 'file') {
    args.push('-filter_complex', chain, '-map', '[v]', '-map', '0:a:0?', '-af', RESAMPLE);
  } else if (source.hasAudio) {
    // The recording's sound goes through its own graph. WebKit's fragmented MP4 holds its
    // sound about ten seconds behind the picture; one graph with both would start only once
    // sound arrives, holding every decoded frame until then (gigabytes at 1080p) and falling
    // behind. Apart, the picture is encoded as it comes and waits, compressed, for the sound.
    args.push('-filter_complex', chain, '-map', '[v]', '-map', '0:a:0', '-af', RESAMPLE);
  } else {
    const audio = audioGraph(source.hasAudio ? ['0:a:0'] : []);
    args.push('-filter_complex', `${chain};${audio.graph}`, '-map', '[v]', '-map', '[a]');
    if (audio.silent) args.push('-shortest');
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
