// The live sound preview's player: pieces of the changed sound, rendered ahead of the playhead
// by FFmpeg (`renderPreviewPiece`), are scheduled on the page's audio output in step with the
// video, cross-faded, and rescheduled when the two drift apart. The video's own sound is muted
// while the preview is heard.
import { translate } from '../../core/i18n';
import { diskPath } from '../../library/backend';
import { probeStreams } from '../cutting/probe';
import type { Range } from '../cutting/ranges';
import { appTarget } from '../../shell/platform';
import { DriftWatch, fileRangesOf, measurePreviewLoudness, nextPiece, PreviewLoudness, renderPreviewPiece, type Measured, type PreviewSource } from './preview';
import { rnnoiseFolder } from './rnnoise';
import { soundChanged, type SoundSettings } from './sound';

/** Whether the settings change what is heard beyond the speed, which the player's rate gives. */
export const heardChange = (s: SoundSettings): boolean => soundChanged({ ...s, speed: 1 });

/** What the preview renders from, or null for a file without sound. */
export async function previewSourceFor(path: string, keep: readonly Range[], sound: SoundSettings): Promise<PreviewSource | null> {
  const streams = await probeStreams(await diskPath(path));
  if (!streams.audio) return null;
  const rnnoise = sound.noise !== 'off' ? await rnnoiseFolder().catch(() => null) : null;
  return { path, keep, sound: { ...sound }, measured: null, rnnoise, hasAudio: true, sampleRate: streams.sampleRate || 48000, channels: streams.channels };
}

/** Schedules no closer than this to the audio clock's present. */
export const LEAD = 0.03;
export const CROSS_FADE = 0.04;
export const FADE_IN = 0.005;
export const KEEP_BEHIND = 20;
export const KEEP_AHEAD = 50;

/** Kept-timeline time of file time `t` (a time inside a cut counts as the cut's end). */
export function keptTimeOf(keep: readonly Range[], t: number): number {
  let offset = 0;
  for (const k of keep) {
    if (t < k.start) return offset;
    if (t <= k.end) return offset + (t - k.start);
    offset += k.end - k.start;
  }
  return offset;
}

/** When (audio-clock seconds) a piece starting at kept time `start` plays, and from which offset into it. */
export function pieceTiming(start: number, keptPlayhead: number, speed: number, now: number): { at: number; offset: number } {
  const ahead = (start - keptPlayhead) / speed;
  if (ahead >= LEAD) return { at: now + ahead, offset: 0 };
  // Already due: start what is left of it a little ahead, skipping what went by.
  return { at: now + LEAD, offset: Math.max(0, keptPlayhead - start + LEAD * speed) };
}

/** Whether a rendered piece is worth keeping for a playhead at kept time `t`. */
export const pieceKept = (piece: Range, t: number): boolean => piece.end >= t - KEEP_BEHIND && piece.start <= t + KEEP_AHEAD;

export const previewFailedText = (error: string): string =>
  translate("Couldn't play the changes ({error}), so you'll hear the sound as recorded.", [error]);

interface Piece {
  range: Range;
  buffer: AudioBuffer;
  node: AudioBufferSourceNode | null;
  /** The loudness measurement it was rendered with. */
  by: Measured;
  /** Its gain node while scheduled, which the whole file's loudness may still change. */
  level: GainNode | null;
}

/** The time constant of gain changes, short enough to follow and long enough not to click. */
const GAIN_RAMP = 0.015;

export class LiveSoundPlayer {
  private ctx: AudioContext | null = null;
  private pieces: Piece[] = [];
  private rendering: AbortController | null = null;
  private frame = 0;
  private drift = new DriftWatch();
  private anchor: { ctx: number; kept: number } | null = null;
  private stopped = false;
  private loudness: PreviewLoudness | null = null;
  private measuring: AbortController | null = null;
  /** How many pieces have been scheduled; for the page's status and tests. */
  scheduled = 0;

  constructor(
    private player: HTMLMediaElement,
    private source: PreviewSource,
    private onfail: (message: string) => void,
    private onscheduled: (count: number) => void = () => {},
  ) {}

  private get speed(): number {
    return this.source.sound.speed || 1;
  }

  private keptNow(): number {
    return keptTimeOf(this.source.keep, this.player.currentTime);
  }

  private keptLength(): number {
    return this.source.keep.reduce((n, k) => n + (k.end - k.start), 0);
  }

  start(): void {
    this.ctx ??= new AudioContext({ sampleRate: this.source.sampleRate });
    void this.ctx.resume();
    this.player.muted = true;
    this.player.dataset.previewMuted = '';
    cancelAnimationFrame(this.frame);
    if (this.source.sound.loudness && !this.loudness) this.measureLoudness();
    this.reschedule();
    this.frame = requestAnimationFrame(() => this.tick());
  }

  /** A quick measurement for the first pieces; the whole file in the background, except on iOS. */
  private measureLoudness(): void {
    const loudness = new PreviewLoudness((from, to, signal) => measurePreviewLoudness(this.source, from, to, signal));
    this.loudness = loudness;
    if (appTarget() === 'ios') return;
    const control = new AbortController();
    this.measuring = control;
    loudness
      .measureFull(control.signal)
      .then(() => {
        if (!control.signal.aborted) this.wholeFileMeasured(loudness);
      })
      // The quick measurement then stays: the pieces are near enough to be heard.
      .catch(() => {});
  }

  private wholeFileMeasured(loudness: PreviewLoudness): void {
    const now = this.ctx?.currentTime ?? 0;
    this.pieces = this.pieces.filter((p) => {
      const gain = loudness.gainOf(p.by);
      if (gain === null) {
        p.node?.stop();
        return false;
      }
      p.level?.gain.setTargetAtTime(gain, now, GAIN_RAMP);
      return true;
    });
    // What was thrown away is rendered again by the next frames' pump.
  }

  /** Stops every piece and gives the video its own sound back. */
  stop(): void {
    this.stopped = true;
    cancelAnimationFrame(this.frame);
    this.rendering?.abort();
    this.rendering = null;
    this.measuring?.abort();
    this.measuring = null;
    for (const p of this.pieces) p.node?.stop();
    this.pieces = [];
    if (this.player.dataset.previewMuted !== undefined) {
      this.player.muted = false;
      delete this.player.dataset.previewMuted;
    }
    void this.ctx?.close().catch(() => {});
    this.ctx = null;
  }

  private tick(): void {
    if (this.stopped || !this.ctx) return;
    // Play and pause start and stop the scheduled pieces; a seek shows up as drift.
    if (this.player.paused === !!this.anchor) this.reschedule();
    else if (this.anchor) {
      const audio = this.anchor.kept + (this.ctx.currentTime - this.anchor.ctx) * this.speed;
      if (this.drift.check(audio, this.keptNow()) === 'reschedule') this.reschedule();
    }
    this.pump();
    this.frame = requestAnimationFrame(() => this.tick());
  }

  /** Stops what is scheduled and schedules every kept piece again from the playhead. */
  reschedule(): void {
    if (!this.ctx) return;
    for (const p of this.pieces) {
      p.node?.stop();
      p.node = null;
      p.level = null;
    }
    if (this.player.paused) {
      this.anchor = null;
      return;
    }
    this.anchor = { ctx: this.ctx.currentTime, kept: this.keptNow() };
    for (const p of this.pieces) this.schedule(p);
  }

  private schedule(p: Piece): void {
    const ctx = this.ctx;
    if (!ctx || !this.anchor || p.node) return;
    const at = this.anchor.kept + (ctx.currentTime - this.anchor.ctx) * this.speed;
    if (p.range.end <= at) return;
    const { at: when, offset } = pieceTiming(p.range.start, at, this.speed, ctx.currentTime);
    const node = ctx.createBufferSource();
    node.buffer = p.buffer;
    node.playbackRate.value = this.speed;
    const gain = ctx.createGain();
    const neighbour = this.pieces.some((o) => o !== p && Math.abs(o.range.end - p.range.start) < 0.001);
    const fade = neighbour && offset === 0 ? CROSS_FADE / this.speed : FADE_IN;
    gain.gain.setValueAtTime(0, when);
    gain.gain.linearRampToValueAtTime(1, when + fade);
    const level = ctx.createGain();
    level.gain.value = this.loudness?.gainOf(p.by) ?? 1;
    node.connect(gain).connect(level).connect(ctx.destination);
    node.start(when, offset);
    p.node = node;
    p.level = level;
    this.onscheduled(++this.scheduled);
  }

  private pump(): void {
    if (this.rendering || this.stopped) return;
    const t = this.keptNow();
    this.pieces = this.pieces.filter((p) => {
      const keep = pieceKept(p.range, t);
      if (!keep) p.node?.stop();
      return keep;
    });
    const next = nextPiece(
      this.pieces.map((p) => p.range),
      t,
      this.keptLength(),
      !this.player.paused,
    );
    if (!next || fileRangesOf(this.source.keep, next.start, next.end).length === 0) return;
    const control = new AbortController();
    this.rendering = control;
    this.renderPiece(next, control.signal)
      .then(({ samples, by }) => {
        if (control.signal.aborted || !this.ctx) return;
        // Made with a quick measurement the whole file's has since overruled.
        if (this.loudness?.gainOf(by) === null) return;
        const channels = this.source.channels;
        const frames = Math.floor(samples.length / channels);
        const buffer = this.ctx.createBuffer(channels, Math.max(1, frames), this.source.sampleRate);
        for (let c = 0; c < channels; c++) {
          const data = buffer.getChannelData(c);
          for (let i = 0; i < frames; i++) data[i] = samples[i * channels + c];
        }
        const piece: Piece = { range: next, buffer, node: null, by, level: null };
        this.pieces.push(piece);
        if (!this.player.paused) {
          if (!this.anchor) this.reschedule();
          else this.schedule(piece);
        }
      })
      .catch((e) => {
        if (control.signal.aborted) return;
        this.stop();
        this.onfail(previewFailedText(e instanceof Error ? e.message : String(e)));
      })
      .finally(() => {
        if (this.rendering === control) this.rendering = null;
      });
  }

  private async renderPiece(piece: Range, signal: AbortSignal): Promise<{ samples: Float32Array; by: Measured }> {
    if (!this.loudness) return { samples: await renderPreviewPiece(this.source, piece, signal), by: null };
    const { measured, by } = await this.loudness.forPiece(piece.start, signal);
    return { samples: await renderPreviewPiece({ ...this.source, measured }, piece, signal), by };
  }
}
