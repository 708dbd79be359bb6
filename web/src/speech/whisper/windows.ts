// File transcription's 30 s windows: how far each window moves on, and how its timestamped
// tokens become segments of words.
import type { TranscriptSegment, TranscriptWord } from '../transcripts/types';

export const FRAME_SAMPLES = 160;
export const WINDOW_FRAMES = 3_000;
export const MAX_WINDOW_TOKENS = 440;
export const TIMESTAMP_STEP = 0.02;

/** Hundredths, halves rounded up. */
export function round2(v: number): number {
  return Math.floor(v * 100 + 0.5) / 100;
}

/**
 * How many frames the window advances and how many of its tokens it keeps: everything when
 * its last segment is complete, else up to the last complete segment, which the next window
 * then starts at.
 */
export function windowAdvance(tokens: readonly number[], frames: number, timestampBegin: number): { advance: number; keep: number } {
  const n = tokens.length;
  const isTs = (id: number) => id >= timestampBegin;
  const endsSingle = n >= 2 && isTs(tokens[n - 1]) && !isTs(tokens[n - 2]);
  let lastPair = -1;
  for (let i = 1; i < n; i++) if (isTs(tokens[i - 1]) && isTs(tokens[i])) lastPair = i - 1;
  if (lastPair < 0 || endsSingle) return { advance: frames, keep: n };
  const o = lastPair + 1;
  return { advance: Math.max(1, tokens[o - 1] - timestampBegin) * 2, keep: o };
}

export interface TimedToken {
  id: number;
  /** Seconds from the start of the file. */
  time: number;
}

export interface TokenText {
  timestampBegin: number;
  endOfText: number;
  decode(ids: number[]): string;
}

/** Segments of words from one window's tokens; `base` is the window's start in seconds. */
export function tokensToSegments(tokens: readonly TimedToken[], base: number, text: TokenText): TranscriptSegment[] {
  const segments: TranscriptSegment[] = [];
  let segmentStart: number | null = null;
  let words: TranscriptWord[] = [];
  let piece: number[] = [];
  let pieceStart = 0;

  const close = (end: number | null) => {
    const kept = words
      .map((w) => ({ ...w, text: w.text.trim() }))
      .filter((w) => w.text !== '' && !w.text.startsWith('[') && !w.text.startsWith('('));
    if (kept.length > 0) {
      segments.push({
        start: segmentStart ?? kept[0].start,
        end: end ?? Math.max(...kept.map((w) => w.end)),
        text: kept.map((w) => w.text).join(' '),
        words: kept,
      });
    }
    words = [];
    segmentStart = null;
  };

  tokens.forEach((token, k) => {
    if (token.id >= text.timestampBegin) {
      const ts = round2(base + (token.id - text.timestampBegin) * TIMESTAMP_STEP);
      piece = [];
      if (words.length > 0) close(ts);
      segmentStart = ts;
      return;
    }
    if (token.id >= text.endOfText) return;
    if (piece.length === 0) pieceStart = token.time;
    piece.push(token.id);
    const decoded = text.decode(piece);
    const next = tokens[k + 1];
    if (decoded.endsWith('\uFFFD') && next) return;
    piece = [];
    const end = Math.max(next ? next.time : token.time, pieceStart);
    const last = words[words.length - 1];
    if (last && !/^\s/u.test(decoded)) {
      last.text += decoded;
      last.end = Math.max(last.end, end);
    } else if (decoded.trim() !== '') {
      words.push({ start: pieceStart, end, text: decoded.replace(/^\s+/u, ''), probability: 1 });
    }
  });
  close(null);
  return segments;
}
