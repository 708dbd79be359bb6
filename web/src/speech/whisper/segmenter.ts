// Which stretch of the microphone to recognise at each pass of a live session: the background
// level is followed, speech starts above twice that level, half a second before it is kept,
// the utterance ends after 0.7 s of quiet and is cut at a quiet moment past 6 s. The same rules
// as the native engine's; levels here are in double precision, and a frame whose level is not
// a number is never the quietest.

export const SAMPLE_RATE = 16_000;
const LEVEL_BLOCK = 1_600;
const INITIAL_FLOOR = 0.005;
const LOWEST_FLOOR = 0.0001;
const PRE_ROLL = 8_000;
const SHORTEST_SECONDS = 0.5;
const END_FRAMES = 7;
const LONG_SECONDS = 6.0;
const CUT_SPAN = 24_000;
const CUT_FRAME = 800;
const CUT_HOP = 400;
const SHORTEST_AT_STOP = 4_000;

export type Recognize = (samples: Float32Array) => Promise<string>;

export interface SegmentSink {
  partial(text: string): void;
  final(text: string): void;
}

export function level(samples: Float32Array, from = 0, to = samples.length): number {
  if (to <= from) return 0;
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (to - from));
}

export class Segmenter {
  private samples = new Float32Array(0);
  private lastText = '';
  noiseFloor = INITIAL_FLOOR;
  speaking = false;

  /** Samples held now (the pre-roll, or the utterance so far). */
  get held(): number {
    return this.samples.length;
  }

  private threshold(): number {
    return Math.max(2 * this.noiseFloor, 0.002);
  }

  /** One pass: the samples that arrived since the last one. A failed recognition rejects. */
  async tick(incoming: Float32Array, recognize: Recognize, sink: SegmentSink): Promise<void> {
    for (let at = 0; at < incoming.length; at += LEVEL_BLOCK) {
      const l = level(incoming, at, Math.min(incoming.length, at + LEVEL_BLOCK));
      if (this.noiseFloor > l) this.noiseFloor = Math.max(l, LOWEST_FLOOR);
      else this.noiseFloor = this.noiseFloor * 0.995 + l * 0.005;
      if (l > this.threshold()) this.speaking = true;
    }
    this.append(incoming);
    const held = this.samples.length;
    if (!this.speaking) {
      if (held > PRE_ROLL) this.samples = this.samples.slice(held - PRE_ROLL);
      return;
    }
    const seconds = held / SAMPLE_RATE;
    if (seconds < SHORTEST_SECONDS) return;
    if (this.ended()) return this.recognizeAll(true, recognize, sink);
    if (seconds > LONG_SECONDS) return this.cut(recognize, sink);
    return this.recognizeAll(false, recognize, sink);
  }

  /** At the stop: the last utterance's final, if any. */
  async flush(recognize: Recognize, sink: SegmentSink): Promise<void> {
    if (this.speaking && this.samples.length > SHORTEST_AT_STOP) {
      const text = await recognize(this.samples);
      if (text !== '') this.lastText = text;
    }
    this.endUtterance(sink);
  }

  private append(incoming: Float32Array): void {
    if (incoming.length === 0) return;
    const joined = new Float32Array(this.samples.length + incoming.length);
    joined.set(this.samples);
    joined.set(incoming, this.samples.length);
    this.samples = joined;
  }

  private ended(): boolean {
    const held = this.samples.length;
    const span = END_FRAMES * LEVEL_BLOCK;
    if (held <= span) return false;
    for (let f = 0; f < END_FRAMES; f++) {
      const start = held - span + f * LEVEL_BLOCK;
      if (level(this.samples, start, start + LEVEL_BLOCK) > this.threshold()) return false;
    }
    return true;
  }

  private async recognizeAll(ended: boolean, recognize: Recognize, sink: SegmentSink): Promise<void> {
    const text = await recognize(this.samples);
    if (text !== '' && text !== this.lastText) {
      this.lastText = text;
      sink.partial(text);
    }
    if (ended) this.endUtterance(sink);
  }

  private endUtterance(sink: SegmentSink): void {
    const text = this.lastText;
    this.lastText = '';
    if (text !== '') sink.final(text);
    this.samples = new Float32Array(0);
    this.speaking = false;
  }

  private async cut(recognize: Recognize, sink: SegmentSink): Promise<void> {
    const held = this.samples.length;
    const search = held > CUT_SPAN ? held - CUT_SPAN : 0;
    let best = -1;
    let bestLevel = Infinity;
    for (let start = search; start + CUT_FRAME < held; start += CUT_HOP) {
      const l = level(this.samples, start, start + CUT_FRAME);
      if (Number.isNaN(l)) continue;
      if (best < 0 || l < bestLevel || (Object.is(l, -0) && Object.is(bestLevel, 0))) {
        best = start;
        bestLevel = l;
      }
    }
    const c = best >= 0 ? best + CUT_FRAME / 2 : held;
    const text = await recognize(this.samples.subarray(0, c));
    if (text !== '') sink.final(text);
    this.samples = this.samples.slice(c);
    this.lastText = '';
  }
}
