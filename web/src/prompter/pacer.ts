// The pacer keeps the highlight moving smoothly between the positions the
// voice follower reports: it runs a little ahead at the reader's measured
// rate to make up for the recogniser's delay, never past an unheard stop
// word, and settles back on the last heard word after a pause.

import { isStopWord } from './reading';

export interface PacerOptions {
  /** Words the highlight may run past the last heard word. */
  lead: number;
  /** The recogniser's delay in milliseconds. */
  headStartMs: number;
  /** How long after the last heard word the highlight keeps moving. */
  coastMs: number;
  /** After how long it goes back to the last heard word; 0 = never. */
  settleMs: number;
}

export const pacerDefaults: Readonly<PacerOptions> = Object.freeze({ lead: 1, headStartMs: 700, coastMs: 1000, settleMs: 3000 });

/** The voice-follow timing settings and the values each accepts, in display order. */
export const followTimingChoices = {
  followLead: [0, 1, 2, 3],
  followHeadStartMs: [0, 200, 350, 500, 700, 900, 1200, 1500],
  followCoastMs: [500, 1000, 1500, 2000],
  followSettleMs: [2000, 3000, 5000, 10000, 0],
  followNextLineAt: [1, 0.9, 0.75, 0.5],
} as const;

/** The four settings the pacer reads, as the settings store holds them. */
export interface FollowTimingSettings {
  followLead: number;
  followHeadStartMs: number;
  followCoastMs: number;
  followSettleMs: number;
}

export function pacerOptionsFromSettings(s: FollowTimingSettings): PacerOptions {
  return { lead: s.followLead, headStartMs: s.followHeadStartMs, coastMs: s.followCoastMs, settleMs: s.followSettleMs };
}

const MAX_STEP = 8;
const SAMPLE_GAP_MS = 1500;
const SAMPLE_KEEP_MS = 5000;
const RATE_MIN_MS = 800;
const RATE_MIN_WORDS = 3;
const SLOWEST = 80 / 60000;
const FASTEST = 260 / 60000;
const BUDGET_MARGIN = 1e-9;

export interface RateSample {
  position: number;
  time: number;
}

export class Pacer {
  readonly weights: readonly number[];
  options: PacerOptions;
  heardPosition = -1;
  heardTime = 0;
  shownPosition = -1;
  rateSamples: RateSample[] = [];
  /** Weight units per millisecond; 0 = no rate known. */
  readingRate = 0;
  isPaused = true;

  constructor(weights: readonly number[], options: PacerOptions = pacerDefaults) {
    this.weights = weights;
    this.options = { ...options };
  }

  /** The follower moved to `position` at `time`; `jump` marks a move by hand. */
  heard(position: number, time: number, jump = false): void {
    const isJump = jump || position < this.heardPosition || position > this.heardPosition + MAX_STEP;
    const newest = this.rateSamples[this.rateSamples.length - 1];
    if (isJump || (newest && time - newest.time > SAMPLE_GAP_MS)) this.rateSamples = [];
    this.heardPosition = position;
    this.heardTime = time;
    this.shownPosition = isJump ? position : Math.max(this.shownPosition, position);
    this.isPaused = jump;
    if (!jump) {
      this.rateSamples.push({ position, time });
      while (this.rateSamples.length && time - this.rateSamples[0]!.time > SAMPLE_KEEP_MS) this.rateSamples.shift();
      this.updateRate();
    }
  }

  /** Stops running ahead until the next heard word. */
  paused(): void {
    this.isPaused = true;
  }

  private updateRate(): void {
    const first = this.rateSamples[0];
    const last = this.rateSamples[this.rateSamples.length - 1];
    if (!first || !last) return;
    const span = last.time - first.time;
    if (span < RATE_MIN_MS || Math.abs(last.position - first.position) < RATE_MIN_WORDS) return;
    const r = this.weightBetween(first.position, last.position) / span;
    this.readingRate = r < SLOWEST ? 0 : Math.min(r, FASTEST);
  }

  weightOf(k: number): number {
    return this.weights[k] ?? 1;
  }

  /** The summed weights of the words max(0, a) to b − 1. */
  weightBetween(a: number, b: number): number {
    let sum = 0;
    for (let k = Math.max(0, a); k < b; k++) sum += this.weightOf(k);
    return sum;
  }

  /** The furthest index the highlight may reach: the next stop word or the lead. */
  leadLimit(): number {
    const last = Math.min(this.heardPosition + this.options.lead, this.weights.length - 1);
    for (let k = Math.max(0, this.heardPosition); k < last; k++) {
      if (isStopWord(this.weightOf(k))) return k;
    }
    return last;
  }

  isSettled(now: number): boolean {
    return this.options.settleMs > 0 && now - this.heardTime >= this.options.settleMs;
  }

  coastPosition(now: number): number {
    if (this.isPaused || this.readingRate === 0 || this.heardPosition < 0) return this.heardPosition;
    const elapsed = Math.min(now - this.heardTime, this.options.coastMs);
    const budget = this.readingRate * (elapsed + this.options.headStartMs) + BUDGET_MARGIN;
    const limit = this.leadLimit();
    let p = this.heardPosition;
    let sum = 0;
    while (p < limit) {
      sum += this.weightOf(p);
      if (sum > budget) break;
      p++;
    }
    return p;
  }

  /** The word index to highlight now. */
  at(now: number): number {
    if (this.isSettled(now)) this.shownPosition = this.heardPosition;
    else this.shownPosition = Math.max(this.shownPosition, this.coastPosition(now));
    return this.shownPosition;
  }

  /** Milliseconds until `at` may give another index, or null when nothing changes before the next heard word. */
  nextChange(now: number): number | null {
    const shown = this.at(now);
    if (this.isSettled(now)) return null;
    const moments: number[] = [];
    if (shown > this.heardPosition && this.options.settleMs > 0) moments.push(this.heardTime + this.options.settleMs);
    if (!this.isPaused && this.readingRate > 0 && shown < this.leadLimit()) {
      const d = this.weightBetween(this.heardPosition, shown + 1) / this.readingRate - this.options.headStartMs;
      if (d <= this.options.coastMs) moments.push(this.heardTime + d);
    }
    if (!moments.length) return null;
    return Math.max(0, Math.min(...moments) - now);
  }
}
