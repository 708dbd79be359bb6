// Word normalisation and matching shared by the voice follower, caption
// alignment and filler cutting. Heard and written words are brought to one
// normal form so that case, accents, punctuation, compatibility forms and
// traditional/simplified Han characters don't matter.

import { HAN_PAIRS } from './hanTable';

export interface LanguageProfile {
  /** Language key: the part of the tag before "-" or "_", lower-cased. */
  readonly key: string;
  readonly fillers: ReadonlySet<string>;
  /** Word → the first word of its same-sound group (English only). */
  readonly sameSound: ReadonlyMap<string, string>;
  /** English sound key, cached; absent for every other language. */
  readonly soundKey?: (word: string) => string;
}

const COMMON_FILLERS = ['hm', 'hmm', 'mm', 'mmm'];

const LANGUAGE_FILLERS: Record<string, readonly string[]> = {
  en: ['um', 'umm', 'uh', 'uhm', 'er', 'erm', 'ah'],
  de: ['ah', 'ahm', 'hmm'],
  es: ['eh', 'em', 'ehm'],
  fr: ['euh', 'heu', 'hum'],
  it: ['eh', 'ehm', 'uhm'],
  nl: ['eh', 'ehm', 'uh', 'uhm'],
  pt: ['ahn', 'hum', 'eh'],
};

const ENGLISH_SAME_SOUND = [
  'there their theyre', 'to too two 2', 'for four fore 4', 'your youre', 'right write rite',
  'know no', 'knew new', 'by buy bye', 'hear here', 'weather whether', 'where wear',
  'then than', 'one won 1', 'eight ate 8', 'see sea', 'whole hole', 'our hour',
  'whose whos', 'okay ok', 'zero 0', 'three 3', 'five 5', 'six 6', 'seven 7', 'nine 9',
  'ten 10', 'eleven 11', 'twelve 12', 'thirteen 13', 'fourteen 14', 'fifteen 15',
  'sixteen 16', 'seventeen 17', 'eighteen 18', 'nineteen 19', 'twenty 20', 'thirty 30',
  'forty 40', 'fifty 50', 'sixty 60', 'seventy 70', 'eighty 80', 'ninety 90',
  'hundred 100', 'first 1st', 'second 2nd', 'third 3rd',
];

// ---------------------------------------------------------------------------
// Han simplification

const HAN_CHAR = /\p{Script=Han}/u;
let hanMap: Map<number, string> | null = null;

function hanLookup(): Map<number, string> {
  if (hanMap) return hanMap;
  const map = new Map<number, string>();
  const chars = Array.from(HAN_PAIRS);
  for (let i = 0; i + 1 < chars.length; i += 2) {
    map.set(chars[i]!.codePointAt(0)!, chars[i + 1]!);
  }
  hanMap = map;
  return map;
}

/** Replaces traditional Han characters by simplified ones; lengths never change. */
export function simplifyHan(text: string): string {
  if (!HAN_CHAR.test(text)) return text;
  const map = hanLookup();
  let out = '';
  for (const ch of text) {
    const to = map.get(ch.codePointAt(0)!);
    out += to ?? ch;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Normalisation

const DROPPED_MARKS = /[\u0300-\u036f\u0591-\u05c7\u064b-\u065f\u0670]/g;
const NOT_WORD_CHAR = /[^\p{L}\p{M}\p{N}]/gu;
const ASCII_ONLY = /^[\x00-\x7f]*$/;
const ASCII_NOT_WORD = /[^a-z0-9]/g;

/** The normal form of one written or heard word; "" when it holds no letter, mark or number. */
export function normalizeWord(text: string): string {
  // ASCII is unchanged by both decompositions, and its only letters and
  // numbers are a-z and 0-9 once lower-cased.
  if (ASCII_ONLY.test(text)) return text.toLowerCase().replace(ASCII_NOT_WORD, '');
  const plain = text
    .normalize('NFKD')
    .replace(DROPPED_MARKS, '')
    .toLowerCase()
    .replace(NOT_WORD_CHAR, '')
    .normalize('NFC');
  return simplifyHan(plain);
}

// ---------------------------------------------------------------------------
// Cutting tokens into words

const DASHES = /[-\u2013\u2014]/;
const SEGMENTED_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]/u;
const KANA = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;

type Segmenter = { segment(text: string): Iterable<{ segment: string; index: number }> };
let segmenter: Segmenter | null | undefined;

function wordSegmenter(): Segmenter | null {
  if (segmenter !== undefined) return segmenter;
  try {
    const Ctor = (Intl as unknown as { Segmenter?: new (l?: string, o?: object) => Segmenter }).Segmenter;
    segmenter = Ctor ? new Ctor(undefined, { granularity: 'word' }) : null;
  } catch {
    segmenter = null;
  }
  return segmenter;
}

/** For tests: pretend the platform has no word segmenter (or restore it). */
export function setWordSegmenterForTesting(value: Segmenter | null | undefined): void {
  segmenter = value;
}

export type Span = [start: number, end: number];

function segmentPiece(piece: string, offset: number, out: Span[]): void {
  const seg = wordSegmenter();
  if (!seg) {
    let i = 0;
    for (const ch of piece) {
      out.push([offset + i, offset + i + ch.length]);
      i += ch.length;
    }
    return;
  }
  // Chinese is segmented in its simplified form; kana text as written.
  const input = HAN_CHAR.test(piece) && !KANA.test(piece) ? simplifyHan(piece) : piece;
  for (const s of seg.segment(input)) {
    out.push([offset + s.index, offset + s.index + s.segment.length]);
  }
}

/**
 * True when text[start, end) is certainly one word span: it holds neither a
 * dash nor a character at or above U+0E00, where every script written
 * without spaces and the en and em dashes lie.
 */
export function isSingleSpan(text: string, start = 0, end = text.length): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x2d || c >= 0x0e00) return false;
  }
  return true;
}

/** Cuts a token without white space into word spans that tile it. */
export function wordSpans(token: string): Span[] {
  const out: Span[] = [];
  if (token.length === 0) return out;
  if (isSingleSpan(token)) {
    out.push([0, token.length]);
    return out;
  }
  const plain = !DASHES.test(token);
  if (plain && !SEGMENTED_SCRIPT.test(token)) {
    out.push([0, token.length]);
    return out;
  }
  let start = 0;
  const pieces: Span[] = [];
  if (plain) {
    pieces.push([0, token.length]);
  } else {
    for (let i = 0; i < token.length; i++) {
      const c = token.charCodeAt(i);
      if (c === 0x2d || c === 0x2013 || c === 0x2014) {
        pieces.push([start, i + 1]);
        start = i + 1;
      }
    }
    if (start < token.length) pieces.push([start, token.length]);
  }
  for (const [a, b] of pieces) {
    const piece = token.slice(a, b);
    if (SEGMENTED_SCRIPT.test(piece)) segmentPiece(piece, a, out);
    else out.push([a, b]);
  }
  return out;
}

/**
 * White space that separates tokens: tab, line and paragraph breaks, and
 * every space separator (Unicode category Zs).
 */
export function isWhiteSpace(c: number): boolean {
  if (c < 0x80) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  return (
    c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000
  );
}

/** Calls `token` for every maximal run without white space and `space` for the runs between. */
export function scanTokens(text: string, token: (start: number, end: number) => void, space?: (start: number, end: number) => void): void {
  let i = 0;
  const n = text.length;
  while (i < n) {
    const start = i;
    if (isWhiteSpace(text.charCodeAt(i))) {
      while (i < n && isWhiteSpace(text.charCodeAt(i))) i++;
      space?.(start, i);
    } else {
      while (i < n && !isWhiteSpace(text.charCodeAt(i))) i++;
      token(start, i);
    }
  }
}

/** The normalised words of a recognised text, in order, fillers dropped. */
export function heardWords(text: string, profile: LanguageProfile = defaultProfile()): string[] {
  const out: string[] = [];
  scanTokens(text, (start, end) => {
    const part = text.slice(start, end);
    if (isSingleSpan(part)) {
      const word = normalizeWord(part);
      if (word && !profile.fillers.has(word)) out.push(word);
      return;
    }
    for (const [a, b] of wordSpans(part)) {
      const word = normalizeWord(a === 0 && b === part.length ? part : part.slice(a, b));
      if (word && !profile.fillers.has(word)) out.push(word);
    }
  });
  return out;
}

// ---------------------------------------------------------------------------
// Language profiles

const profiles = new Map<string, LanguageProfile>();

export function profileKey(tag: string | null | undefined): string {
  if (!tag) return '';
  return tag.split(/[-_]/, 1)[0]!.toLowerCase();
}

/** The profile of a language tag such as en-US, pt_BR or fr; made once per key. */
export function languageProfile(tag?: string | null): LanguageProfile {
  const key = profileKey(tag);
  const known = profiles.get(key);
  if (known) return known;
  const fillers = new Set([...COMMON_FILLERS, ...(LANGUAGE_FILLERS[key] ?? [])]);
  const sameSound = new Map<string, string>();
  let profile: LanguageProfile;
  if (key === 'en') {
    for (const group of ENGLISH_SAME_SOUND) {
      const words = group.split(' ');
      for (const w of words) sameSound.set(w, words[0]!);
    }
    const cache = new Map<string, string>();
    const soundKey = (word: string): string => {
      let k = cache.get(word);
      if (k === undefined) {
        k = englishSoundKey(word);
        cache.set(word, k);
      }
      return k;
    };
    profile = { key, fillers, sameSound, soundKey };
  } else {
    profile = { key, fillers, sameSound };
  }
  profiles.set(key, profile);
  return profile;
}

export function defaultProfile(): LanguageProfile {
  return languageProfile('');
}

/** English sound key: words that sound alike, like philips and filips, share it. */
export function englishSoundKey(word: string): string {
  if (!/^[a-z]+$/.test(word)) return word;
  let w = word;
  if (w.length > 3 && w.endsWith('e') && !'aeiou'.includes(w[w.length - 2]!)) w = w.slice(0, -1);
  w = w
    .replace(/^(kn|gn|pn)/, 'n')
    .replace(/^wr/, 'r')
    .replace(/^ps/, 's')
    .replace(/^x/, 's')
    .replace(/^wh/, 'w')
    .replace(/ph/g, 'f')
    .replace(/gh/g, '')
    .replace(/ck/g, 'k')
    .replace(/sch/g, 'sk')
    .replace(/tch/g, 'X')
    .replace(/dge/g, 'j')
    .replace(/c(?=[eiy])/g, 's')
    .replace(/ch|sh|ti(?=on)/g, 'X')
    .replace(/th/g, '0')
    .replace(/[cq]/g, 'k')
    .replace(/x/g, 'ks')
    .replace(/z/g, 's')
    .replace(/[aeiouyhw]+/g, 'a')
    .replace(/([^a])\1+/g, '$1');
  return w;
}

// ---------------------------------------------------------------------------
// Matching

/** True when a and b are at most one insertion, deletion or substitution apart. */
function withinOneEdit(a: string, b: string): boolean {
  const la = a.length;
  const lb = b.length;
  if (Math.abs(la - lb) > 1) return false;
  let i = 0;
  while (i < la && i < lb && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  if (la === lb) {
    // one substitution at i, the rest equal
    return a.slice(i + 1) === b.slice(i + 1);
  }
  return la > lb ? a.slice(i + 1) === b.slice(i) : a.slice(i) === b.slice(i + 1);
}

/** Levenshtein distance with insertions, deletions and substitutions costing 1. */
export function editDistance(a: string, b: string): number {
  if (a === b) return 0;
  if (!a.length) return b.length;
  if (!b.length) return a.length;
  let prev = new Array<number>(b.length + 1);
  let cur = new Array<number>(b.length + 1);
  for (let j = 0; j <= b.length; j++) prev[j] = j;
  for (let i = 1; i <= a.length; i++) {
    cur[0] = i;
    const ca = a.charCodeAt(i - 1);
    for (let j = 1; j <= b.length; j++) {
      const cost = ca === b.charCodeAt(j - 1) ? 0 : 1;
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + cost);
    }
    [prev, cur] = [cur, prev];
  }
  return prev[b.length]!;
}

/** Scores a heard word against a script word: 2 the same, 1 close, 0 different. */
export function matchScore(
  heard: string,
  scriptWord: string,
  profile: LanguageProfile = defaultProfile(),
  isName = false,
): 0 | 1 | 2 {
  if (heard === scriptWord) return 2;
  const group = profile.sameSound.get(heard);
  if (group !== undefined && profile.sameSound.get(scriptWord) === group) return 2;
  const heardShorter = heard.length < scriptWord.length;
  const shorter = heardShorter ? heard : scriptWord;
  const longer = heardShorter ? scriptWord : heard;
  if (shorter.length >= 3 && longer.startsWith(shorter)) return 1;
  if (shorter.length >= 4 && withinOneEdit(shorter, longer)) return 1;
  const soundKey = profile.soundKey;
  if (isName && soundKey && shorter.length >= 5) {
    const key = soundKey(heard);
    if (key.replace(/a/g, '').length >= 3 && key === soundKey(scriptWord)) return 1;
  }
  return 0;
}

/** A weaker test than matchScore, used only for the follower's one-word step. */
export function looseMatch(
  heard: string,
  scriptWord: string,
  profile: LanguageProfile = defaultProfile(),
  isName = false,
): boolean {
  if (matchScore(heard, scriptWord, profile, isName) > 0) return true;
  if (heard.length < 3 || scriptWord.length < 3) return false;
  if (heard.charCodeAt(0) === scriptWord.charCodeAt(0)) return true;
  const longer = Math.max(heard.length, scriptWord.length);
  return longer >= 4 && 2 * editDistance(heard, scriptWord) <= longer;
}

// ---------------------------------------------------------------------------
// Names and sentence starts of written words

const NAME_START = /^\p{Lu}\p{Ll}/u;
const SENTENCE_END = /[.!?:][^A-Za-z0-9_]*$/;

const isAsciiWordChar = (c: number) =>
  (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39) || c === 0x5f;

/** A written form that would make its word a name when it doesn't start a sentence. */
export function looksLikeName(written: string): boolean {
  const c = written.charCodeAt(0);
  if (c < 0x80) {
    if (c < 0x41 || c > 0x5a) return false;
    const d = written.charCodeAt(1);
    if (d < 0x80) return d >= 0x61 && d <= 0x7a;
  }
  return NAME_START.test(written);
}

/** True when the word after this written form starts a sentence. */
export function endsSentence(written: string): boolean {
  // Most words end in a letter or digit, which the end of a sentence can't.
  if (isAsciiWordChar(written.charCodeAt(written.length - 1))) return false;
  return SENTENCE_END.test(written);
}
