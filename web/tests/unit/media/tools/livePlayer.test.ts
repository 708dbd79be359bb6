// The live sound preview's timing: where the playhead is on the kept timeline, when a piece
// plays on the audio clock, and which pieces are kept; and its loudness, quick then whole.
import { describe, expect, it } from 'vitest';
import { heardChange, keptTimeOf, LEAD, pieceKept, pieceTiming } from '../../../../src/media/tools/livePlayer';
import { PreviewLoudness, QUICK_MEASURE, quickPiecesFix } from '../../../../src/media/tools/preview';
import { DEFAULT_SOUND, type MeasuredLoudness } from '../../../../src/media/tools/sound';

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

const loud = (i: number, tp = i + 6, lra = 5): MeasuredLoudness => ({ i, tp, lra, thresh: i - 10, offset: 0 });

describe('loudness in the live sound preview', () => {
  it.each([
    // Both linear: the gain between the two, 10^((g_full − g_quick)/20) with g = −16 − i.
    ['both linear, louder whole', loud(-22), loud(-20), 10 ** (-2 / 20)],
    ['both linear, quieter whole', loud(-20), loud(-26), 10 ** (6 / 20)],
    ['the same', loud(-30), loud(-30), 1],
    // The whole file's gain would push its peak over −1.5 dBTP: not a plain gain.
    ['whole not linear by peak', loud(-22), loud(-22, -1), 'render-again'],
    ['whole not linear by range', loud(-22), loud(-22, -20, 12), 'render-again'],
    ['quick not linear', loud(-22, -2), loud(-22), 'render-again'],
    // A steady sound measures a range of 0, which FFmpeg evens out dynamically, not by a gain.
    ['quick of a steady sound', loud(-22, -20, 0), loud(-22), 'render-again'],
    // Too quiet to measure (no loudness filter) on one side only.
    ['quick silent', loud(-80), loud(-22), 'render-again'],
    ['whole silent', loud(-22), null, 'render-again'],
    ['neither usable', null, loud(-90), 1],
  ])('%s', (_, quick, full, want) => {
    const got = quickPiecesFix(quick, full);
    if (typeof want === 'number') expect(got as number).toBeCloseTo(want, 9);
    else expect(got).toBe(want);
  });

  /** A measurer answering from a table of whole and quick results, recording what it was asked. */
  function measurer(quick: MeasuredLoudness | null, full: MeasuredLoudness | null) {
    const asked: [number, number | null][] = [];
    let releaseFull: () => void = () => {};
    const fullHeld = new Promise<void>((r) => (releaseFull = r));
    const measure = async (from: number, to: number | null) => {
      asked.push([from, to]);
      if (to !== null) return quick;
      await fullHeld;
      return full;
    };
    return { asked, measure, releaseFull };
  }

  it('renders the first pieces with one quick measurement from the first piece, then with the whole one', async () => {
    const m = measurer(loud(-22), loud(-20));
    const l = new PreviewLoudness(m.measure);
    const whole = l.measureFull();
    expect(await l.forPiece(12)).toEqual({ measured: loud(-22), by: 'quick' });
    expect(await l.forPiece(14)).toEqual({ measured: loud(-22), by: 'quick' });
    expect(l.gainOf('quick')).toBe(1);
    m.releaseFull();
    expect(await whole).toBeCloseTo(10 ** (-2 / 20), 9);
    expect(l.gainOf('quick')).toBeCloseTo(10 ** (-2 / 20), 9);
    expect(l.gainOf('full')).toBe(1);
    expect(await l.forPiece(16)).toEqual({ measured: loud(-20), by: 'full' });
    expect(m.asked).toEqual([[0, null], [12, 12 + QUICK_MEASURE]]);
  });

  it('throws the quick pieces away when the whole file is not a plain gain away', async () => {
    const m = measurer(loud(-22), loud(-22, -1));
    const l = new PreviewLoudness(m.measure);
    const whole = l.measureFull();
    await l.forPiece(0);
    m.releaseFull();
    expect(await whole).toBe('render-again');
    expect(l.gainOf('quick')).toBeNull();
    expect(l.gainOf('full')).toBe(1);
  });

  it('needs no quick measurement once the whole one is there, and asks again after a failed one', async () => {
    const m = measurer(loud(-22), loud(-20));
    const l = new PreviewLoudness(m.measure);
    m.releaseFull();
    await l.measureFull();
    expect(await l.forPiece(5)).toEqual({ measured: loud(-20), by: 'full' });
    expect(m.asked).toEqual([[0, null]]);

    let fail = true;
    const flaky = new PreviewLoudness(async () => {
      if (fail) throw new Error('gone');
      return loud(-30);
    });
    await expect(flaky.forPiece(0)).rejects.toThrow('gone');
    fail = false;
    expect(await flaky.forPiece(0)).toEqual({ measured: loud(-30), by: 'quick' });
  });
});
