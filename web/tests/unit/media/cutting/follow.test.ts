// What a cut and a speed change do to the transcript, captions and script places beside a file.
import { describe, expect, it } from 'vitest';
import { mapCues, mapPlaces, mapTime, mapTranscript } from '../../../../src/media/cutting/follow';

const words = (list: [number, number, string][]) => list.map(([start, end, text]) => ({ start, end, text, probability: 1 }));

describe('sidecars through a cut', () => {
  const keep = [{ start: 0, end: 2 }, { start: 4, end: 10 }];

  it('maps times, moving a time inside a cut to the next kept part', () => {
    expect([1, 3, 5, 10, 11].map((t) => mapTime(keep, t))).toEqual([1, 2, 3, 8, null]);
  });

  it('keeps words whose middle is kept, and segments with what is left of them', () => {
    const t = mapTranscript(
      {
        language: 'en',
        duration: 10,
        segments: [
          { start: 0.5, end: 5, text: 'one two three', words: words([[0.5, 1, 'one'], [1.9, 2.5, 'two'], [4.2, 5, 'three']]) },
          { start: 2.2, end: 3, text: 'gone', words: words([[2.2, 3, 'gone']]) },
        ],
      },
      keep,
      2,
    );
    expect(t.duration).toBe(4);
    expect(t.segments).toEqual([{ start: 0.25, end: 1.5, text: 'one three', words: words([[0.25, 0.5, 'one'], [1.1, 1.5, 'three']]) }]);
  });

  it('keeps a cue by its words: the tokens of cut words go, lines stay', () => {
    const spoken = words([[0.2, 0.6, 'Hello'], [0.8, 1.2, 'there'], [2.2, 2.8, 'my'], [4.2, 4.8, 'friend']]);
    expect(mapCues([{ start: 0.2, end: 4.8, text: 'Hello there\nmy friend' }], keep, 1, spoken)).toEqual([{ start: 0.2, end: 2.8, text: 'Hello there\nfriend' }]);
    expect(mapCues([{ start: 2.1, end: 3.9, text: 'my' }], keep, 1, spoken)).toEqual([]);
  });

  it('keeps a cue without words by the half of it that is kept', () => {
    const cut = [{ start: 0, end: 1 }, { start: 2.1, end: 10 }];
    expect(mapCues([{ start: 1, end: 3, text: 'x' }], cut, 1)).toEqual([]);
    expect(mapCues([{ start: 1, end: 3, text: 'x' }], [{ start: 0, end: 1 }, { start: 2, end: 10 }], 1)).toEqual([{ start: 1, end: 2, text: 'x' }]);
    // Never before the previous cue's end.
    expect(mapCues([{ start: 0, end: 1.9, text: 'a' }, { start: 1.8, end: 8, text: 'b' }], keep, 1).map((c) => c.start)).toEqual([0, 1.9]);
  });

  it('moves script places to output time', () => {
    expect(mapPlaces([{ kind: 'skipped', text: 'x', at: 3 }, { kind: 'unscripted', text: '', heard: 'y', at: 12 }], keep, 2)).toEqual([
      { kind: 'skipped', text: 'x', at: 1 },
      { kind: 'unscripted', text: '', heard: 'y', at: 4 },
    ]);
  });
});
