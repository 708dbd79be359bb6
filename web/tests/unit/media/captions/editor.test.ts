// The caption editor's rules and the sentences of the captions tools.
import { describe, expect, it } from 'vitest';
import { CaptionEdit } from '../../../../src/media/captions/editor';
import { mergeFlags, checkStatus } from '../../../../src/media/captions/check';
import { cuesFingerprint } from '../../../../src/media/captions/cues';
import { checkText, countText, draftNote, flagText, quoted, savedText } from '../../../../src/media/captions/messages';

const cues = [
  { start: 1, end: 2, text: 'good' },
  { start: 3, end: 4, text: 'bad' },
  { start: 6, end: 7, text: 'later' },
];

describe('editing captions', () => {
  it('moves edges to the playhead within limits and adds cues that fit before the next', () => {
    const e = new CaptionEdit(cues);
    e.startAtPlayhead(0, 1.95);
    expect(e.cues[0]).toEqual({ start: 1.8, end: 2, text: 'good' });
    e.endAtPlayhead(0, 0.5);
    expect(e.cues[0].end).toBeCloseTo(2, 9);
    e.startAtPlayhead(0, -3);
    expect(e.cues[0].start).toBe(0);
    const i = e.addAtPlayhead(5.2);
    expect(e.cues[i]).toEqual({ start: 5.2, end: 6, text: '' });
    const j = e.addAtPlayhead(6.9);
    expect(e.cues[j]).toEqual({ start: 6.9, end: 8.9, text: '' });
    expect(e.playing(3.5)).toBe(1);
    expect(e.saved().cues.map((c) => c.text)).toEqual(['good', 'bad', 'later']);
  });

  it('resolves flags by edits and "This is okay", and keeps the check only for checked cues', () => {
    const flagged = mergeFlags(cues, [{ kind: 'mismatch', heard: 'bat', start: 3, end: 4 }]);
    const e = new CaptionEdit(flagged, [{ kind: 'skipped', text: 'x y z', at: 5 }], true);
    expect([e.flagged, e.notAsScripted]).toEqual([1, 1]);
    e.setText(1, 'bat');
    e.resolvePlace(0);
    expect([e.flagged, e.notAsScripted]).toEqual([0, 0]);
    const saved = e.saved(9);
    expect(saved.places).toEqual([]);
    expect(checkStatus(saved.record, saved.cues)).toBe('passed');
    expect(saved.record!.captions).toBe(cuesFingerprint(saved.cues));
    e.setText(0, 'changed');
    expect(e.saved().record).toBeNull();
  });
});

describe('messages', () => {
  it('counts, quotes and explains flags', () => {
    expect([countText(1, false), countText(2, false), countText(1, true), countText(3, true)]).toEqual(['1 caption', '2 captions', '1 line', '3 lines']);
    expect(quoted(Array.from({ length: 30 }, (_, i) => `w${i}`).join(' '))).toMatch(/ w23…$/);
    expect(flagText({ kind: 'mismatch', heard: 'bat' }, false)).toBe('This doesn\'t seem to match what\'s said. Heard: “bat”');
    expect(flagText({ kind: 'mismatch', heard: '' }, false)).toBe('No speech was heard here.');
    expect(flagText({ kind: 'uncaptioned', heard: 'x' }, true)).toBe("This speech wasn't in the transcript, so Quorvel added what it heard. Check the words.");
  });

  it('says what drafting, saving and checking did', () => {
    expect(draftNote({ skipped: [], unspoken: 4, unscripted: 3 }, false)).toBe(
      "4 script words weren't said and are left out. 3 words said that aren't in the script are captioned as heard.",
    );
    expect(draftNote({ skipped: [{ kind: 'skipped', text: 'a', at: 0 }], unspoken: 3, unscripted: 0 }, true)).toMatch(/^One place differs .* written as heard/);
    expect(draftNote({ skipped: [], unspoken: 0, unscripted: 0 }, false)).toBeNull();
    expect(savedText(3, true, false, 1)).toBe('Added 3 captions to the video. Viewers can turn them on in their player. 1 still flagged. Choose Edit captions to see it.');
    expect(savedText(1, false, true, 0)).toBe("Saved the transcript (1 line) with the recording. You'll find a link to it under the player. The transcript passed the check.");
    const record = (flags: { kind: 'mismatch' | 'uncaptioned' }[]) => ({ version: 1 as const, at: 0, captions: '', flags: flags.map((f) => ({ ...f, heard: '', start: 0, end: 1 })) });
    expect(checkText({ captions: 'app', record: record([]), speechSeconds: 3 }, false)).toBe('The captions passed the check. They match everything that was said.');
    expect(checkText({ captions: 'none', record: record([]), speechSeconds: 0 }, true)).toBe("No speech was found in this recording, so there's nothing to transcribe.");
    expect(checkText({ captions: 'none', record: record([{ kind: 'uncaptioned' }, { kind: 'uncaptioned' }]), speechSeconds: 3 }, false)).toBe(
      "There were no captions, so here's what Quorvel heard, as 2 captions to check.",
    );
    expect(checkText({ captions: 'app', record: record([{ kind: 'mismatch' }, { kind: 'uncaptioned' }]), speechSeconds: 3 }, false)).toBe(
      "1 caption doesn't seem to match what's said. 1 caption was added for speech that had none. Check each flagged one. Change it, delete it or choose This is okay, then save.",
    );
  });
});
