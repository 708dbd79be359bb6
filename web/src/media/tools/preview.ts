// The live sound preview: the kept timeline is rendered ahead of the playhead in pieces of
// 2 to 20 s by FFmpeg, as raw float samples, and played in step with the video. Piece files
// go to the cache folder, never beside the media, so a crash leaves nothing in the library.
import { translate } from '../../core/i18n';
import { diskPath, library, type LibraryBackend } from '../../library/backend';
import { baseName } from '../../library/paths';
import { invoke } from '../../host';
import { hostFs } from '../../library/hostFs';
import { runFfmpegSidecar } from '../ffmpeg';
import { measureArgs, previewSoundArgs } from '../cutting/args';
import { lastLine } from '../cutting/probe';
import type { Range } from '../cutting/ranges';
import { LOUDNESS_TARGET, parseLoudnorm, soundFilterChain, validMeasurement, type MeasuredLoudness, type SoundSettings } from './sound';

export const PIECE_MIN = 2;
export const PIECE_MAX = 20;
export const AHEAD_PLAYING = 30;
export const AHEAD_PAUSED = 2;
export const WARM_UP = 1;
export const SEEK_LEAD = 0.5;
/** Kept seconds the quick loudness measurement covers from the first piece. */
export const QUICK_MEASURE = 10;

/**
 * The next piece to render, in kept-timeline seconds, or null when enough is covered ahead of
 * the playhead. `rendered` are the pieces already there.
 */
export function nextPiece(rendered: readonly Range[], playhead: number, keptLength: number, playing: boolean): Range | null {
  const sorted = [...rendered].sort((a, b) => a.start - b.start);
  let start = playhead;
  for (const r of sorted) if (r.start <= start && r.end > start) start = r.end;
  if (start - playhead >= (playing ? AHEAD_PLAYING : AHEAD_PAUSED) || start >= keptLength) return null;
  const length = Math.min(PIECE_MAX, Math.max(PIECE_MIN, start - playhead));
  let end = Math.min(start + length, keptLength);
  for (const r of sorted) if (r.start > start && r.start < end) end = r.start;
  return { start, end };
}

/** The parts of the file that make up kept-timeline time [a, b]. */
export function fileRangesOf(keep: readonly Range[], a: number, b: number): Range[] {
  const out: Range[] = [];
  let offset = 0;
  for (const k of keep) {
    const len = k.end - k.start;
    const s = Math.max(a, offset);
    const e = Math.min(b, offset + len);
    if (e > s) out.push({ start: k.start + (s - offset), end: k.start + (e - offset) });
    offset += len;
  }
  return out;
}

/** The gain that brings a piece rendered with the quick measurement to the full one. */
export function loudnessFix(quick: MeasuredLoudness, full: MeasuredLoudness): number | null {
  const gain = (m: MeasuredLoudness) => LOUDNESS_TARGET.i - m.i;
  // FFmpeg's loudnorm takes a measured range of 0 as not given and evens out dynamically.
  const fits = (m: MeasuredLoudness) => m.tp + gain(m) <= LOUDNESS_TARGET.tp && m.lra > 0 && m.lra <= LOUDNESS_TARGET.lra;
  if (!fits(full) || !fits(quick)) return null;
  return 10 ** ((gain(full) - gain(quick)) / 20);
}

/**
 * What pieces rendered with the quick measurement need once the whole file's is known: a gain,
 * or to be rendered again. With neither measurement usable neither has a loudness filter.
 */
export function quickPiecesFix(quick: MeasuredLoudness | null, full: MeasuredLoudness | null): number | 'render-again' {
  const q = validMeasurement(quick);
  const f = validMeasurement(full);
  if (!q && !f) return 1;
  if (!q || !f) return 'render-again';
  return loudnessFix(quick, full) ?? 'render-again';
}

export type Measured = 'quick' | 'full' | null;

type Measure = (from: number, to: number | null, signal?: AbortSignal) => Promise<MeasuredLoudness | null>;

/**
 * The preview's loudness: the first pieces are rendered with a quick measurement of the 10 s
 * from the first piece, while the whole kept timeline is measured in the background; pieces
 * made with the quick one are then brought to the whole one by a gain, or rendered again.
 */
export class PreviewLoudness {
  private quick: Promise<MeasuredLoudness | null> | null = null;
  private full: MeasuredLoudness | null | undefined = undefined;
  private fix: number | 'render-again' = 1;

  constructor(private measure: Measure) {}

  /** The measurement to render a piece starting at kept time `start` with, and which it was. */
  async forPiece(start: number, signal?: AbortSignal): Promise<{ measured: MeasuredLoudness | null; by: Measured }> {
    if (this.full !== undefined) return { measured: this.full, by: 'full' };
    this.quick ??= this.measure(start, start + QUICK_MEASURE, signal);
    // A failed or cancelled quick measurement is asked for again by the next piece.
    const measured = await this.quick.catch((e) => {
      this.quick = null;
      throw e;
    });
    return this.full !== undefined ? { measured: this.full, by: 'full' } : { measured, by: 'quick' };
  }

  /** Measures the whole kept timeline; answers what pieces made with the quick one need. */
  async measureFull(signal?: AbortSignal): Promise<number | 'render-again'> {
    const full = await this.measure(0, null, signal);
    const quick = this.quick ? await this.quick.catch(() => null) : undefined;
    this.full = full;
    this.fix = quick === undefined ? 1 : quickPiecesFix(quick, full);
    return this.fix;
  }

  /** The gain a piece made with `by` plays at, or null when it must be rendered again. */
  gainOf(by: Measured): number | null {
    if (by !== 'quick' || this.full === undefined) return 1;
    return this.fix === 'render-again' ? null : this.fix;
  }
}

/** Measures the loudness of kept time [from, to] (to the end when `to` is null) with the sound chain. */
export async function measurePreviewLoudness(src: PreviewSource, from: number, to: number | null, signal?: AbortSignal): Promise<MeasuredLoudness | null> {
  const ranges = to === null ? fileRangesOf(src.keep, from, Infinity) : fileRangesOf(src.keep, from, to);
  if (ranges.length === 0) return null;
  const seek = Math.max(0, ranges[0].start - SEEK_LEAD);
  const chain = soundFilterChain(src.sound, src.sampleRate, 'measure', src.rnnoise !== null);
  const input = await diskPath(src.path, src.lib ?? library());
  const run = await runFfmpegSidecar(measureArgs({ input, keep: ranges, audioFilter: chain, seek }), { signal, cwd: src.rnnoise ?? undefined, foreground: true });
  if (run.code !== 0) throw new Error(lastLine(run.stderr) || translate("FFmpeg couldn't measure its sound."));
  return parseLoudnorm(run.stderr);
}

export type DriftAction = 'none' | 'reschedule';

/** Follows the audio against the video frame by frame; answers when to reschedule. */
export class DriftWatch {
  private late = 0;
  check(audioTime: number, videoTime: number): DriftAction {
    const off = Math.abs(audioTime - videoTime);
    if (off > 1) {
      this.late = 0;
      return 'reschedule';
    }
    this.late = off > 0.12 ? this.late + 1 : 0;
    if (this.late >= 8) {
      this.late = 0;
      return 'reschedule';
    }
    return 'none';
  }
}

export const previewHooks = {
  cacheFolder: (): Promise<string> => invoke<string>('plugin:path|resolve_directory', { directory: 'appCache', path: 'sound-preview' }),
  readFile: (path: string): Promise<Uint8Array> => hostFs().readFile(path),
  remove: (path: string): Promise<void> => hostFs().remove(path, false),
  mkdir: (path: string): Promise<void> => hostFs().mkdir(path, true),
};

let pieceNumber = 0;

export interface PreviewSource {
  path: string;
  keep: readonly Range[];
  sound: SoundSettings;
  measured: MeasuredLoudness | null;
  rnnoise: string | null;
  hasAudio: boolean;
  sampleRate: number;
  channels: 1 | 2;
  lib?: LibraryBackend;
}

/** Interleaved samples of a piece of the kept timeline with the sound changes. */
export async function renderPreviewPiece(src: PreviewSource, piece: Range, signal?: AbortSignal): Promise<Float32Array> {
  if (!src.hasAudio) throw new Error(translate('This file has no sound.'));
  const warmFrom = Math.max(0, piece.start - WARM_UP);
  const ranges = fileRangesOf(src.keep, warmFrom, piece.end);
  if (ranges.length === 0) throw new Error(translate('Nothing is left to hear.'));
  const seek = Math.max(0, ranges[0].start - SEEK_LEAD);
  const folder = await previewHooks.cacheFolder();
  await previewHooks.mkdir(folder);
  const file = `${folder}/${baseName(src.path)}.live${++pieceNumber}.finalizing.f32`;
  const chain = soundFilterChain(src.sound, src.sampleRate, src.sound.loudness ? src.measured : null, src.rnnoise !== null, src.channels);
  const args = previewSoundArgs({
    input: await diskPath(src.path, src.lib ?? library()),
    output: file,
    seek,
    keep: ranges,
    audioFilter: chain,
    sampleRate: src.sampleRate,
    channels: src.channels,
  });
  try {
    const run = await runFfmpegSidecar(args, { signal, cwd: src.rnnoise ?? undefined, foreground: true });
    if (run.code !== 0) throw new Error(lastLine(run.stderr) || translate("FFmpeg couldn't change the sound."));
    const bytes = await previewHooks.readFile(file);
    const all = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + (bytes.byteLength - (bytes.byteLength % 4))));
    const drop = Math.round((piece.start - warmFrom) * src.sampleRate) * src.channels;
    const samples = all.subarray(Math.min(drop, all.length));
    if (samples.length === 0) throw new Error(translate('FFmpeg made no sound.'));
    return samples;
  } finally {
    await previewHooks.remove(file).catch(() => {});
  }
}

/** Clears piece files a crash left in the cache folder; run once at start. */
export async function sweepPreviewPieces(list: (folder: string) => Promise<string[]>): Promise<number> {
  const folder = await previewHooks.cacheFolder().catch(() => null);
  if (!folder) return 0;
  let removed = 0;
  for (const name of await list(folder).catch(() => [] as string[])) {
    if (/\.live\d+\.finalizing\.f32$/.test(name)) {
      await previewHooks.remove(`${folder}/${name}`).catch(() => {});
      removed++;
    }
  }
  return removed;
}
