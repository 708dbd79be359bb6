// The export dialog's rules: when the caption warning comes first, its buttons, and a browser's notes.
import { describe, expect, it } from 'vitest';
import { browserNotes, gallerySaved, warningDialog, warnsBefore } from '../../../../src/media/export/dialogRules';

const warning = { text: 'This video has no captions…', unchecked: true };

describe('the caption warning', () => {
  it.each([
    ['Recordings/Video/talk.webm', 'save', warning, [], true],
    ['Recordings/Video/talk.webm', 'post', warning, [], true],
    ['Recordings/Video/talk.webm', 'download', warning, [], true],
    ['Recordings/Video/talk.webm', 'captions', warning, [], false],
    ['Recordings/Video/talk.webm', 'reveal', warning, [], false],
    ['Recordings/Video/talk.webm', 'copy-link', warning, [], false],
    ['Recordings/Video/talk.webm', 'save', null, [], false],
    ['Recordings/Video/talk.webm', 'save', warning, ['Recordings/Video/talk.webm'], false],
    ['Recordings/Video/other.webm', 'save', warning, ['Recordings/Video/talk.webm'], true],
    ['Recordings/Video/Exported/project.mp4', 'save', warning, [], false],
  ] as const)('%s, %s → %s', (path, kind, w, seen, shown) => {
    expect(warnsBefore(path, kind, w, new Set(seen))).toBe(shown);
  });

  it('speaks of a transcript for sound and offers the check only when never checked', () => {
    expect(warningDialog('Recordings/Audio/a.m4a', warning)).toEqual({ title: 'No transcript?', text: warning.text, check: 'Check transcript' });
    expect(warningDialog('Recordings/Video/a.webm', { ...warning, unchecked: false })).toEqual({ title: 'Missing captions?', text: warning.text, check: null });
  });
});

describe('notes', () => {
  it('names the gallery when the phone names no place', () => {
    expect([gallerySaved('Pictures/Quorvel'), gallerySaved(null), gallerySaved(' ')]).toEqual(['Saved to Pictures/Quorvel.', 'Saved to your gallery.', 'Saved to your gallery.']);
  });

  it.each([
    ['Recordings/Video/a.webm', { canCopy: true, hasCaptions: true, canTranscribe: false }, ['Download saves the original WEBM. Post to… converts it to MP4 first, which takes a while.'], ['Save it as MP4 or WEBM']],
    ['Recordings/Video/a.mov', { canCopy: false, hasCaptions: false, canTranscribe: false }, ['Converting to MP4 needs the desktop or mobile app. The browser downloads the original MOV.'], ['Save it as MP4 or MOV', 'Make captions and save them as .vtt or .srt']],
    ['Recordings/Video/a.mov', { canCopy: false, hasCaptions: false, canTranscribe: true }, ['Converting to MP4 needs the desktop or mobile app. The browser downloads the original MOV.'], ['Save it as MP4 or MOV']],
    ['Recordings/Video/a.mp4', { canCopy: true, hasCaptions: true, canTranscribe: true }, [], []],
    ['Recordings/Audio/a.ogg', { canCopy: true, hasCaptions: false, canTranscribe: false }, [], ['Save it as M4A or OGG']],
    ['Recordings/Images/a.png', { canCopy: true, hasCaptions: false, canTranscribe: false }, [], []],
  ])('%s in a browser (%o)', (path, o, notes, more) => {
    expect(browserNotes(path, o)).toEqual({ notes, more });
  });
});
