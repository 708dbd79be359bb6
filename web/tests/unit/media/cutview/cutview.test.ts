import { describe, expect, it } from 'vitest';
import type { Transcript } from '../../../../src/media/captions/sidecars';
import { cutAfter, EditHistory, emptyEdits, keptToSave, unsavedNote, markAt, playbackJump, playStart, seekKeyTarget, tickLabel, tickStep } from '../../../../src/media/cutview/edits';
import { DEFAULT_FILLER_SETTINGS, isFiller, proposeFillerEdits } from '../../../../src/media/cutview/fillers';
import { cutRunAround, isWordCut, panelWords, putWordsBack, stepWordSelection, wordJoiner, wordsCutSpan } from '../../../../src/media/cutview/words';

const FILLERS = new Set(['um', 'uh', 'hmm']);
const transcript = (words: [number, number, string][], language = 'en'): Transcript => ({
  language,
  duration: 20,
  segments: [{ start: 0, end: 20, text: '', words: words.map(([start, end, text]) => ({ start, end, text })) }],
});
const near = (r: { start: number; end: number }[]) => r.map((x) => [+x.start.toFixed(3), +x.end.toFixed(3)]);

describe('edit history', () => {
  it('undoes and redoes whole snapshots and keeps mutes outside cuts', () => {
    const h = new EditHistory(10);
    h.change(() => ({ mutes: [{ start: 1, end: 4 }] }));
    h.change((e) => ({ cuts: [...e.cuts, { start: 2, end: 3 }], sound: { ...e.sound, speed: 1.5 } }));
    expect(near(h.current.mutes)).toEqual([[1, 2], [3, 4]]);
    expect(h.undo()).toBe(true);
    expect(h.current).toMatchObject({ cuts: [], mutes: [{ start: 1, end: 4 }], sound: { speed: 1 } });
    expect(h.redo()).toBe(true);
    expect(h.current.sound.speed).toBe(1.5);
    h.undo();
    h.change(() => ({ cuts: [{ start: 9, end: 12 }] }));
    expect(h.canRedo).toBe(false);
    expect(near(h.current.cuts)).toEqual([[9, 10]]);
  });

  it('marks ranges at the playhead, turning a pending mute into a cut and ignoring slivers', () => {
    let s = markAt(null, 'mute', 4);
    expect(s).toEqual({ pending: { at: 4, kind: 'mute' }, made: null });
    s = markAt(s.pending, 'cut', 2);
    expect(s.made).toEqual({ start: 2, end: 4, kind: 'cut' });
    expect(markAt({ at: 3, kind: 'cut' }, 'cut', 3.005).made).toBeNull();
    expect(cutAfter(6, 10)).toEqual({ cut: { start: 6, end: 10 }, playhead: 10 });
  });

  it('jumps playback over cuts and restarts from a final cut at the first kept time', () => {
    const cuts = [{ start: 0, end: 1 }, { start: 3, end: 5 }, { start: 8, end: 10 }];
    expect([playbackJump(cuts, 2, 10), playbackJump(cuts, 3.5, 10), playbackJump(cuts, 9, 10)]).toEqual([undefined, 5, null]);
    expect([playStart(cuts, 9, 10), playStart(cuts, 4, 10), playStart(cuts, 2, 10)]).toEqual([1, 5, 2]);
  });

  it('saves the kept parts, or nothing when every part is cut', () => {
    expect(keptToSave([{ start: 1, end: 2 }], 5)).toEqual([{ start: 0, end: 1 }, { start: 2, end: 5 }]);
    expect(keptToSave([{ start: 0, end: 4.995 }], 5)).toBeNull();
    expect(keptToSave([], 5)).toEqual([{ start: 0, end: 5 }]);
  });

  it.each([
    [400, 0.5, '0:01.5', 1.5],
    [100, 1, '1:05', 65],
    [1, 120, '2:00', 120],
    [0.01, 3600, '60:00', 3600],
  ])('at %f px/s ticks every %f s, labelled like %s', (zoom, step, label, t) => {
    expect(tickStep(zoom)).toBe(step);
    expect(tickLabel(t, step)).toBe(label);
  });
});

describe('filler words and pauses', () => {
  it.each([
    ['um', true],
    ['Ummm,', true],
    ['uhhh', true],
    ['hmmmm', true],
    ['umbrella', false],
  ])('%s is a filler: %s', (text, yes) => {
    expect(isFiller(text, FILLERS)).toBe(yes);
  });

  const words: [number, number, string][] = [[3, 3.5, 'So'], [3.8, 4.1, 'um'], [4.3, 4.8, 'yes'], [4.9, 5.2, 'fine']];

  it('mutes a filler 0.3 s after a word from 0.04 s before it', () => {
    const p = proposeFillerEdits(transcript(words), 6, FILLERS, { ...DEFAULT_FILLER_SETTINGS, pauses: false });
    expect(near(p.mutes)).toEqual([[3.76, 4.14]]);
    expect(p.fillersMuted).toBe(1);
  });

  it('cuts a filler from 0.15 s after the word before it to 0.15 s before the next', () => {
    const p = proposeFillerEdits(transcript(words), 6, FILLERS, { ...DEFAULT_FILLER_SETTINGS, fillerMode: 'cut', pauses: false });
    expect(near(p.cuts)).toEqual([[3.65, 4.15]]);
    expect(p.fillersCut).toBe(1);
  });

  it('cuts 3 s of silence before the first word up to 0.15 s before it, and a long end', () => {
    const p = proposeFillerEdits(transcript(words), 8, FILLERS, { ...DEFAULT_FILLER_SETTINGS, fillers: false });
    expect(near(p.cuts)).toEqual([[0, 2.85], [5.35, 8]]);
    expect(p.pausesCut).toBe(2);
  });

  it('proposes nothing already cut', () => {
    const p = proposeFillerEdits(transcript(words), 6, FILLERS, { ...DEFAULT_FILLER_SETTINGS, fillerMode: 'cut' }, { cuts: [{ start: 0, end: 4.2 }], mutes: [] });
    expect(p.cuts.every((c) => c.start >= 4.2 || c.end <= 0)).toBe(true);
    expect(p.fillersCut + p.pausesCut).toBe(0);
  });
});

describe('cutting by words', () => {
  const t = transcript([[0.5, 1, 'Hello'], [1, 1.05, ','], [1.2, 1.6, 'big'], [1.8, 2.2, 'world'], [5, 5.5, 'Again']]);
  const w = panelWords(t);

  it('joins punctuation to its word and breaks paragraphs at 2 s gaps', () => {
    expect(w.map((x) => x.text)).toEqual(['Hello,', 'big', 'world', 'Again']);
    expect(w.map((x) => x.paragraph)).toEqual([false, false, false, true]);
    expect([wordJoiner('ja'), wordJoiner('zh-Hant'), wordJoiner('yue'), wordJoiner('en')]).toEqual(['', '', '', ' ']);
  });

  it('cuts the first word from 0 and a middle one into half of each gap', () => {
    expect(near([wordsCutSpan(w, 0, 0, 6)])).toEqual([[0, 1.125]]);
    expect(near([wordsCutSpan(w, 1, 1, 6)])).toEqual([[1.125, 1.7]]);
    expect(near([wordsCutSpan(w, 3, 3, 6)])).toEqual([[2.35, 6]]);
  });

  it('puts words back, drops slivers, and selects a whole run of cut words', () => {
    const cuts = [{ start: 1.125, end: 2.35 }];
    expect(w.map((x) => isWordCut(x, cuts))).toEqual([false, true, true, false]);
    expect(cutRunAround(w, 2, cuts)).toEqual([1, 2]);
    expect(near(putWordsBack(cuts, w, 1, 1, 6))).toEqual([[1.7, 2.35]]);
    expect(putWordsBack([{ start: 1.125, end: 1.7 }], w, 1, 1, 6)).toEqual([]);
  });
});

describe('the note for unsaved edits', () => {
  const r = [{ start: 1, end: 2 }];
  const cases: [string, Partial<ReturnType<typeof emptyEdits>>, boolean, string][] = [
    ['cuts', { cuts: r }, true, 'Your cuts to “a.mp4” aren\'t saved yet. You can save over the original, or save a new file and keep the original as it is.'],
    ['mutes', { mutes: r }, true, 'Your mutes to “a.mp4” aren\'t saved yet. You can save over the original, or save a new file and keep the original as it is.'],
    ['both', { cuts: r, mutes: [{ start: 3, end: 4 }] }, true, 'Your cuts and mutes to “a.mp4” aren\'t saved yet. You can save over the original, or save a new file and keep the original as it is.'],
    ['a speed with cuts', { cuts: r, sound: { ...emptyEdits().sound, speed: 2 } }, true, 'Your changes to “a.mp4” aren\'t saved yet. You can save over the original, or save a new file and keep the original as it is.'],
    ['cuts that cannot go over the file', { cuts: r }, false, 'Your cuts to “a.mp4” aren\'t saved yet. You can save them as a new file and keep the original as it is.'],
  ];
  it.each(cases)('names %s', (_, edits, over, text) => {
    expect(unsavedNote('a.mp4', { ...emptyEdits(), ...edits }, over)).toBe(text);
  });
});

describe('seeking and word keys', () => {
  const seeks: [string, boolean, number, number | null][] = [
    ['arrowleft', false, 9, 8],
    ['arrowright', false, 9, 10],
    ['arrowleft', true, 9, 4],
    ['arrowright', true, 9, 14],
    ['arrowleft', true, 3, 0],
    ['arrowright', true, 17, 20],
    ['home', false, 9, 0],
    ['end', false, 9, 20],
    [',', false, 0, 0],
    ['x', false, 9, null],
  ];
  it.each(seeks)('%s (shift %s) from %s s goes to %s', (key, shift, at, to) => {
    expect(seekKeyTarget(key, shift, at, 20)).toBe(to);
  });

  it('moves the word selection one word, extends it with Shift away from the anchor, and stays within the words', () => {
    expect(stepWordSelection(null, -1, 5, 1, false)).toEqual({ selection: [0, 0], anchor: 0, focus: 0 });
    expect(stepWordSelection([1, 3], 1, 5, 1, false)).toEqual({ selection: [4, 4], anchor: 4, focus: 4 });
    expect(stepWordSelection([1, 3], 1, 5, -1, false)).toEqual({ selection: [0, 0], anchor: 0, focus: 0 });
    expect(stepWordSelection([2, 2], 2, 5, 1, true)).toEqual({ selection: [2, 3], anchor: 2, focus: 3 });
    expect(stepWordSelection([2, 3], 3, 5, -1, true)).toEqual({ selection: [1, 3], anchor: 3, focus: 1 });
    expect(stepWordSelection([2, 3], 2, 5, -1, true)).toEqual({ selection: [2, 2], anchor: 2, focus: 2 });
    expect(stepWordSelection([4, 4], 4, 5, 1, false)).toEqual({ selection: [4, 4], anchor: 4, focus: 4 });
    expect(stepWordSelection(null, -1, 0, 1, false)).toBeNull();
  });
});
