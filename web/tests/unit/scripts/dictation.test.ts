import { describe, expect, it } from 'vitest';
import { formatDictation, isEnglishTag } from '../../../src/scripts/dictation';

describe('formatDictation', () => {
  it.each([
    ['hello comma how are you question mark', '', 'en-US', 'Hello, how are you?'],
    ['thanks period new paragraph next point', 'It ends.', 'en-US', 'Thanks.\nNext point'],
    ['hello, comma', '', 'en-US', 'Hello,'],
    ['a semi colon b semicolon c colon d', 'x', 'en-GB', 'a; b; c: d'],
    ['one new line two', '', 'en', 'One\nTwo'],
    ['i think i\'m right', '', 'en-US', 'I think I\'m right'],
    ['i think', 'and so', 'en-US', 'I think'],
    ['comma', 'word', 'en-US', ','],
    ['stop full stop then Exclamation Point', '', 'en-US', 'Stop. Then!'],
    ['ich denke komma i', 'Gut.', 'de-DE', 'Ich denke komma i'],
    ['hallo', 'So', 'de-DE', 'hallo'],
    ['it works. yes', '', 'eng', 'It works. Yes'],
  ])('%s after %j in %s', (text, before, tag, expected) => {
    expect(formatDictation(text, before, tag)).toBe(expected);
  });

  it('knows English tags only', () => {
    expect(['en', 'en-US', 'EN-gb'].map(isEnglishTag)).toEqual([true, true, true]);
    expect(['eng', 'de-DE', 'english'].map(isEnglishTag)).toEqual([false, false, false]);
  });
});
