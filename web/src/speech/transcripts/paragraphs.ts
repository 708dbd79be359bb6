// Timed text (transcript segments or caption cues) into paragraphs of script text: a pause of
// 1.5 s starts a new paragraph, and so does a sentence end once a paragraph holds 80 words.
import type { TimedText } from './types';

const PAUSE_SECONDS = 1.5;
const LONG_PARAGRAPH_WORDS = 80;

// A full stop, "!", "?" or "…", then only closing quotes and parentheses.
const sentenceEnd = /[.!?\u2026]["'\u201D\u2019)]*$/;

export function endsSentence(piece: string): boolean {
  return sentenceEnd.test(piece.trim());
}

export function joinIntoParagraphs(items: Iterable<TimedText>): string {
  const paragraphs: string[][] = [];
  let current: string[] = [];
  let words = 0;
  let previousEnd = 0;
  for (const item of items) {
    const text = item.text.replace(/\s+/g, ' ').trim();
    if (text === '') continue;
    if (current.length > 0) {
      const pause = item.start - previousEnd >= PAUSE_SECONDS;
      const long = words >= LONG_PARAGRAPH_WORDS && endsSentence(current[current.length - 1]);
      if (pause || long) {
        paragraphs.push(current);
        current = [];
        words = 0;
      }
    }
    current.push(text);
    words += text.split(' ').length;
    previousEnd = item.end;
  }
  if (current.length > 0) paragraphs.push(current);
  return paragraphs.map((p) => p.join(' ')).join('\n\n');
}
