// The timeline's grabbing and the limits of a drag; the drag itself is dragRange's.
import { describe, expect, it } from 'vitest';
import { dragLimits, grabAt } from '../../../../src/media/cutview/timeline';
import { dragRange } from '../../../../src/media/cutting/ranges';
import { proposalSummary } from '../../../../src/media/cutview/fillers';

describe('timeline', () => {
  it.each<[string, number, boolean, string]>([
    ['the left edge with a mouse', 105, false, 'start'],
    ['the right edge with a mouse', 195, false, 'end'],
    ['the middle', 150, false, 'move'],
    ['15 px in with touch', 115, true, 'start'],
  ])('grabs %s', (_, x, touch, want) => expect(grabAt(x, 100, 200, touch)).toBe(want));

  it('grabs a narrow range by its thirds', () => {
    expect([100, 104, 105, 109].map((x) => grabAt(x, 100, 109, false))).toEqual(['start', 'move', 'move', 'end']);
  });

  it('bounds a cut by cuts and a mute by both, and snaps within 8 px to edges and the playhead', () => {
    const edits = { cuts: [{ start: 1, end: 2 }, { start: 6, end: 7 }], mutes: [{ start: 3, end: 4 }, { start: 4.5, end: 5 }] };
    const cut = dragLimits('cut', 0, edits, 10, 2.6, 100);
    expect(cut.room).toEqual({ start: 0, end: 6 });
    // Dragging the cut's end to 2.95 snaps to the mute's start (5 px away).
    expect(dragRange(edits.cuts[0], 'end', 0.95, cut.room, cut.snap)).toEqual({ start: 1, end: 3 });
    // 2.55 is 5 px from the playhead at 2.6.
    expect(dragRange(edits.cuts[0], 'end', 0.55, cut.room, cut.snap)).toEqual({ start: 1, end: 2.6 });
    const mute = dragLimits('mute', 1, edits, 10, 0, 100);
    expect(mute.room).toEqual({ start: 4, end: 6 });
    expect(dragRange(edits.mutes[1], 'move', 5, mute.room, mute.snap)).toEqual({ start: 5.5, end: 6 });
  });
});

describe('the filler summary', () => {
  const none = { cuts: [], mutes: [], fillersMuted: 0, fillersCut: 0, pausesCut: 0 };
  const mute = { fillers: true, fillerMode: 'mute' as const, pauses: true, pauseLength: 1 };
  it.each([
    ['parts found', { ...none, fillersMuted: 2, pausesCut: 1 }, mute, '2 filler words muted, 1 pause cut'],
    ['one of each kind', { ...none, fillersCut: 1, pausesCut: 3 }, { ...mute, fillerMode: 'cut' as const }, '1 filler word cut, 3 pauses cut'],
    ['nothing while muting', none, mute, 'Nothing to mute or cut.'],
    ['nothing while cutting', none, { ...mute, fillerMode: 'cut' as const }, 'Nothing to cut.'],
  ])('%s', (_, p, settings, want) => expect(proposalSummary(p, settings)).toBe(want));
});
