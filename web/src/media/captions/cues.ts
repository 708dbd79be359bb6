// Cues from timed words: short, readable captions that follow the speaker's sentences and
// pauses; and the marks that tell one set of cues from another (keys and fingerprints).
import { writeVtt, wholeMs, type Cue } from './vtt';

export const LINE_CHARS = 42;
export const CUE_CHARS = LINE_CHARS * 2;
export const MAX_CUE_SECONDS = 6;
export const MIN_CUE_SECONDS = 1;
export const PAUSE_SECONDS = 0.8;
// Times are sums of floats: a pause meant as 0.8 s may come out a hair short.
const TIME_SLACK = 1e-9;

export interface CaptionWord {
  start: number;
  end: number;
  text: string;
  source?: 'script' | 'transcript';
  /** The script word's index, for script words. */
  index?: number;
}

const chars = (text: string) => Array.from(text).length;
const sentenceEnd = /[.!?…]["'”’»)]*$/u;
const clauseEnd = /[,;:—–]["'”’»)]*$/u;

/** The text, or the text broken once at the blank that leaves the shortest longer line. */
export function wrapCaption(text: string, lineChars = LINE_CHARS): string {
  if (chars(text) <= lineChars) return text;
  let best: { at: number; score: number } | null = null;
  for (let at = text.indexOf(' '); at >= 0; at = text.indexOf(' ', at + 1)) {
    const first = text.slice(0, at).trimEnd();
    const second = text.slice(at + 1).trimStart();
    if (first === '' || second === '') continue;
    const bonus = sentenceEnd.test(first) || clauseEnd.test(first) ? 4 : 0;
    const score = Math.max(chars(first) - bonus, chars(second));
    if (!best || score < best.score) best = { at, score };
  }
  if (!best) return text;
  return `${text.slice(0, best.at).trimEnd()}\n${text.slice(best.at + 1).trimStart()}`;
}

export function buildCues(words: readonly CaptionWord[]): Cue[] {
  const cues: Cue[] = [];
  let open: CaptionWord[] = [];
  let text = '';
  const close = () => {
    if (open.length === 0) return;
    cues.push({ start: open[0].start, end: open[open.length - 1].end, text: wrapCaption(text) });
    open = [];
    text = '';
  };
  for (const w of words) {
    const word = w.text.trim();
    if (word === '') continue;
    if (open.length > 0) {
      const last = open[open.length - 1];
      const joined = `${text} ${word}`;
      if (w.start - last.end >= PAUSE_SECONDS - TIME_SLACK || chars(joined) > CUE_CHARS || w.end - open[0].start > MAX_CUE_SECONDS + TIME_SLACK) close();
    }
    open.push(w);
    text = text === '' ? word : `${text} ${word}`;
    const n = chars(text);
    if ((sentenceEnd.test(word) && n >= 20) || (clauseEnd.test(word) && n >= 50)) close();
  }
  close();
  cues.forEach((c, i) => {
    if (c.end - c.start >= MIN_CUE_SECONDS) return;
    const next = cues[i + 1];
    c.end = Math.max(c.end, next ? Math.min(c.start + MIN_CUE_SECONDS, next.start) : c.start + MIN_CUE_SECONDS);
  });
  return cues;
}

/** 32-bit FNV-1a of the cues' WebVTT text (as UTF-8), 8 hexadecimal digits. */
export function cuesFingerprint(cues: readonly Cue[]): string {
  let h = 2166136261;
  for (const byte of new TextEncoder().encode(writeVtt(cues))) {
    h ^= byte;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** What recognises a cue as unchanged: its times to the millisecond and its text. */
export const cueKey = (cue: Cue): string => `${wholeMs(cue.start)} ${wholeMs(cue.end)} ${cue.text}`;

const LANGUAGE_CODES: Readonly<Record<string, string>> = {
  ar: 'ara',
  de: 'deu',
  en: 'eng',
  es: 'spa',
  fr: 'fra',
  hi: 'hin',
  it: 'ita',
  ja: 'jpn',
  ko: 'kor',
  nl: 'nld',
  pl: 'pol',
  pt: 'por',
  ru: 'rus',
  sv: 'swe',
  tr: 'tur',
  uk: 'ukr',
  zh: 'zho',
};

/** The three-letter code a captions stream is tagged with. */
export const languageCode3 = (language: string | null | undefined): string =>
  LANGUAGE_CODES[String(language ?? '').slice(0, 2).toLowerCase()] ?? 'und';
