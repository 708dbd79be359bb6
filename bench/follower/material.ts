// Test material for the follower benchmark: seeded scripts, a speaker who
// reads them with skips, re-reads and ad-libs, and a recogniser that hears
// the speaker with a given word-error rate and reports partial and final
// texts in utterances. Every event carries where the speaker really was.

import { buildScript, type ScriptModel } from '../../web/src/prompter/follow';
import { plainTextToBlocks } from '../../web/src/prompter/script';
import { isStopWord, readingWeights } from '../../web/src/prompter/reading';

export type Rng = () => number;

/** mulberry32: small, fast and good enough for test material. */
export function rng(seed: number): Rng {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = <T>(r: Rng, list: readonly T[]): T => list[Math.floor(r() * list.length)]!;
const between = (r: Rng, lo: number, hi: number) => lo + Math.floor(r() * (hi - lo + 1));

// The most frequent English words carry the repeated phrases ("of the",
// "and then") that make following hard; the rest are made-up words.
const FUNCTION_WORDS = (
  'the of and to a in is it you that he was for on are with as I his they be at one have this from or had by ' +
  'but some what there we can out other were all your when up use word how said an each she which do their ' +
  'time if will way about many then them would write like so these her long make thing see him two has look ' +
  'more day could go come did my no most who over know than call first people may down side been now find'
).split(' ');

const ONSETS = ['b', 'br', 'c', 'ch', 'd', 'dr', 'f', 'fl', 'g', 'gr', 'h', 'j', 'k', 'l', 'm', 'n', 'p', 'pl', 'pr', 'qu', 'r', 's', 'sh', 'sl', 'st', 't', 'th', 'tr', 'v', 'w', 'y', 'z'];
const VOWELS = ['a', 'e', 'i', 'o', 'u', 'ai', 'ea', 'ee', 'oo', 'ou', 'y'];
const CODAS = ['', '', '', 'n', 'r', 's', 't', 'l', 'm', 'nd', 'st', 'ck', 'ng', 'x'];

export interface Vocabulary {
  words: string[];
  names: string[];
  /** Draws a word with a Zipf-like distribution over `words`. */
  draw(r: Rng): string;
}

export function vocabulary(seed: number, size = 6000): Vocabulary {
  const r = rng(seed);
  const made = new Set<string>(FUNCTION_WORDS.map((w) => w.toLowerCase()));
  const content: string[] = [];
  while (content.length < size) {
    let w = '';
    const syllables = between(r, 1, 3);
    for (let s = 0; s < syllables; s++) w += pick(r, ONSETS) + pick(r, VOWELS) + pick(r, CODAS);
    if (w.length < 3 || made.has(w)) continue;
    made.add(w);
    content.push(w);
  }
  const names: string[] = [];
  for (const w of content.splice(0, 80)) names.push(w[0]!.toUpperCase() + w.slice(1));
  const words = [...FUNCTION_WORDS, ...content];
  // Cumulative weights 1/(rank + 3).
  const cumulative: number[] = [];
  let sum = 0;
  for (let i = 0; i < words.length; i++) cumulative.push((sum += 1 / (i + 3)));
  const draw = (rr: Rng) => {
    const x = rr() * sum;
    let lo = 0;
    let hi = cumulative.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cumulative[mid]! < x) lo = mid + 1;
      else hi = mid;
    }
    return words[lo]!;
  };
  return { words, names, draw };
}

/** A script of about `wordCount` words: paragraphs of sentences with commas and names. */
export function scriptText(wordCount: number, vocab: Vocabulary, seed: number): string {
  const r = rng(seed);
  const paragraphs: string[] = [];
  let count = 0;
  while (count < wordCount) {
    const sentences: string[] = [];
    const nSentences = between(r, 2, 6);
    for (let s = 0; s < nSentences && count < wordCount; s++) {
      const n = Math.min(between(r, 5, 18), wordCount - count);
      const words: string[] = [];
      for (let i = 0; i < n; i++) {
        let w = i > 0 && r() < 0.02 ? pick(r, vocab.names) : vocab.draw(r);
        if (i === 0) w = w[0]!.toUpperCase() + w.slice(1);
        if (i < n - 1 && r() < 0.07) w += ',';
        words.push(w);
      }
      count += n;
      sentences.push(words.join(' ') + pick(r, ['.', '.', '.', '.', '?', '!']));
    }
    paragraphs.push(sentences.join(' '));
  }
  return paragraphs.join('\n\n');
}

export function makeScript(wordCount: number, vocab: Vocabulary, seed: number): ScriptModel {
  return buildScript(plainTextToBlocks(scriptText(wordCount, vocab, seed)));
}

export interface ReadingOptions {
  /** Share of spoken words the recogniser gets wrong (substituted, dropped or doubled). */
  wordErrorRate: number;
  /** Share of spoken words preceded by a filler ("um", "uh"). */
  fillerRate: number;
  /** Per 1,000 script words read: paragraphs skipped, sentences re-read, ad-libs. */
  skipsPerThousand: number;
  rereadsPerThousand: number;
  adlibsPerThousand: number;
  /** Share of partial texts whose last word is still cut short. */
  cutPartialRate: number;
}

export const defaultReading: ReadingOptions = {
  wordErrorRate: 0.06,
  fillerRate: 0.03,
  skipsPerThousand: 1,
  rereadsPerThousand: 1,
  adlibsPerThousand: 3,
  cutPartialRate: 0.3,
};

export interface RecogniserEvent {
  /** The text the prompter screen hands to heardWords: newest final, a space, the partial. */
  text: string;
  final: boolean;
  /** The index of the last script word the speaker has said (−1 before the first). */
  truth: number;
  /** How many script words the speaker has said so far. */
  spoken: number;
}

export interface Disruption {
  kind: 'skip' | 'reread';
  /** Index of the first event after it. */
  event: number;
  /** Script index the speaker went on from. */
  to: number;
}

export interface Reading {
  events: RecogniserEvent[];
  disruptions: Disruption[];
  /** For each word index, whether it ends a sentence or paragraph. */
  stops: Uint8Array;
  spokenWords: number;
}

interface Spoken {
  word: string;
  /** Script index, or −1 for ad-libs. */
  index: number;
  /** The utterance may end after this word. */
  pause: boolean;
  disruption?: Disruption['kind'];
}

/** A speaker reading the whole script once, start to end, and the recogniser hearing it. */
export function simulateReading(model: ScriptModel, vocab: Vocabulary, seed: number, options = defaultReading): Reading {
  const r = rng(seed);
  const n = model.words.length;
  const weights = readingWeights(model);
  const stops = new Uint8Array(n);
  for (let k = 0; k < n; k++) stops[k] = isStopWord(weights[k]!) ? 1 : 0;
  const written = model.written;
  // Paragraph and sentence starts, by word index.
  const paragraphStarts: number[] = [];
  for (const pieces of model.paragraphs) {
    const first = pieces.find((p) => p.kind === 'word');
    if (first) paragraphStarts.push(first.index!);
  }
  const nextParagraph = (k: number) => paragraphStarts.find((s) => s > k) ?? n;

  // 1. What the speaker says. Skips, re-reads and ad-libs are placed in
  // advance at random paragraph starts and sentence ends, so every script
  // gets its share (at least one of each).
  const sentenceEnds: number[] = [];
  for (let i = 0; i < n; i++) if (stops[i]) sentenceEnds.push(i);
  const choose = (from: readonly number[], perThousand: number): Set<number> => {
    const want = Math.max(1, Math.round((n / 1000) * perThousand));
    const pool = [...from];
    const out = new Set<number>();
    while (out.size < want && pool.length) out.add(pool.splice(Math.floor(r() * pool.length), 1)[0]!);
    return out;
  };
  const skipAt = choose(paragraphStarts.slice(1, -1), options.skipsPerThousand);
  const rereadAt = choose(sentenceEnds.slice(1), options.rereadsPerThousand);
  const adlibAt = choose(sentenceEnds, options.adlibsPerThousand);

  const spoken: Spoken[] = [];
  let sentenceStart = 0;
  let k = 0;
  let pending: Disruption['kind'] | undefined;
  while (k < n) {
    if (skipAt.delete(k)) {
      k = nextParagraph(k);
      sentenceStart = k;
      pending = 'skip';
      if (k >= n) break;
    }
    spoken.push({ word: written[k]!, index: k, pause: stops[k] === 1 || /,$/.test(written[k]!), disruption: pending });
    pending = undefined;
    if (stops[k]) {
      if (rereadAt.delete(k) && k > sentenceStart) {
        k = sentenceStart;
        pending = 'reread';
        continue;
      }
      if (adlibAt.delete(k)) {
        const m = between(r, 3, 8);
        for (let i = 0; i < m; i++) spoken.push({ word: vocab.draw(r), index: -1, pause: i === m - 1 });
      }
      sentenceStart = k + 1;
    }
    k++;
  }

  // 2. What the recogniser makes of each spoken word.
  const heardOf = (s: Spoken): string[] => {
    const out: string[] = [];
    if (r() < options.fillerRate) out.push(pick(r, ['um', 'uh', 'hmm']));
    const e = r();
    const wer = options.wordErrorRate;
    if (e < wer * 0.6) {
      // substitution: another word, or a garbled form of this one
      if (r() < 0.5) out.push(vocab.draw(r));
      else out.push(garble(r, s.word));
    } else if (e < wer * 0.8) {
      // dropped
    } else if (e < wer) {
      out.push(s.word, vocab.draw(r)); // an extra word
    } else {
      out.push(s.word);
    }
    return out;
  };
  const heard = spoken.map(heardOf);

  // 3. Utterances, partial texts and finals.
  const events: RecogniserEvent[] = [];
  const disruptions: Disruption[] = [];
  let lastFinal = '';
  let truth = -1;
  let start = 0;
  let spokenWords = 0;
  while (start < spoken.length) {
    let end = start; // utterance covers start..end inclusive
    const maxLen = between(r, 8, 24);
    while (end < spoken.length - 1 && end - start + 1 < maxLen && !(spoken[end]!.pause && r() < 0.8)) end++;
    const words: string[] = [];
    for (let j = start; j <= end; j++) {
      const s = spoken[j]!;
      if (s.disruption) disruptions.push({ kind: s.disruption, event: events.length, to: s.index });
      if (s.index >= 0) {
        truth = s.index;
        spokenWords++;
      }
      words.push(...heard[j]!);
      // The recogniser shows partials in bursts.
      if (j < end && r() < 0.7 && words.length) {
        let shown = words.join(' ');
        const last = words[words.length - 1]!;
        if (r() < options.cutPartialRate && last.length > 3) shown = shown.slice(0, shown.length - Math.floor(last.length * 0.4));
        events.push({ text: `${lastFinal} ${shown}`, final: false, truth, spoken: spokenWords });
      }
    }
    lastFinal = words.join(' ');
    events.push({ text: `${lastFinal} `, final: true, truth, spoken: spokenWords });
    start = end + 1;
  }
  return { events, disruptions, stops, spokenWords };
}

function garble(r: Rng, word: string): string {
  const w = word.replace(/[^A-Za-z]/g, '');
  if (w.length < 3) return w + pick(r, ['s', 'e', 'd']);
  const i = between(r, 1, w.length - 1);
  switch (between(r, 0, 2)) {
    case 0:
      return w.slice(0, i) + w.slice(i + 1); // a letter lost
    case 1:
      return w.slice(0, i) + pick(r, ['a', 'e', 'o', 'r', 's', 't']) + w.slice(i + 1); // a letter changed
    default:
      return w.slice(0, i) + pick(r, ['a', 'e', 'i']) + w.slice(i); // a letter added
  }
}
