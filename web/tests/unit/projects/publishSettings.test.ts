// The Publish page's lines about questions and its list of earlier exports.
import { describe, expect, it } from 'vitest';
import { earlierExports, questionsSummary } from '../../../src/projects/editor/publish';
import type { LibraryEntry } from '../../../src/library/types';

const S = 1_000_000;

describe('the questions line', () => {
  it.each([
    [{ mode: 'skip', card: { question: 5 * S } }, 'Left out of the video'],
    [{ mode: 'card', card: { question: 5 * S } }, 'The question shows on a card for 5 s'],
    [{ mode: 'card', card: { question: 2.5 * S, answer: 4 * S } }, 'The question shows on a card for 2.5 s, then the answer for 4 s'],
  ] as const)('%j', (interactions, text) => {
    expect(questionsSummary(interactions)).toBe(text);
  });
});

describe('earlier exports', () => {
  const file = (name: string, modifiedMs: number, kind: 'file' | 'dir' = 'file'): LibraryEntry => ({ name, path: `Recordings/Video/Exported/${name}`, kind, modifiedMs });

  it('lists this name and its numbered copies, newest first, and nothing else', () => {
    const entries = [
      file('Talk.mp4', 1),
      file('Talk (2).webm', 3),
      file('Talk (3).mp4', 2),
      file('Talk.mp4.chapters.json', 4),
      file('Talk show.mp4', 5),
      file('Talk (x).mp4', 6),
      file('Talk (4).mp4', 7, 'dir'),
    ];
    expect(earlierExports(entries, 'Talk').map((e) => e.name)).toEqual(['Talk (2).webm', 'Talk (3).mp4', 'Talk.mp4']);
  });

  it('takes a name with pattern characters as it is', () => {
    expect(earlierExports([file('Q+A (v2).mp4', 1), file('QQA (v2).mp4', 2)], 'Q+A (v2)').map((e) => e.name)).toEqual(['Q+A (v2).mp4']);
  });
});
