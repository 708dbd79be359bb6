// The live sound preview's timing: where the playhead is on the kept timeline, when a piece
// plays on the audio clock, and which pieces are kept.
import { describe, expect, it } from 'vitest';
import { heardChange, keptTimeOf, LEAD, pieceKept, pieceTiming } from '../../../../src/media/tools/livePlayer';
import { DEFAULT_SOUND } from '../../../../src/media/tools/sound';

const keep = [{ start: 0, end: 2 }, { start: 5, end: 8 }];

describe('the live sound preview', () => {
  it.each([
    [0, 0],
    [1.5, 1.5],
    [2, 2],
    // Inside a cut: the kept time where the cut ends.
    [3.5, 2],
    [5, 2],
    [6, 3],
    [8, 5],
    [9, 5],
  ])('puts file time %f at kept time %f', (t, kept) => {
    expect(keptTimeOf(keep, t)).toBeCloseTo(kept, 9);
  });

  it.each([
    // A piece 2 s ahead of the playhead plays 2 s from now, or 1 s at double speed.
    [{ start: 12, playhead: 10, speed: 1 }, { at: 102, offset: 0 }],
    [{ start: 12, playhead: 10, speed: 2 }, { at: 101, offset: 0 }],
    // Due already: what is left, a lead ahead.
    [{ start: 10, playhead: 10, speed: 1 }, { at: 100 + LEAD, offset: LEAD }],
    [{ start: 8, playhead: 10, speed: 2 }, { at: 100 + LEAD, offset: 2 + 2 * LEAD }],
  ])('schedules %o at %o', ({ start, playhead, speed }, expected) => {
    const t = pieceTiming(start, playhead, speed, 100);
    expect(t.at).toBeCloseTo(expected.at, 9);
    expect(t.offset).toBeCloseTo(expected.offset, 9);
  });

  it('keeps pieces up to 20 s behind and 50 s ahead', () => {
    expect(pieceKept({ start: 0, end: 10 }, 30)).toBe(true);
    expect(pieceKept({ start: 0, end: 9.9 }, 30)).toBe(false);
    expect(pieceKept({ start: 80, end: 90 }, 30)).toBe(true);
    expect(pieceKept({ start: 80.1, end: 90 }, 30)).toBe(false);
  });

  it('is heard for sound changes, not for a speed the player gives by itself', () => {
    expect(heardChange({ ...DEFAULT_SOUND, speed: 2 })).toBe(false);
    expect(heardChange({ ...DEFAULT_SOUND, pitch: 3 })).toBe(true);
    expect(heardChange({ ...DEFAULT_SOUND, noise: 'light' })).toBe(true);
  });
});
