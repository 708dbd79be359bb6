// WebVTT and SubRip writing and reading: the examples that matter, damaged files, and
// properties over any text (the reader takes files from anywhere).
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { cleanCues, parseCueTime, parseVtt, readVtt, vttToSrt, wholeMs, writeSrt, writeVtt, type Cue } from '../../../../src/media/captions/vtt';

describe('writing', () => {
  it('writes WebVTT with escaped text and SubRip without', () => {
    const cues: Cue[] = [
      { start: 62.5, end: 64, text: 'Fish & chips <b>' },
      { start: 3725.0004, end: 3726.9996, text: '  two\n\n\nlines  ' },
      { start: 70, end: 71, text: ' \n ' },
    ];
    expect(writeVtt(cues)).toBe('WEBVTT\n\n00:01:02.500 --> 00:01:04.000\nFish &amp; chips &lt;b&gt;\n\n01:02:05.000 --> 01:02:07.000\ntwo\nlines\n');
    expect(writeSrt(cues)).toBe('1\n00:01:02,500 --> 00:01:04,000\nFish & chips <b>\n\n2\n01:02:05,000 --> 01:02:07,000\ntwo\nlines\n');
  });

  it.each([
    [0, '00:00:00.000'],
    [-3, '00:00:00.000'],
    [Number.NaN, '00:00:00.000'],
    [0.0005, '00:00:00.001'],
    [59.9996, '00:01:00.000'],
    [360000, '100:00:00.000'],
  ])('writes %s s as %s', (t, text) => {
    expect(writeVtt([{ start: t, end: t, text: 'x' }]).split('\n')[2]).toBe(`${text} --> ${text}`);
  });

  it('writes no cue block for no cues', () => {
    expect(writeVtt([])).toBe('WEBVTT\n\n');
    expect(writeSrt([])).toBe('');
  });
});

describe('reading', () => {
  it.each([
    ['01:02.500', 62.5],
    ['1:02.500', 62.5],
    ['00:01:02.500', 62.5],
    ['00:01:02,500', 62.5],
    ['10:00:00.001', 36000.001],
    ['1:2.500', null],
    ['01:62.000', null],
    ['01:02', null],
    ['a:02.500', null],
    ['', null],
  ])('reads the time %j as %s', (text, seconds) => {
    const t = parseCueTime(text);
    if (seconds === null) expect(t).toBeNull();
    else expect(t).toBeCloseTo(seconds, 9);
  });

  it('reads cues without hours, with settings, tags and entities', () => {
    const text = '\uFEFFWEBVTT - a title\r\n\r\nNOTE written by hand\r\n\r\nintro\r\n01:02.500 --> 01:04.000 align:start line:0\r\n<v Ann>Fish &amp; <i>chips</i></v> &lt;3&nbsp;\r\nsecond line\r\n';
    expect(parseVtt(text)).toEqual([{ start: 62.5, end: 64, text: 'Fish & chips <3\u00a0\nsecond line' }]);
  });

  it('reads SubRip through the same reader and converts WebVTT to SubRip', () => {
    const srt = '1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,500\nThere & back\n';
    expect(parseVtt(srt)).toEqual([
      { start: 1, end: 2, text: 'Hello' },
      { start: 3, end: 4.5, text: 'There & back' },
    ]);
    expect(vttToSrt('WEBVTT\n\n00:01.000 --> 00:02.000\nA &amp; B\n')).toBe('1\n00:00:01,000 --> 00:00:02,000\nA & B\n');
  });

  it('keeps what it can of a damaged file and names the lines that failed', () => {
    const text = ['WEBVTT', '', '00:01.000 --> 00:02.000', 'one', '', '00:0x.000 --> 00:03.000', 'broken', '', 'stray text', '', '3', '00:04.000 --> 00:05.000', 'three', '', '00:06.000 -->', 'no end'].join('\n');
    expect(readVtt(text)).toEqual({
      cues: [
        { start: 1, end: 2, text: 'one' },
        { start: 4, end: 5, text: 'three' },
      ],
      failedLines: [6, 9, 15],
    });
  });
});

const cueText = fc.string({ unit: fc.constantFrom('a', 'Z', ' ', '\n', '\r', '&', '<', '>', ';', '-->', 'amp', 'lt', 'é', '\u00a0', '\t', '1') });
const cue = fc.record({ start: fc.double({ min: 0, max: 400000, noNaN: true }), end: fc.double({ min: 0, max: 400000, noNaN: true }), text: cueText });

describe('properties', () => {
  it('never throws on any text and reads only finite, non-negative times', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.string({ unit: fc.constantFrom('0', '1', ':', '.', ',', '-->', ' ', '\n', 'WEBVTT', '<', '&amp;') })), (text) => {
        const { cues, failedLines } = readVtt(text);
        for (const c of cues) {
          expect(Number.isFinite(c.start) && c.start >= 0 && Number.isFinite(c.end) && c.end >= 0).toBe(true);
        }
        for (const n of failedLines) expect(n).toBeGreaterThanOrEqual(1);
      }),
      { numRuns: 2000 },
    );
  });

  it('reads back what it wrote: the cleaned cues at whole milliseconds', () => {
    fc.assert(
      fc.property(fc.array(cue, { maxLength: 8 }), (cues) => {
        const want = cleanCues(cues).map((c) => ({ start: wholeMs(c.start), end: wholeMs(c.end), text: c.text }));
        const back = (read: Cue[]) => read.map((c) => ({ start: wholeMs(c.start), end: wholeMs(c.end), text: c.text }));
        expect(back(parseVtt(writeVtt(cues)))).toEqual(want);
        expect(readVtt(writeVtt(cues)).failedLines).toEqual([]);
      }),
      { numRuns: 1000 },
    );
  });
});
