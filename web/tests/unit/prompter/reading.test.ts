import { describe, expect, it } from 'vitest';
import { buildScript, buildScriptFromTexts } from '../../../src/prompter/follow';
import { isStopWord, readingWeights, splitParagraphs, wordDurationMs } from '../../../src/prompter/reading';
import { prompterHelpText } from '../../../src/prompter/screenLogic';

const weights = (...paragraphs: string[]) => readingWeights(buildScriptFromTexts(paragraphs));

describe('readingWeights', () => {
  it.each([
    ['no words', ['— … !!!'], []],
    ['one word', ['Hi'], [2]],
    ['one word with a clause end', ['Hi,'], [2.4]],
    ['one word with a sentence end', ['Hi!'], [3.2]],
    ['semicolon inside', ['one; two'], [1.4, 2]],
    ['full stop inside', ['one. two'], [2.2, 2]],
    ['comma hidden by a closing quote', ['say "yes,” now'], [1, 1, 2]],
    ['exclamation before a closing quote', ['say "yes!” now'], [1, 2.2, 2]],
    ['decimal point', ['pi is 3.14 ok'], [1, 1, 1, 2]],
    ['abbreviation', ['Mr. Smith'], [2.2, 2]],
    ['lone dash between words', ['wait — now'], [1.4, 2]],
    ['em dash joining words', ['wait—now'], [1.4, 2]],
    ['hyphen is no clause end', ['well-known fact'], [1, 1, 2]],
    ['closing bracket after a sentence end', ['(done.) next'], [2.2, 2]],
    ['ideographic full stop', ['我们走吧。他们来了。'], null],
    ['two paragraphs', ['a b.', 'c'], [1, 3.2, 2]],
  ])('%s', (_name, paragraphs, expected) => {
    const w = weights(...paragraphs);
    if (expected) expect(w).toEqual(expected);
  });

  it('weighs the last word before an ideographic full stop as a sentence end', () => {
    const model = buildScriptFromTexts(['我们走吧。他们来了。']);
    const w = readingWeights(model);
    const stops = w.map((x, i) => [model.written[i], x]).filter(([, x]) => (x as number) >= 2);
    expect(stops).toHaveLength(2);
    expect(w[w.length - 1]).toBe(3.2);
    expect(stops[0]![1]).toBe(2.2);
  });

  it('lets the last piece of a word split by marks stand', () => {
    const model = buildScript([
      { type: 'paragraph', runs: [{ text: 'Wo', marks: ['bold'] }, { text: 'rd. next', marks: [] }] },
    ]);
    expect(readingWeights(model)).toEqual([2.2, 2]);
  });
});

describe('timing and stops', () => {
  it.each([
    [1, 60, 1000],
    [3.2, 60, 3200],
    [1, 140, 428.6],
    [2.2, 140, 942.9],
    [1, 260, 230.8],
    [3.2, 260, 738.5],
  ])('weight %d at %d wpm lasts %d ms', (weight, wpm, ms) => {
    expect(wordDurationMs(weight, wpm)).toBeCloseTo(ms, 1);
  });

  it('stops at sentence and paragraph ends only', () => {
    expect([1, 1.4, 2, 2.2, 2.4, 3.2].map(isStopWord)).toEqual([false, false, true, true, true, true]);
  });

  it('labels the text view for both modes', () => {
    expect(prompterHelpText(false)).toBe(
      'Script. Space starts or stops, left and right arrows move the highlight, up and down arrows or Page Up and Page Down move a line, Home restarts.',
    );
    expect(prompterHelpText(true)).toContain('up and down arrows change the speed, Page Up and Page Down move a line, Home');
  });
});

describe('splitParagraphs', () => {
  it.each([
    ['one\r\n\r\ntwo', ['one', 'two']],
    ['one\n   \ntwo', ['one', 'two']],
    ['one\ntwo', ['one\ntwo']],
    ['one\r\rtwo', ['one', 'two']],
    [' \n\t\n ', []],
  ])('%j', (text, expected) => {
    expect(splitParagraphs(text)).toEqual(expected);
  });
});
