// The voice follower: turns recognised words into a reading position in the
// script, moving only when the evidence survives misheard words, ad-libs,
// skipped and re-read lines.

import type { Mark, ScriptBlock } from './script';
import {
  type LanguageProfile,
  WHITE_SPACE_RUN,
  defaultProfile,
  endsSentence,
  looksLikeName,
  looseMatch,
  matchScore,
  normalizeWord,
  wordSpans,
} from './words';

export interface ScriptPiece {
  kind: 'word' | 'space';
  /** For word pieces: the word's index in `words`. */
  index?: number;
  text: string;
  /** The marks of the run the piece lies in; present only when there are some. */
  marks?: Mark[];
}

/** A block's fields other than its runs. */
export type BlockKind =
  | { type: 'paragraph' }
  | { type: 'heading'; level: 1 | 2 | 3 }
  | { type: 'bullet' }
  | { type: 'ordered'; n: number };

export interface ScriptModel {
  paragraphs: ScriptPiece[][];
  kinds: BlockKind[];
  words: string[];
  written: string[];
  names: Set<string>;
}

// ---------------------------------------------------------------------------
// Building the model

const WHITE_SPACE_GLOBAL = new RegExp(WHITE_SPACE_RUN.source, 'gu');

export function buildScript(blocks: readonly ScriptBlock[]): ScriptModel {
  const model: ScriptModel = { paragraphs: [], kinds: [], words: [], written: [], names: new Set() };
  // Scripts repeat their words; normalise each distinct span once.
  const normalCache = new Map<string, string>();
  const normal = (span: string): string => {
    let w = normalCache.get(span);
    if (w === undefined) {
      w = normalizeWord(span);
      normalCache.set(span, w);
    }
    return w;
  };

  for (const block of blocks) {
    const { runs, ...kind } = block;
    model.kinds.push(kind as BlockKind);
    const text = runs.map((r) => r.text).join('');
    const runEnds: number[] = [];
    let at = 0;
    for (const r of runs) runEnds.push((at += r.text.length));
    const pieces: ScriptPiece[] = [];
    let run = 0;

    // Emits one piece per formatting run that [a, b) overlaps.
    const emit = (a: number, b: number, index: number | undefined) => {
      while (a < b) {
        while (runEnds[run]! <= a) run++;
        const end = Math.min(b, runEnds[run]!);
        const piece: ScriptPiece =
          index === undefined ? { kind: 'space', text: text.slice(a, end) } : { kind: 'word', index, text: text.slice(a, end) };
        const marks = runs[run]!.marks;
        if (marks.length) piece.marks = [...marks];
        pieces.push(piece);
        a = end;
      }
    };

    let sentenceStart = true;
    const addToken = (start: number, end: number) => {
      const token = text.slice(start, end);
      for (const [a, b] of wordSpans(token)) {
        const span = a === 0 && b === token.length ? token : token.slice(a, b);
        const word = normal(span);
        if (!word) {
          emit(start + a, start + b, undefined);
          continue;
        }
        const index = model.words.length;
        model.words.push(word);
        model.written.push(span);
        emit(start + a, start + b, index);
        if (!sentenceStart && looksLikeName(span)) model.names.add(word);
        sentenceStart = endsSentence(span);
      }
    };

    let last = 0;
    WHITE_SPACE_GLOBAL.lastIndex = 0;
    for (let m = WHITE_SPACE_GLOBAL.exec(text); m; m = WHITE_SPACE_GLOBAL.exec(text)) {
      if (m.index > last) addToken(last, m.index);
      emit(m.index, m.index + m[0].length, undefined);
      last = m.index + m[0].length;
    }
    if (last < text.length) addToken(last, text.length);
    model.paragraphs.push(pieces);
  }
  return model;
}

export function buildScriptFromTexts(texts: readonly string[]): ScriptModel {
  return buildScript(texts.map((text) => ({ type: 'paragraph', runs: [{ text, marks: [] }] })));
}

// ---------------------------------------------------------------------------
// Following

const HEARD_TAKEN = 10;
const HEARD_WINDOW = 8;
const BEHIND = 16;
const AHEAD = 40;
const DISTANCE_PENALTY = 0.1;
const FAR_JUMP_WORDS = 5;

export class Follower {
  readonly words: readonly string[];
  readonly lang: LanguageProfile;
  readonly names: ReadonlySet<string>;
  /** Index of the last word read; −1 before the first. Callers may write it. */
  position = -1;

  readonly scriptWordSet: ReadonlySet<string>;
  readonly adjacentPairs: ReadonlySet<string>;
  readonly joinedPairs: ReadonlyMap<string, readonly [string, string]>;

  /** Each word's match key: two words score 2 against each other exactly when their keys are equal. */
  private readonly keys: string[];
  /** Match key → the script indexes that carry it, ascending. */
  private readonly places: Map<string, number[]>;
  private readonly isName: Uint8Array;

  // Alignment rows, reused between updates.
  private rowScore = new Float64Array(0);
  private rowFresh = new Int32Array(0);
  private rowFirst = new Int32Array(0);
  private curScore = new Float64Array(0);
  private curFresh = new Int32Array(0);
  private curFirst = new Int32Array(0);
  private cellScores = new Int8Array(0);

  constructor(words: readonly string[], profile: LanguageProfile = defaultProfile(), names: ReadonlySet<string> = new Set()) {
    this.words = words;
    this.lang = profile;
    this.names = names;
    const wordSet = new Set<string>();
    const adjacent = new Set<string>();
    const joined = new Map<string, readonly [string, string]>();
    const keys = new Array<string>(words.length);
    const places = new Map<string, number[]>();
    const isName = new Uint8Array(words.length);
    const sameSound = profile.sameSound;
    for (let k = 0; k < words.length; k++) {
      const w = words[k]!;
      wordSet.add(w);
      if (k > 0) {
        const prev = words[k - 1]!;
        adjacent.add(`${prev} ${w}`);
        joined.set(prev + w, [prev, w]);
      }
      const key = sameSound.get(w) ?? w;
      keys[k] = key;
      const list = places.get(key);
      if (list) list.push(k);
      else places.set(key, [k]);
      if (names.has(w)) isName[k] = 1;
    }
    this.scriptWordSet = wordSet;
    this.adjacentPairs = adjacent;
    this.joinedPairs = joined;
    this.keys = keys;
    this.places = places;
    this.isName = isName;
  }

  private scoreAt(heard: string, k: number): number {
    return matchScore(heard, this.words[k]!, this.lang, this.isName[k] === 1);
  }

  private matchKey(word: string): string {
    return this.lang.sameSound.get(word) ?? word;
  }

  /** Joins heard words that the script writes as one word, and splits the reverse. */
  mergeCompounds(heard: readonly string[]): string[] {
    const out: string[] = [];
    for (let i = 0; i < heard.length; i++) {
      const w = heard[i]!;
      const next = heard[i + 1];
      if (next !== undefined && this.scriptWordSet.has(w + next) && !this.adjacentPairs.has(`${w} ${next}`)) {
        out.push(w + next);
        i++;
        continue;
      }
      const pair = this.scriptWordSet.has(w) ? undefined : this.joinedPairs.get(w);
      if (pair) out.push(pair[0], pair[1]);
      else out.push(w);
    }
    return out;
  }

  /** Moves `position` by the heard words (oldest first); true when it changed. */
  update(heard: readonly string[]): boolean {
    const merged = this.mergeCompounds(heard.slice(-HEARD_TAKEN));
    const H = merged.length > HEARD_WINDOW ? merged.slice(-HEARD_WINDOW) : merged;
    const n = this.words.length;
    if (H.length === 0 || n === 0) return false;
    const lo = Math.max(0, this.position - BEHIND);
    const hi = Math.min(n, this.position + AHEAD + 1);
    let target: number | null = null;
    const candidate = this.alignWindow(H, lo, hi);
    if (candidate && this.acceptsCandidate(H, candidate)) target = candidate.end;
    else if (this.oneWordStep(H)) target = this.position + 1;
    else target = this.farJump(H, lo, hi);
    if (target === null || target === this.position) return false;
    this.position = target;
    return true;
  }

  private alignWindow(H: readonly string[], lo: number, hi: number): Candidate | null {
    const h = H.length;
    const W = hi - lo;
    if (W <= 0) return null;
    if (this.rowScore.length < W + 1) {
      const size = W + 1;
      this.rowScore = new Float64Array(size);
      this.rowFresh = new Int32Array(size);
      this.rowFirst = new Int32Array(size);
      this.curScore = new Float64Array(size);
      this.curFresh = new Int32Array(size);
      this.curFirst = new Int32Array(size);
    }
    if (this.cellScores.length < h * W) this.cellScores = new Int8Array(h * W);
    const scores = this.cellScores;
    // Heard words repeat within the window; score each distinct one once.
    for (let i = 0; i < h; i++) {
      const word = H[i]!;
      const same = H.indexOf(word);
      if (same < i) {
        scores.copyWithin(i * W, same * W, same * W + W);
        continue;
      }
      for (let j = 0; j < W; j++) scores[i * W + j] = this.scoreAt(word, lo + j);
    }

    let pScore = this.rowScore;
    let pFresh = this.rowFresh;
    let pFirst = this.rowFirst;
    let cScore = this.curScore;
    let cFresh = this.curFresh;
    let cFirst = this.curFirst;
    pScore.fill(0, 0, W + 1);
    pFresh.fill(0, 0, W + 1);
    pFirst.fill(-1, 0, W + 1);
    const position = this.position;
    for (let i = 0; i < h; i++) {
      cScore[0] = 0;
      cFresh[0] = 0;
      cFirst[0] = -1;
      const base = i * W;
      for (let j = 1; j <= W; j++) {
        const k = lo + j - 1;
        const s = scores[base + j - 1]!;
        // zero cell
        let best = 0;
        let fresh = 0;
        let first = -1;
        // diagonal
        const diag = pScore[j - 1]! + (s === 2 ? 2 : s === 1 ? 1 : -1);
        if (diag > best) {
          best = diag;
          if (s >= 1 && k > position) {
            fresh = pFresh[j - 1]! + 1;
            first = pFirst[j - 1] === -1 ? k : pFirst[j - 1]!;
          } else {
            fresh = pFresh[j - 1]!;
            first = pFirst[j - 1]!;
          }
        }
        // skipped heard word
        const up = pScore[j]! - 1;
        if (up > best) {
          best = up;
          fresh = pFresh[j]!;
          first = pFirst[j]!;
        }
        // skipped script word
        const left = cScore[j - 1]! - 1;
        if (left > best) {
          best = left;
          fresh = cFresh[j - 1]!;
          first = cFirst[j - 1]!;
        }
        cScore[j] = best;
        cFresh[j] = fresh;
        cFirst[j] = first;
      }
      [pScore, cScore] = [cScore, pScore];
      [pFresh, cFresh] = [cFresh, pFresh];
      [pFirst, cFirst] = [cFirst, pFirst];
    }

    let found: Candidate | null = null;
    let bestAdjusted = -Infinity;
    const lastRow = (h - 1) * W;
    for (let j = 1; j <= W; j++) {
      const k = lo + j - 1;
      if (scores[lastRow + j - 1]! < 1 || pScore[j]! <= 0) continue;
      const adjusted = pScore[j]! - DISTANCE_PENALTY * Math.abs(k - (position + 1));
      if (adjusted > bestAdjusted) {
        bestAdjusted = adjusted;
        found = { score: pScore[j]!, fresh: pFresh[j]!, firstFresh: pFirst[j]!, end: k };
      }
    }
    return found;
  }

  private acceptsCandidate(H: readonly string[], c: Candidate): boolean {
    const step = c.end - this.position;
    if (step === 0) return false;
    if (step < 0) return this.backwardAllowed(H, c.end);
    if (c.fresh < 1) return false;
    if (step <= 2) return true;
    const gap = c.firstFresh - this.position - 1;
    const span = c.end - c.firstFresh + 1;
    if (gap <= 1 && c.fresh >= 2 && 2 * c.fresh > span) return true;
    return this.exactRunEndsAt(H, c.end, step > 4 ? 3 : 2);
  }

  private backwardAllowed(H: readonly string[], end: number): boolean {
    const h = H.length;
    let n = 0;
    for (let i = h - 1, k = end; i >= 0 && k >= 0; i--, k--) {
      if (this.scoreAt(H[i]!, k) !== 2) break;
      n++;
    }
    if (n < 3 || n === h) return false;
    const bridge = H[h - 1 - n]!;
    const from = Math.max(0, this.position - 2);
    const to = Math.min(this.words.length, this.position + 5);
    for (let k = from; k < to; k++) if (this.scoreAt(bridge, k) >= 1) return true;
    return false;
  }

  private oneWordStep(H: readonly string[]): boolean {
    const next = this.position + 1;
    if (next < 0 || next >= this.words.length) return false;
    const lastHeard = H[H.length - 1]!;
    if (!looseMatch(lastHeard, this.words[next]!, this.lang, this.isName[next] === 1)) return false;
    return this.exactRunEndsAt(H.slice(0, -1), this.position, 2);
  }

  private exactRunEndsAt(H: readonly string[], e: number, k: number): boolean {
    const h = H.length;
    if (h < k || e + 1 < k) return false;
    for (let r = 1; r <= k; r++) {
      if (this.keys[e + 1 - r] !== this.matchKey(H[h - r]!)) return false;
    }
    return true;
  }

  /**
   * The one place in the whole script where the last five heard words stand
   * exactly, when it lies outside the search window. Looked up through the
   * positions of the rarest of the five words instead of a walk over the script.
   */
  private farJump(H: readonly string[], lo: number, hi: number): number | null {
    const h = H.length;
    if (h < FAR_JUMP_WORDS) return null;
    let rarest: number[] | undefined;
    let offset = 0; // how far before the run's end the rarest word stands
    for (let r = 0; r < FAR_JUMP_WORDS; r++) {
      const list = this.places.get(this.matchKey(H[h - 1 - r]!));
      if (!list) return null;
      if (!rarest || list.length < rarest.length) {
        rarest = list;
        offset = r;
      }
    }
    let noted: number | null = null;
    for (const p of rarest!) {
      const e = p + offset;
      if (e < FAR_JUMP_WORDS - 1 || e >= this.words.length) continue;
      if (!this.exactRunEndsAt(H, e, FAR_JUMP_WORDS)) continue;
      if ((lo <= e && e < hi) || noted !== null) return null;
      noted = e;
    }
    return noted;
  }
}

interface Candidate {
  score: number;
  fresh: number;
  firstFresh: number;
  end: number;
}

// ---------------------------------------------------------------------------
// Recogniser hints

const HINT_WORDS = 60;
const STRIP_ENDS = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

/** Phrases for the recogniser: the distinct words among the next 60, names first. */
export function recogniserHints(model: ScriptModel, position: number): { phrases: string[] } {
  const start = Math.min(position + 1, model.words.length);
  const end = Math.min(start + HINT_WORDS, model.words.length);
  const seen = new Set<string>();
  const names: string[] = [];
  const others: string[] = [];
  for (let k = Math.max(0, start); k < end; k++) {
    const word = model.words[k]!;
    if (seen.has(word)) continue;
    seen.add(word);
    const phrase = model.written[k]!.replace(STRIP_ENDS, '');
    (model.names.has(word) ? names : others).push(phrase);
  }
  return { phrases: [...names, ...others].filter((p) => p.length > 0) };
}
