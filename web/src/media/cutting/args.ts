// FFmpeg argument lists of a cut: one filter graph that trims the kept ranges, fades mutes,
// changes speed, picture and sound, and the output settings by container. Always a list of
// arguments, never a command line; the only outside texts are paths, which stay arguments.
import { translatable, translate } from '../../core/i18n';
import { encoderInitArgs, h264EncoderArgs, type H264Encoder } from '../encoders';
import { ffNumber } from '../tools/numbers';
import { soundPieces, type Range } from './ranges';

export const VIDEO_CUT_EXTENSIONS = ['mp4', 'mov', 'm4v', 'mkv'] as const;

interface AudioRow {
  exts: readonly string[];
  encoders: readonly string[];
  args: (encoder: string, ext: string) => string[];
}

const aac = (format: string) => () => ['-c:a', 'aac', '-b:a', '192k', '-f', format];

/** By output extension: the encoder that must be present, then the arguments. */
export const AUDIO_FORMATS: readonly AudioRow[] = [
  { exts: ['m4a', 'mp4', 'm4v'], encoders: ['aac'], args: aac('mp4') },
  { exts: ['mov'], encoders: ['aac'], args: aac('mov') },
  { exts: ['mkv'], encoders: ['aac'], args: aac('matroska') },
  { exts: ['aac'], encoders: ['aac'], args: aac('adts') },
  { exts: ['wav'], encoders: ['pcm_s16le'], args: () => ['-c:a', 'pcm_s16le'] },
  { exts: ['flac'], encoders: ['flac'], args: () => ['-c:a', 'flac', '-f', 'flac'] },
  { exts: ['mp3'], encoders: ['libmp3lame'], args: () => ['-c:a', 'libmp3lame', '-q:a', '2', '-f', 'mp3'] },
  {
    exts: ['webm', 'ogg', 'oga', 'opus'],
    encoders: ['libopus', 'opus'],
    args: (encoder, ext) => [
      '-c:a',
      encoder,
      ...(encoder === 'opus' ? ['-strict', '-2'] : []),
      '-b:a',
      '128k',
      '-ar',
      '48000',
      '-f',
      ext === 'webm' ? 'webm' : 'ogg',
    ],
  },
];

/** The audio arguments for an extension with the first encoder present (any, without a set). */
export function audioArgsFor(ext: string, encoders?: ReadonlySet<string>): string[] | null {
  const e = ext.toLowerCase();
  for (const row of AUDIO_FORMATS) {
    if (!row.exts.includes(e)) continue;
    const encoder = row.encoders.find((n) => !encoders || encoders.has(n));
    if (encoder) return row.args(encoder, e);
  }
  return null;
}

/** The WebM video row: VP8 fast enough for a save, sharp enough to keep. */
export const WEBM_ENCODER: H264Encoder = { id: 'vpx', name: 'libvpx', args: ['-deadline', 'realtime', '-cpu-used', '8', '-crf', '10'] };

export function canCutInto(ext: string, kind: 'video' | 'audio', encoders: ReadonlySet<string>): boolean {
  const e = ext.toLowerCase();
  if (kind === 'video') return (VIDEO_CUT_EXTENSIONS as readonly string[]).includes(e) || (e === 'webm' && encoders.has('libvpx'));
  return audioArgsFor(e, encoders) !== null;
}

const withoutFormat = (args: string[]) => {
  const at = args.indexOf('-f');
  return at < 0 ? args : [...args.slice(0, at), ...args.slice(at + 2)];
};

const span = (r: Range, shift = 0) => `start=${ffNumber(Math.max(0, r.start - shift))}:end=${ffNumber(Math.max(0, r.end - shift))}`;

/** The audio lines of a graph: the kept ranges (with mute fades) concatenated as "[a]". */
function audioLines(keep: readonly Range[], mutes: readonly Range[], shift: number, alone: boolean): { lines: string[]; joined: boolean } {
  const pieces = mutes.length > 0 ? soundPieces(keep, mutes) : keep.map((r) => ({ ...r, fade: 'sound' as const }));
  const faded = pieces.some((p) => p.fade !== 'sound') || pieces.length !== keep.length;
  if (!faded && !alone) return { lines: [`[0:a]asplit=${keep.length}${keep.map((_, k) => `[as${k}]`).join('')}`], joined: false };
  const lines = [`[0:a]asplit=${pieces.length}${pieces.map((_, j) => `[as${j}]`).join('')}`];
  pieces.forEach((p, j) => {
    const length = p.end - p.start;
    const fade = p.fade === 'out' ? `,afade=t=out:d=${ffNumber(Math.min(0.01, length))}` : p.fade === 'in' ? `,afade=t=in:d=${ffNumber(length)}` : '';
    lines.push(`[as${j}]atrim=${span(p, shift)},asetpts=PTS-STARTPTS${fade}[a${j}]`);
  });
  lines.push(`${pieces.map((_, j) => `[a${j}]`).join('')}concat=n=${pieces.length}:v=0:a=1[a]`);
  return { lines, joined: true };
}

export interface CutArgsOptions {
  input: string;
  output: string;
  ext: string;
  keep: readonly Range[];
  mutes?: readonly Range[];
  video: boolean;
  audio: boolean;
  encoder?: H264Encoder | null;
  copyVideo?: boolean;
  audioEncoders?: ReadonlySet<string>;
  audioFilter?: string;
  videoFilter?: readonly string[];
  speed?: number;
}

export const NOTHING_LEFT = translatable('Nothing would be left.');
export const NOTHING_TO_CHANGE = translatable('There is nothing to change: this file has no sound, and nothing is cut from its picture.');

export function cutFfmpegArgs(o: CutArgsOptions): string[] {
  const { keep, video, audio } = o;
  if (keep.length === 0) throw new Error(translate(NOTHING_LEFT));
  if (!video && !audio) throw new Error(translate("There's no video or audio to cut."));
  const speed = o.speed ?? 1;
  const speedChange = video && Math.abs(speed - 1) > 0.000001;
  const picture = o.videoFilter ?? [];
  const copy = video && !!o.copyVideo && !speedChange && picture.length === 0;
  const graphVideo = video && !copy;
  const ext = o.ext.toLowerCase();
  const mutes = o.mutes ?? [];
  const n = keep.length;

  const lines: string[] = [];
  if (graphVideo) {
    lines.push(`[0:v]split=${n}${keep.map((_, k) => `[vs${k}]`).join('')}`);
    keep.forEach((r, k) => lines.push(`[vs${k}]trim=${span(r)},setpts=PTS-STARTPTS[v${k}]`));
  }
  let muted = false;
  if (audio) {
    const a = audioLines(keep, mutes, 0, false);
    muted = a.joined;
    if (muted) lines.push(...a.lines);
    else {
      lines.push(a.lines[0]);
      keep.forEach((r, k) => lines.push(`[as${k}]atrim=${span(r)},asetpts=PTS-STARTPTS[a${k}]`));
    }
  }
  if (audio && muted) {
    if (graphVideo) lines.push(`${keep.map((_, k) => `[v${k}]`).join('')}concat=n=${n}:v=1:a=0[v]`);
  } else if (graphVideo || audio) {
    const inputs = keep.map((_, k) => `${graphVideo ? `[v${k}]` : ''}${audio ? `[a${k}]` : ''}`).join('');
    lines.push(`${inputs}concat=n=${n}:v=${graphVideo ? 1 : 0}:a=${audio ? 1 : 0}${graphVideo ? '[v]' : ''}${audio ? '[a]' : ''}`);
  }
  let v = '[v]';
  let a = '[a]';
  if (graphVideo && speedChange) {
    lines.push(`${v}setpts=PTS/${ffNumber(speed)}[vspeed]`);
    v = '[vspeed]';
  }
  if (graphVideo && picture.length > 0) {
    lines.push(`${v}${picture.join(',')}[vpicture]`);
    v = '[vpicture]';
  }
  if (audio && o.audioFilter) {
    lines.push(`${a}${o.audioFilter}[asound]`);
    a = '[asound]';
  }
  const encoder = o.encoder ?? null;
  if (graphVideo && encoder?.upload?.length) {
    lines.push(`${v}${encoder.upload.join(',')}[vgpu]`);
    v = '[vgpu]';
  }
  // A copied picture with no sound leaves the graph nothing to do.
  if (lines.length === 0) throw new Error(translate(NOTHING_TO_CHANGE));

  const out: string[] = [];
  if (video) {
    if (!(VIDEO_CUT_EXTENSIONS as readonly string[]).includes(ext) && ext !== 'webm') {
      throw new Error(translate("Video can't be cut into a .{extension} file here.", [ext]));
    }
    if (copy) out.push('-map', '0:v:0', '-c:v', 'copy');
    else {
      if (!encoder) throw new Error(translate("There's no video encoder to cut with."));
      out.push('-map', v, ...h264EncoderArgs(encoder), '-b:v', '8M');
    }
    if (audio) {
      let args: string[];
      if (ext === 'webm') {
        const webm = audioArgsFor('webm', o.audioEncoders);
        if (!webm) throw new Error(translate("There's no Opus encoder for WebM audio."));
        args = webm;
      } else args = ['-c:a', 'aac', '-b:a', '192k'];
      out.push('-map', a, ...withoutFormat(args));
    }
    if (ext !== 'webm' && ext !== 'mkv') out.push('-movflags', '+faststart');
  } else {
    const args = audioArgsFor(ext, o.audioEncoders);
    if (!args) throw new Error(translate("This copy of the app can't write .{extension} files.", [ext]));
    out.push('-map', a, ...args);
  }
  return [
    '-hide_banner',
    '-y',
    ...(graphVideo && encoder ? encoderInitArgs(encoder) : []),
    '-i',
    o.input,
    '-filter_complex',
    lines.join(';'),
    ...out,
    o.output,
  ];
}

const seekArgs = (seek: number | undefined) => (seek && seek > 0 ? ['-ss', ffNumber(seek)] : []);

/** The measuring pass of two-pass loudness: the sound chain over the kept parts, output discarded. */
export function measureArgs(o: { input: string; keep: readonly Range[]; audioFilter: string; seek?: number }): string[] {
  const shift = o.seek && o.seek > 0 ? o.seek : 0;
  const { lines } = audioLines(o.keep, [], shift, true);
  const graph = [...lines, `[a]${o.audioFilter || 'anull'}[asound]`].join(';');
  return ['-hide_banner', '-nostdin', ...seekArgs(o.seek), '-i', o.input, '-filter_complex', graph, '-map', '[asound]', '-f', 'null', '-'];
}

/** A piece of the live sound preview as raw 32-bit float samples. */
export function previewSoundArgs(o: {
  input: string;
  output: string;
  seek?: number;
  keep: readonly Range[];
  mutes?: readonly Range[];
  audioFilter: string;
  sampleRate: number;
  channels: number;
}): string[] {
  const shift = o.seek && o.seek > 0 ? o.seek : 0;
  const { lines } = audioLines(o.keep, o.mutes ?? [], shift, true);
  const graph = [...lines, `[a]${o.audioFilter || 'anull'}[asound]`].join(';');
  return [
    '-hide_banner',
    '-nostdin',
    '-y',
    ...seekArgs(o.seek),
    '-i',
    o.input,
    '-filter_complex',
    graph,
    '-map',
    '[asound]',
    '-ar',
    String(Math.round(o.sampleRate)),
    '-ac',
    String(o.channels),
    '-f',
    'f32le',
    o.output,
  ];
}
