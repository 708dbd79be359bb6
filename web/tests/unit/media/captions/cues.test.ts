// Cue building, line breaks, fingerprints and check records, by the rules' own examples.
import { describe, expect, it } from 'vitest';
import { buildCues, cueKey, cuesFingerprint, languageCode3, wrapCaption, type CaptionWord } from '../../../../src/media/captions/cues';
import { checkRecordFromEdit, checkStatus, mergeFlags, passedKeys } from '../../../../src/media/captions/check';
import { writeVtt } from '../../../../src/media/captions/vtt';

/** Words 0.3 s long, each starting `step` after the previous one's start. */
function words(texts: string[], step = 0.35, from = 0): CaptionWord[] {
  return texts.map((text, i) => ({ start: from + i * step, end: from + i * step + 0.3, text }));
}

describe('building cues', () => {
  it.each([
    ['0.8 s apart: two cues', 0.8, 2],
    ['0.79 s apart: one cue', 0.79, 1],
  ])('%s', (_, gap, count) => {
    const cues = buildCues([
      { start: 0, end: 1, text: 'one' },
      { start: 1 + gap, end: 2 + gap, text: 'two' },
    ]);
    expect(cues.length).toBe(count);
  });

  it('closes at a sentence end from 20 characters, at a clause end from 50', () => {
    // "Hello there friend." is 19 characters: the cue goes on.
    expect(buildCues(words(['Hello', 'there', 'friend.', 'Next', 'one.'])).map((c) => c.text)).toEqual(['Hello there friend. Next one.']);
    expect(buildCues(words(['Hello', 'there', 'my', 'friend.', 'Next', 'one.'])).map((c) => c.text)).toEqual(['Hello there my friend.', 'Next one.']);
    expect(buildCues(words(['A', 'twelve', 'ch.', 'rest'])).map((c) => c.text)).toEqual(['A twelve ch. rest']);
    expect(buildCues(words(['Well,', 'it', 'is', 'short,', 'so', 'on'])).length).toBe(1);
    const long = 'aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee,'.split(' ');
    expect(buildCues(words([...long, 'after'])).map((c) => c.text.replace('\n', ' '))).toEqual([long.join(' '), 'after']);
  });

  it('keeps a cue within 84 characters and 6 seconds', () => {
    const many = buildCues(words(Array.from({ length: 30 }, () => 'word'), 0.35));
    expect(many.every((c) => c.text.replace('\n', ' ').length <= 84)).toBe(true);
    const slow = buildCues(words(Array.from({ length: 20 }, (_, i) => `w${i}`), 0.7));
    expect(slow.every((c) => c.end - c.start <= 6)).toBe(true);
    expect(slow.length).toBeGreaterThan(1);
  });

  it('stretches short cues to 1 s, but not past the next start', () => {
    const cues = buildCues([
      { start: 0, end: 0.3, text: 'This is a whole sentence.' },
      { start: 0.5, end: 0.6, text: 'And so is this one here.' },
      { start: 2, end: 2.2, text: 'Hi.' },
    ]);
    expect(cues).toEqual([
      { start: 0, end: 0.5, text: 'This is a whole sentence.' },
      { start: 0.5, end: 1.5, text: 'And so is this one here.' },
      { start: 2, end: 3, text: 'Hi.' },
    ]);
  });
});

describe('line breaks', () => {
  it('breaks a 60-character cue once at the most even blank', () => {
    const text = 'The quick brown fox jumps over the lazy dog and runs far away';
    const wrapped = wrapCaption(text);
    const [a, b] = wrapped.split('\n');
    expect(wrapped.split('\n').length).toBe(2);
    expect(`${a} ${b}`).toBe(text);
    expect(Math.max(a.length, b.length)).toBe(30);
  });

  it('prefers a break after a comma up to 3 characters less even', () => {
    // Even break: 30/29 characters; after the comma: 33/26, which counts as 29.
    const text = 'aaaa bbbb cccc dddd eeee fffff, gg hhhh iiii jjjj kkkk ll';
    expect(wrapCaption(text).split('\n')[0]).toBe('aaaa bbbb cccc dddd eeee fffff,');
    expect(wrapCaption('short enough')).toBe('short enough');
  });
});

describe('marks', () => {
  it('fingerprints the WebVTT text with FNV-1a', () => {
    // FNV-1a of "WEBVTT\n\n", worked by hand from the offset and prime.
    let h = 2166136261;
    for (const c of 'WEBVTT\n\n') h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0;
    expect(cuesFingerprint([])).toBe(h.toString(16).padStart(8, '0'));
    expect(cuesFingerprint([{ start: 1, end: 2, text: 'a' }])).toMatch(/^[0-9a-f]{8}$/);
    expect(cuesFingerprint([{ start: 1, end: 2, text: 'a' }])).not.toBe(cuesFingerprint([{ start: 1, end: 2.001, text: 'a' }]));
    expect(cueKey({ start: 1.0004, end: 2.5, text: 'x y' })).toBe('1000 2500 x y');
    expect([languageCode3('en-GB'), languageCode3('PT'), languageCode3('xx'), languageCode3(null)]).toEqual(['eng', 'por', 'und', 'und']);
  });

  it('reads a check record as passed, under review or unchecked', () => {
    const cues = [{ start: 1, end: 2, text: 'a' }];
    const record = { version: 1 as const, at: 0, captions: cuesFingerprint(cues), flags: [] };
    expect(checkStatus(null, cues)).toBe('unchecked');
    expect(checkStatus(record, cues)).toBe('passed');
    expect(checkStatus({ ...record, flags: [{ kind: 'mismatch', heard: 'b', start: 1, end: 2 }] }, cues)).toBe('review');
    expect(checkStatus(record, [...cues, { start: 3, end: 4, text: 'new' }])).toBe('unchecked');
    expect(checkStatus({ ...record, captions: 'ffffffff', embedded: true }, [])).toBe('passed');
  });

  it('merges flags into the editor and keeps a record only for edits of flagged cues', () => {
    const cues = [
      { start: 1, end: 2, text: 'good' },
      { start: 3, end: 4, text: 'bad' },
    ];
    const edited = mergeFlags(cues, [
      { kind: 'mismatch', heard: 'bat', start: 3.0004, end: 4 },
      { kind: 'uncaptioned', heard: 'more words', start: 5, end: 6 },
    ]);
    expect(edited.map((c) => [c.text, c.flag?.kind])).toEqual([
      ['good', undefined],
      ['bad', 'mismatch'],
      ['more words', 'uncaptioned'],
    ]);
    const passed = passedKeys(edited);
    edited[1] = { ...edited[1], text: 'bat', flag: { ...edited[1].flag!, resolved: true } };
    const record = checkRecordFromEdit(passed, edited, 42)!;
    expect(record.flags).toEqual([{ kind: 'uncaptioned', heard: 'more words', start: 5, end: 6 }]);
    expect(checkStatus(record, edited)).toBe('review');
    // A cue added without a check makes the record meaningless.
    expect(checkRecordFromEdit(passed, [...edited, { start: 7, end: 8, text: 'unchecked' }])).toBeNull();
    expect(checkRecordFromEdit(passed, edited.slice(1))).toBeNull();
    expect(writeVtt(edited)).toContain('bat');
  });
});
