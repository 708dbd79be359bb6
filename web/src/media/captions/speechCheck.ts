// Checking captions against what was heard: cues whose words don't match the speech around
// them are flagged, and speech that no cue covers becomes flagged cues of what was heard.
import { languageProfile, matchScore, normalizeWord, type LanguageProfile } from '../../prompter/words';
import { buildCues } from './cues';
import type { CheckFlag, Transcript, TranscriptWord } from './sidecars';
import type { Cue } from './vtt';

const NEAR = 0.4;
const COVER = 0.5;
const SPEECH_JOIN = 1;
const PASS_SCORE = 0.6;

interface Span {
  start: number;
  end: number;
}

const splitIntoCharacters = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}]/u;

/** The comparable tokens of a text: no bracketed parts, no fillers, normalised. */
export function checkTokens(text: string, profile: LanguageProfile): string[] {
  const bare = text.replace(/\[[^\]]*\]|\([^)]*\)/g, ' ');
  const out: string[] = [];
  for (const piece of bare.split(/\s+/)) {
    const parts = splitIntoCharacters.test(piece) ? Array.from(piece) : [piece];
    for (const p of parts) {
      const n = normalizeWord(p);
      if (n !== '' && !profile.fillers.has(n)) out.push(n);
    }
  }
  return out;
}

function lcs(a: readonly string[], b: readonly string[], profile: LanguageProfile): number {
  let prev = new Array<number>(b.length + 1).fill(0);
  let cur = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      cur[j] = matchScore(b[j - 1], a[i - 1], profile) > 0 ? prev[j - 1] + 1 : Math.max(prev[j], cur[j - 1]);
    }
    [prev, cur] = [cur, prev];
  }
  return prev[b.length];
}

export function mergeSpans(spans: readonly Span[], join: number): Span[] {
  const sorted = spans.filter((s) => s.end >= s.start).sort((a, b) => a.start - b.start);
  const out: Span[] = [];
  for (const s of sorted) {
    const last = out[out.length - 1];
    if (last && s.start - last.end <= join) last.end = Math.max(last.end, s.end);
    else out.push({ ...s });
  }
  return out;
}

const midpoint = (w: TranscriptWord) => (w.start + w.end) / 2;
const wordsText = (words: readonly TranscriptWord[]) => words.map((w) => w.text.trim()).filter((t) => t !== '').join(' ');

export const allWords = (t: Transcript): TranscriptWord[] => t.segments.flatMap((s) => s.words).sort((a, b) => a.start - b.start);

/** Speech no cue covers: parts of at least 0.2 s where no cue is near, else 1.5 s. */
export function uncoveredSpeech(cues: readonly Cue[], words: readonly TranscriptWord[]): { parts: Span[]; speechSeconds: number } {
  const speech = mergeSpans(words, SPEECH_JOIN);
  const covered = mergeSpans(cues.map((c) => ({ start: c.start - COVER, end: c.end + COVER })), 0);
  const parts: Span[] = [];
  for (const s of speech) {
    const touched = covered.some((c) => c.start < s.end && c.end > s.start);
    const least = touched ? 1.5 : 0.2;
    let at = s.start;
    for (const c of covered) {
      if (c.end <= at || c.start >= s.end) continue;
      if (c.start - at >= least) parts.push({ start: at, end: c.start });
      at = Math.max(at, c.end);
    }
    if (s.end - at >= least) parts.push({ start: at, end: s.end });
  }
  return { parts, speechSeconds: speech.reduce((n, s) => n + s.end - s.start, 0) };
}

export interface SpeechCheck {
  flags: CheckFlag[];
  speechSeconds: number;
}

export function checkAgainstSpeech(cues: readonly Cue[], transcript: Transcript): SpeechCheck {
  const profile = languageProfile(transcript.language);
  const words = allWords(transcript);
  const flags: CheckFlag[] = [];
  for (const c of cues) {
    const near = words.filter((w) => midpoint(w) >= c.start - NEAR && midpoint(w) <= c.end + NEAR);
    const inner = near.filter((w) => midpoint(w) >= c.start && midpoint(w) <= c.end);
    const cueTokens = checkTokens(c.text, profile);
    const nearTokens = near.flatMap((w) => checkTokens(w.text, profile));
    const innerCount = inner.flatMap((w) => checkTokens(w.text, profile)).length;
    const most = Math.max(cueTokens.length, innerCount);
    const matched = lcs(cueTokens, nearTokens, profile);
    const score = most === 0 ? 1 : matched / most;
    if (score >= PASS_SCORE || (matched > 0 && most - matched < 2)) continue;
    flags.push({ kind: 'mismatch', heard: wordsText(inner.length > 0 ? inner : near), start: c.start, end: c.end });
  }
  const { parts, speechSeconds } = uncoveredSpeech(cues, words);
  for (const part of parts) {
    const inside = words.filter((w) => midpoint(w) >= part.start && midpoint(w) <= part.end);
    for (const cue of buildCues(inside.map((w) => ({ start: w.start, end: w.end, text: w.text })))) {
      flags.push({ kind: 'uncaptioned', heard: cue.text, start: cue.start, end: cue.end });
    }
  }
  flags.sort((a, b) => a.start - b.start);
  return { flags, speechSeconds };
}
