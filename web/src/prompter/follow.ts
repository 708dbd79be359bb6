// The voice follower: turns recognised words into a reading position in the
// script, moving only when the evidence survives misheard words, ad-libs,
// skipped and re-read lines.

import type { Mark, ScriptBlock, ScriptRun } from './script';
import {
  type LanguageProfile,
  defaultProfile,
  endsSentence,
  isSingleSpan,
  looksLikeName,
  looseMatch,
  matchScore,
  normalizeWord,
  isWhiteSpace,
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

/** Builds the model block by block; a class rather than closures keeps the hot loop lean. */
class ScriptBuilder {
  readonly model: ScriptModel = { paragraphs: [], kinds: [], words: [], written: [], names: new Set() };
  /** Scripts repeat their words; each distinct span is normalised once. */
  private readonly normalCache = new Map<string, string>();
  private text = '';
  private runs: readonly ScriptRun[] = [];
  private runEnds: number[] = [];
  private run = 0;
  private pieces: ScriptPiece[] = [];
  private sentenceStart = true;

  addBlock(block: ScriptBlock): void {
    const { runs, ...kind } = block;
    this.model.kinds.push(kind as BlockKind);
    this.runs = runs;
    this.text = runs.length === 1 ? runs[0]!.text : runs.map((r) => r.text).join('');
    this.runEnds = [];
    let at = 0;
    for (const r of runs) this.runEnds.push((at += r.text.length));
    this.run = 0;
    this.pieces = [];
    this.sentenceStart = true;

    const text = this.text;
    const n = text.length;
    let i = 0;
    while (i < n) {
      const start = i;
      if (isWhiteSpace(text.charCodeAt(i))) {
        while (i < n && isWhiteSpace(text.charCodeAt(i))) i++;
        this.emit(start, i, -1, null);
      } else {
        while (i < n && !isWhiteSpace(text.charCodeAt(i))) i++;
        this.addToken(start, i);
      }
    }
    this.model.paragraphs.push(this.pieces);
  }

  private addToken(start: number, end: number): void {
    const token = this.text.slice(start, end);
    if (isSingleSpan(token)) this.addSpan(token, start, end);
    else for (const [a, b] of wordSpans(token)) this.addSpan(token.slice(a, b), start + a, start + b);
  }

  private addSpan(span: string, a: number, b: number): void {
    let word = this.normalCache.get(span);
    if (word === undefined) {
      word = normalizeWord(span);
      this.normalCache.set(span, word);
    }
    if (!word) {
      this.emit(a, b, -1, span);
      return;
    }
    const model = this.model;
    const index = model.words.length;
    model.words.push(word);
    model.written.push(span);
    this.emit(a, b, index, span);
    if (!this.sentenceStart && looksLikeName(span)) model.names.add(word);
    this.sentenceStart = endsSentence(span);
  }

  /** One piece per formatting run that [a, b) overlaps; `whole` is the text of [a, b) when known. */
  private emit(a: number, b: number, index: number, whole: string | null): void {
    const runEnds = this.runEnds;
    while (a < b) {
      while (runEnds[this.run]! <= a) this.run++;
      const runEnd = runEnds[this.run]!;
      const end = b < runEnd ? b : runEnd;
      const text = whole !== null && end === b && a + whole.length === b ? whole : this.text.slice(a, end);
      const piece: ScriptPiece = index < 0 ? { kind: 'space', text } : { kind: 'word', index, text };
      const marks = this.runs[this.run]!.marks;
      if (marks.length) piece.marks = [...marks];
      this.pieces.push(piece);
      a = end;
    }
  }
}

export function buildScript(blocks: readonly ScriptBlock[]): ScriptModel {
  const builder = new ScriptBuilder();
  for (const block of blocks) builder.addBlock(block);
  return builder.model;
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
 * Neighbouring script words, looked up by the two words. The pairs are kept
 * as word ids, ordered by first word, then second word, then place, by two
 * counting sorts: far cheaper to build for 100,000 words than a hash of
 * joined strings, and a lookup is a binary search within the first word's
 * pairs.
 */
export class WordPairs {
  /** The pairs whose first word has id a are entries start[a] .. start[a + 1] − 1. */
  private readonly start: Int32Array;
  private readonly second: Int32Array;
  /** The index of the pair's second word in the script. */
  private readonly place: Int32Array;

  /** `ids`: each distinct word's id; `wordIds`: the id of every script word in order. */
  constructor(
    private readonly ids: ReadonlyMap<string, number>,
    wordIds: Int32Array,
  ) {
    const size = ids.size;
    const pairs = Math.max(0, wordIds.length - 1);
    // Pair p joins the words p and p + 1. Stable counting sort by second word...
    const bySecond = countingSort(pairs, size, (p) => wordIds[p + 1]!, null);
    // ...then by first word, which keeps second words and places ascending within.
    const start = new Int32Array(size + 1);
    const order = countingSort(pairs, size, (p) => wordIds[p]!, bySecond, start);
    this.start = start;
    this.second = new Int32Array(pairs);
    this.place = new Int32Array(pairs);
    for (let i = 0; i < pairs; i++) {
      this.second[i] = wordIds[order[i]! + 1]!;
      this.place[i] = order[i]! + 1;
    }
  }

  /** The place of the second word where the pair stands last in the script, or −1. */
  private lastPlace(a: string, b: string): number {
    const ia = this.ids.get(a);
    const ib = this.ids.get(b);
    if (ia === undefined || ib === undefined) return -1;
    // The last entry of a's pairs whose second word is at most b.
    let lo = this.start[ia]!;
    let hi = this.start[ia + 1]!;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.second[mid]! <= ib) lo = mid + 1;
      else hi = mid;
    }
    return lo > this.start[ia]! && this.second[lo - 1] === ib ? this.place[lo - 1]! : -1;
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

  /**
   * Match keys: a word's same-sound group key where it has one, else the
   * word. Two words score 2 against each other exactly when their keys are
   * equal, so exact runs are compared by key id.
   */
  private readonly keyIds: Map<string, number>;
  /** The key id of every script word. */
  private readonly wordKeys: Int32Array;
  /** The script indexes of key id i are keyPlaces[keyStart[i] .. keyStart[i + 1]), ascending. */
  private readonly keyStart: Int32Array;
  private readonly keyPlaces: Int32Array;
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
    const n = words.length;
    const sameSound = profile.sameSound;
    // Per distinct word: its id, its key id and whether it is a name.
    const ids = new Map<string, number>();
    const keyIds = new Map<string, number>();
    const keyOfId: number[] = [];
    const nameOfId: boolean[] = [];
    const wordIds = new Int32Array(n);
    for (let k = 0; k < n; k++) {
      const w = words[k]!;
      let id = ids.get(w);
      if (id === undefined) {
        id = ids.size;
        ids.set(w, id);
        const key = sameSound.get(w) ?? w;
        let keyId = keyIds.get(key);
        if (keyId === undefined) {
          keyId = keyIds.size;
          keyIds.set(key, keyId);
        }
        keyOfId.push(keyId);
        nameOfId.push(names.has(w));
      }
      wordIds[k] = id;
    }
    // Places of each key, grouped by a counting sort.
    const wordKeys = new Int32Array(n);
    const isName = new Uint8Array(n);
    const keyStart = new Int32Array(keyIds.size + 1);
    for (let k = 0; k < n; k++) {
      const id = wordIds[k]!;
      const keyId = keyOfId[id]!;
      wordKeys[k] = keyId;
      keyStart[keyId + 1]!++;
      if (nameOfId[id]) isName[k] = 1;
    }
    for (let i = 0; i < keyIds.size; i++) keyStart[i + 1]! += keyStart[i]!;
    const fill = keyStart.slice(0, keyIds.size);
    const keyPlaces = new Int32Array(n);
    for (let k = 0; k < n; k++) keyPlaces[fill[wordKeys[k]!]!++] = k;

    this.scriptWordSet = ids;
    this.adjacentPairs = new WordPairs(ids, wordIds);
    this.keyIds = keyIds;
    this.wordKeys = wordKeys;
    this.keyStart = keyStart;
    this.keyPlaces = keyPlaces;
    this.isName = isName;
  }

  private scoreAt(heard: string, k: number): number {
    return matchScore(heard, this.words[k]!, this.lang, this.isName[k] === 1);
  }

  /** The key id of a heard word; −1 when no script word has its key. */
  private keyIdOf(word: string): number {
    return this.keyIds.get(this.lang.sameSound.get(word) ?? word) ?? -1;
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

  /** Whether the last k heard words equal, or sound the same as, the k script words ending at e. */
  private exactRunEndsAt(H: readonly string[], e: number, k: number): boolean {
    const h = H.length;
    if (h < k || e + 1 < k) return false;
    for (let r = 1; r <= k; r++) {
      if (this.wordKeys[e + 1 - r] !== this.keyIdOf(H[h - r]!)) return false;
    }
    return true;
  }

  /**
   * The one place in the whole script where the last five heard words stand
   * exactly, when it lies outside the search window. Looked up through the
   * places of the rarest of the five words instead of a walk over the script.
   */
  private farJump(H: readonly string[], lo: number, hi: number): number | null {
    const h = H.length;
    if (h < FAR_JUMP_WORDS) return null;
    const keys: number[] = [];
    let rarest = -1; // how far before the run's end the rarest word stands
    let fewest = Infinity;
    for (let r = 0; r < FAR_JUMP_WORDS; r++) {
      const keyId = this.keyIdOf(H[h - 1 - r]!);
      if (keyId < 0) return null;
      keys.push(keyId);
      const count = this.keyStart[keyId + 1]! - this.keyStart[keyId]!;
      if (count < fewest) {
        fewest = count;
        rarest = r;
      }
    }
    const n = this.words.length;
    const wordKeys = this.wordKeys;
    let noted: number | null = null;
    const from = this.keyStart[keys[rarest]!]!;
    const to = this.keyStart[keys[rarest]! + 1]!;
    for (let i = from; i < to; i++) {
      const e = this.keyPlaces[i]! + rarest;
      if (e < FAR_JUMP_WORDS - 1 || e >= n) continue;
      let exact = true;
      for (let r = 0; r < FAR_JUMP_WORDS && exact; r++) exact = wordKeys[e - r] === keys[r];
      if (!exact) continue;
      if ((lo <= e && e < hi) || noted !== null) return null;
      noted = e;
    }
    return noted;
  }
}

/**
 * Orders the items 0 .. count − 1 (or those of `input`, in its order) by a
 * key below `size`, keeping equal keys in input order. `starts`, when given,
 * receives where each key's items begin.
 */
function countingSort(
  count: number,
  size: number,
  keyOf: (item: number) => number,
  input: Int32Array | null,
  starts: Int32Array = new Int32Array(size + 1),
): Int32Array {
  for (let i = 0; i < count; i++) starts[keyOf(input ? input[i]! : i) + 1]!++;
  for (let key = 0; key < size; key++) starts[key + 1]! += starts[key]!;
  const next = starts.slice(0, size);
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    const item = input ? input[i]! : i;
    out[next[keyOf(item)]!++] = item;
  }
  return out;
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
