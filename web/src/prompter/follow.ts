// The voice follower: turns recognised words into a reading position in the
// script, moving only when the evidence survives misheard words, ad-libs,
// skipped and re-read lines.

import type { Mark, ScriptBlock } from './script';
import {
  type LanguageProfile,
  defaultProfile,
  endsSentence,
  isSingleSpan,
  looksLikeName,
  looseMatch,
  matchScore,
  normalizeWord,
  scanTokens,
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
    const addSpan = (span: string, a: number, b: number) => {
      const word = normal(span);
      if (!word) {
        emit(a, b, undefined);
        return;
      }
      const index = model.words.length;
      model.words.push(word);
      model.written.push(span);
      emit(a, b, index);
      if (!sentenceStart && looksLikeName(span)) model.names.add(word);
      sentenceStart = endsSentence(span);
    };
    const addToken = (start: number, end: number) => {
      const token = text.slice(start, end);
      if (isSingleSpan(token)) addSpan(token, start, end);
      else for (const [a, b] of wordSpans(token)) addSpan(token.slice(a, b), start + a, start + b);
    };

    scanTokens(text, addToken, (a, b) => emit(a, b, undefined));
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

/**
 * Neighbouring script words, looked up by the two words. Each pair of word
 * ids and the place of its second word are packed into one number and kept
 * in a sorted typed array: far cheaper to build for 100,000 words than a
 * hash of joined strings, and a lookup is a binary search.
 */
export class WordPairs {
  private readonly size: number;
  private readonly count: number;
  /** (first id × size + second id) × count + place of the second word, ascending. */
  private readonly packed: Float64Array | null = null;
  /** Fallback when the packed numbers would lose precision (huge vocabularies). */
  private readonly map: Map<number, number> | null = null;

  constructor(
    private readonly ids: ReadonlyMap<string, number>,
    words: readonly string[],
  ) {
    this.size = ids.size;
    this.count = Math.max(1, words.length);
    const wordIds = new Int32Array(words.length);
    for (let k = 0; k < words.length; k++) wordIds[k] = ids.get(words[k]!)!;
    if (this.size * this.size * this.count < Number.MAX_SAFE_INTEGER) {
      const packed = new Float64Array(Math.max(0, words.length - 1));
      for (let k = 1; k < words.length; k++) packed[k - 1] = (wordIds[k - 1]! * this.size + wordIds[k]!) * this.count + k;
      this.packed = packed.sort();
    } else {
      const map = new Map<number, number>();
      for (let k = 1; k < words.length; k++) map.set(wordIds[k - 1]! * this.size + wordIds[k]!, k);
      this.map = map;
    }
  }

  /** The place of the second word where the pair stands last in the script, or −1. */
  private lastPlace(a: string, b: string): number {
    const ia = this.ids.get(a);
    const ib = this.ids.get(b);
    if (ia === undefined || ib === undefined) return -1;
    const key = ia * this.size + ib;
    if (this.map) return this.map.get(key) ?? -1;
    const packed = this.packed!;
    // The last element below the next key's range.
    const limit = (key + 1) * this.count;
    let lo = 0;
    let hi = packed.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (packed[mid]! < limit) lo = mid + 1;
      else hi = mid;
    }
    if (lo === 0) return -1;
    const v = packed[lo - 1]!;
    return v >= key * this.count ? v - key * this.count : -1;
  }

  /** Whether `a` and `b` stand next to each other somewhere in the script. */
  has(a: string, b: string): boolean {
    return this.lastPlace(a, b) >= 0;
  }

  /**
   * The neighbouring words that join without a space into `joined`; when
   * several pairs do, the one that comes last in the script.
   */
  split(joined: string): readonly [string, string] | undefined {
    let best = -1;
    let found: [string, string] | undefined;
    for (let i = 1; i < joined.length; i++) {
      const a = joined.slice(0, i);
      if (!this.ids.has(a)) continue;
      const b = joined.slice(i);
      const at = this.lastPlace(a, b);
      if (at > best) {
        best = at;
        found = [a, b];
      }
    }
    return found;
  }
}

export class Follower {
  readonly words: readonly string[];
  readonly lang: LanguageProfile;
  readonly names: ReadonlySet<string>;
  /** Index of the last word read; −1 before the first. Callers may write it. */
  position = -1;

  /** The distinct script words, each with an id. */
  readonly scriptWordSet: ReadonlyMap<string, number>;
  /** Neighbouring script words, for joining heard compounds and splitting them. */
  readonly adjacentPairs: WordPairs;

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
    const ids = new Map<string, number>();
    const keys = new Array<string>(words.length);
    const places = new Map<string, number[]>();
    const isName = new Uint8Array(words.length);
    const sameSound = profile.sameSound;
    for (let k = 0; k < words.length; k++) {
      const w = words[k]!;
      if (!ids.has(w)) ids.set(w, ids.size);
      const key = sameSound.get(w) ?? w;
      keys[k] = key;
      const list = places.get(key);
      if (list) list.push(k);
      else places.set(key, [k]);
      if (names.has(w)) isName[k] = 1;
    }
    this.scriptWordSet = ids;
    this.adjacentPairs = new WordPairs(ids, words);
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
      if (next !== undefined && this.scriptWordSet.has(w + next) && !this.adjacentPairs.has(w, next)) {
        out.push(w + next);
        i++;
        continue;
      }
      const pair = this.scriptWordSet.has(w) ? undefined : this.adjacentPairs.split(w);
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
