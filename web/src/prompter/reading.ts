// The reading model: how long a reader stays on each word, the pace of timed
// reading, and the stop words where the highlight waits for the voice.

import type { ScriptModel } from './follow';

export { splitParagraphs } from './script';

export const BASE_WEIGHT = 1;
export const SENTENCE_END_BONUS = 1.2;
export const CLAUSE_END_BONUS = 0.4;
export const PARAGRAPH_END_BONUS = 1;

/** Timed reading speeds in words a minute. */
export const wpmRange = { min: 60, max: 260, step: 10, default: 140 } as const;

const SENTENCE_END = /[.!?\u2026\u3002\uff01\uff1f]["'\u201d\u2019)\]\u300d\u300f\uff09]*$/;
const CLAUSE_END = /[,;:\u2014\u2013\u3001\uff0c\uff1b\uff1a]$/;

/** The weight of every word of the script, by word index. */
export function readingWeights(model: ScriptModel): number[] {
  const weights = new Array<number>(model.words.length).fill(BASE_WEIGHT);
  for (const pieces of model.paragraphs) {
    let lastWord = -1;
    for (let i = 0; i < pieces.length; i++) if (pieces[i]!.kind === 'word') lastWord = i;
    for (let i = 0; i <= lastWord; i++) {
      const piece = pieces[i]!;
      if (piece.kind !== 'word') continue;
      let tail = piece.text;
      for (let j = i + 1; j < pieces.length && pieces[j]!.kind === 'space'; j++) tail += pieces[j]!.text;
      tail = tail.trim();
      let weight = BASE_WEIGHT;
      if (SENTENCE_END.test(tail)) weight += SENTENCE_END_BONUS;
      else if (CLAUSE_END.test(tail)) weight += CLAUSE_END_BONUS;
      if (i === lastWord) weight += PARAGRAPH_END_BONUS;
      weights[piece.index!] = weight;
    }
  }
  return weights;
}

/** Milliseconds a word of this weight stays current at wpm words a minute. */
export function wordDurationMs(weight: number, wpm: number): number {
  return (weight * 60000) / wpm;
}

/** Words that end a sentence or a paragraph; a clause end is no stop. */
export function isStopWord(weight: number): boolean {
  return weight >= BASE_WEIGHT + Math.min(SENTENCE_END_BONUS, PARAGRAPH_END_BONUS);
}

