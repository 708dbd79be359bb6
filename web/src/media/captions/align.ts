// Captions in the words of the script that was read: script words are paired with heard
// words (unique three-word anchors, then global alignment between them), paired script words
// take the heard times, and every place where speech and script part is reported.
import { buildScript, type ScriptModel } from '../../prompter/follow';
import { isMarkdownPath, markdownToBlocks, plainTextToBlocks } from '../../prompter/script';
import { languageProfile, matchScore, normalizeWord, type LanguageProfile } from '../../prompter/words';
import type { CaptionWord } from './cues';
import type { ScriptPlace, Transcript, TranscriptWord } from './sidecars';

export const STRETCH_LIMIT = 400;
export const FIT_WORDS = 12;
export const WRONG_SCRIPT_FIT = 0.3;

export interface ScriptSide {
  /** Normalised words. */
  words: string[];
  /** As written, for captions. */
  written: string[];
  /** True where a word is written together with the next one, without a blank. */
  joinedToNext: boolean[];
}

/** The script's words without its notes in square brackets. */
export function scriptSide(text: string, path: string): ScriptSide {
  const clean = text.replace(/\[[^\]\n]*\]/g, ' ');
  const model: ScriptModel = buildScript(isMarkdownPath(path) ? markdownToBlocks(clean) : plainTextToBlocks(clean));
  const joinedToNext = model.words.map(() => false);
  for (const paragraph of model.paragraphs) {
    for (let i = 0; i + 1 < paragraph.length; i++) {
      const a = paragraph[i];
      const b = paragraph[i + 1];
      if (a.kind === 'word' && b.kind === 'word' && a.index !== undefined) joinedToNext[a.index] = true;
    }
  }
  return { words: model.words, written: model.written, joinedToNext };
}

interface Heard extends TranscriptWord {
  norm: string;
}

export interface Pair {
  h: number;
  s: number;
}

function trigramCounts(words: readonly string[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (let i = 0; i + 2 < words.length; i++) {
    const key = `${words[i]}\u0000${words[i + 1]}\u0000${words[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

/** Anchor pairs: three-word runs found exactly once on each side, in an increasing chain. */
export function anchorPairs(heard: readonly string[], script: readonly string[]): Pair[] {
  const hc = trigramCounts(heard);
  const sc = trigramCounts(script);
  const sAt = new Map<string, number>();
  for (let i = 0; i + 2 < script.length; i++) {
    const key = `${script[i]}\u0000${script[i + 1]}\u0000${script[i + 2]}`;
    if (sc.get(key) === 1) sAt.set(key, i);
  }
  const anchors: Pair[] = [];
  for (let i = 0; i + 2 < heard.length; i++) {
    const key = `${heard[i]}\u0000${heard[i + 1]}\u0000${heard[i + 2]}`;
    const s = sAt.get(key);
    if (hc.get(key) === 1 && s !== undefined) anchors.push({ h: i, s });
  }
  // Longest chain increasing in script position (anchors are in heard order already).
  const tails: number[] = [];
  const prev = new Array<number>(anchors.length).fill(-1);
  for (let i = 0; i < anchors.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (anchors[tails[mid]].s < anchors[i].s) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const chain: Pair[] = [];
  for (let i = tails.length > 0 ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) chain.push(anchors[i]);
  chain.reverse();
  const pairs: Pair[] = [];
  for (const a of chain) {
    for (let k = 0; k < 3; k++) {
      const p = { h: a.h + k, s: a.s + k };
      const last = pairs[pairs.length - 1];
      if (!last || (p.h > last.h && p.s > last.s)) pairs.push(p);
    }
  }
  return pairs;
}

/** Global alignment of a stretch: +2/+1 for a same/close pair, −1 for a mismatch or a gap. */
export function alignStretch(heard: readonly string[], script: readonly string[], profile: LanguageProfile): Pair[] {
  const n = heard.length;
  const m = script.length;
  const w = m + 1;
  const score = new Int32Array((n + 1) * w);
  const move = new Uint8Array((n + 1) * w); // 0 diagonal, 1 up (heard gap), 2 left (script gap)
  for (let i = 1; i <= n; i++) {
    score[i * w] = -i;
    move[i * w] = 1;
  }
  for (let j = 1; j <= m; j++) {
    score[j] = -j;
    move[j] = 2;
  }
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const ms = matchScore(heard[i - 1], script[j - 1], profile);
      const diag = score[(i - 1) * w + j - 1] + (ms === 0 ? -1 : ms);
      const up = score[(i - 1) * w + j] - 1;
      const left = score[i * w + j - 1] - 1;
      let best = diag;
      let how = 0;
      if (up > best) {
        best = up;
        how = 1;
      }
      if (left > best) {
        best = left;
        how = 2;
      }
      score[i * w + j] = best;
      move[i * w + j] = how;
    }
  }
  const pairs: Pair[] = [];
  let i = n;
  let j = m;
  while (i > 0 && j > 0) {
    const how = move[i * w + j];
    if (how === 0) {
      if (matchScore(heard[i - 1], script[j - 1], profile) > 0) pairs.push({ h: i - 1, s: j - 1 });
      i--;
      j--;
    } else if (how === 1) i--;
    else j--;
  }
  return pairs.reverse();
}

/** Words in runs of three or more consecutive pairs, as a share of the heard words. */
export function fitOf(pairs: readonly Pair[], heardCount: number): number | null {
  if (heardCount < FIT_WORDS) return null;
  let inRuns = 0;
  let run = 0;
  for (let i = 0; i <= pairs.length; i++) {
    const continues = i > 0 && i < pairs.length && pairs[i].h === pairs[i - 1].h + 1 && pairs[i].s === pairs[i - 1].s + 1;
    if (continues) run++;
    else {
      if (run >= 3) inRuns += run;
      run = i < pairs.length ? 1 : 0;
    }
  }
  return inRuns / heardCount;
}

export interface Alignment {
  words: CaptionWord[];
  unspoken: number;
  unscripted: number;
  places: ScriptPlace[];
  fit: number | null;
}

export function alignScript(side: ScriptSide, transcript: Transcript): Alignment {
  const profile = languageProfile(transcript.language);
  const heard: Heard[] = [];
  for (const s of transcript.segments) {
    for (const w of s.words) {
      const norm = normalizeWord(w.text);
      if (norm !== '') heard.push({ ...w, norm });
    }
  }
  heard.sort((a, b) => a.start - b.start);
  const hw = heard.map((h) => h.norm);
  const sw = side.words;

  // Anchors, then the stretches between them.
  const anchors = anchorPairs(hw, sw);
  const pairs: Pair[] = [];
  const bounds = [{ h: -1, s: -1 }, ...anchors, { h: hw.length, s: sw.length }];
  for (let k = 0; k + 1 < bounds.length; k++) {
    const a = bounds[k];
    const b = bounds[k + 1];
    if (k > 0) pairs.push(a);
    const hs = b.h - a.h - 1;
    const ss = b.s - a.s - 1;
    if (hs > 0 && ss > 0 && hs <= STRETCH_LIMIT && ss <= STRETCH_LIMIT) {
      for (const p of alignStretch(hw.slice(a.h + 1, b.h), sw.slice(a.s + 1, b.s), profile)) pairs.push({ h: p.h + a.h + 1, s: p.s + a.s + 1 });
    }
  }

  const words: CaptionWord[] = [];
  const places: ScriptPlace[] = [];
  let unspoken = 0;
  let unscripted = 0;
  const asHeard = (from: number, to: number) => {
    for (let i = from; i < to; i++) words.push({ start: heard[i].start, end: heard[i].end, text: heard[i].text.trim(), source: 'transcript' });
  };
  const heardText = (from: number, to: number) => heard.slice(from, to).map((w) => w.text.trim()).join(' ');
  const scriptText = (from: number, to: number) => joinWritten(side, from, to);

  const walk = [{ h: -1, s: -1 }, ...pairs, { h: hw.length, s: sw.length }];
  for (let k = 0; k + 1 < walk.length; k++) {
    const p = walk[k];
    const q = walk[k + 1];
    if (k > 0) words.push({ start: heard[p.h].start, end: heard[p.h].end, text: side.written[p.s], source: 'script', index: p.s });
    const h = q.h - p.h - 1;
    const s = q.s - p.s - 1;
    if (h === 0 && s === 0) continue;
    const firstHeard = p.h + 1;
    if (s === 0) {
      if (h >= 3) {
        places.push({ kind: 'unscripted', text: '', heard: heardText(firstHeard, q.h), at: heard[firstHeard].start });
        asHeard(firstHeard, q.h);
        unscripted += h;
      }
      continue;
    }
    if (h >= 3 && s >= 3) {
      places.push({ kind: 'reworded', text: scriptText(p.s + 1, q.s), heard: heardText(firstHeard, q.h), at: heard[firstHeard].start });
      asHeard(firstHeard, q.h);
      unspoken += s;
      continue;
    }
    const atStart = k === 0;
    const atEnd = k + 1 === walk.length - 1;
    const prevEnd = atStart ? (h > 0 ? heard[firstHeard].start : q.h < heard.length ? heard[q.h].start : 0) : heard[p.h].end;
    const nextStart = atEnd ? (h > 0 ? heard[q.h - 1].end : prevEnd) : heard[q.h].start;
    const g = nextStart - prevEnd;
    if (h === 0 && (atStart || atEnd || s > 2 || g < 0.12 * s || g > 0.5 * s)) {
      unspoken += s;
      if (s >= 3) places.push({ kind: 'skipped', text: scriptText(p.s + 1, q.s), at: atStart ? 0 : heard[p.h].end });
      continue;
    }
    // The unpaired script words share the time between their neighbours by length.
    const weights = sw.slice(p.s + 1, q.s).map((_, i) => Array.from(side.written[p.s + 1 + i]).length + 1);
    const total = weights.reduce((x, y) => x + y, 0);
    let at = prevEnd;
    weights.forEach((wgt, i) => {
      const d = (g * wgt) / total;
      words.push({ start: at, end: at + d, text: side.written[p.s + 1 + i], source: 'script', index: p.s + 1 + i });
      at += d;
    });
  }

  words.sort((a, b) => a.start - b.start);
  const joined: CaptionWord[] = [];
  for (const w of words) {
    const last = joined[joined.length - 1];
    if (last && last.source === 'script' && w.source === 'script' && last.index !== undefined && w.index === last.index + 1 && side.joinedToNext[last.index]) {
      joined[joined.length - 1] = { ...last, text: last.text + w.text, end: Math.max(last.end, w.end), index: w.index };
    } else joined.push(w);
  }
  return { words: joined, unspoken, unscripted, places, fit: fitOf(pairs, heard.length) };
}

function joinWritten(side: ScriptSide, from: number, to: number): string {
  let text = '';
  for (let i = from; i < to; i++) text += side.written[i] + (i + 1 < to && !side.joinedToNext[i] ? ' ' : '');
  return text;
}
