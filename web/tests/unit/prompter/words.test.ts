import { afterEach, describe, expect, it } from 'vitest';
import {
  englishSoundKey,
  heardWords,
  languageProfile,
  looseMatch,
  matchScore,
  normalizeWord,
  setWordSegmenterForTesting,
  simplifyHan,
  wordSpans,
} from '../../../src/prompter/words';
import { HAN_PAIRS } from '../../../src/prompter/hanTable';

const en = languageProfile('en');
const fr = languageProfile('fr');

describe('normalizeWord', () => {
  it.each([
    ['—', ''],
    ['&', ''],
    ['...', ''],
    ['It’s', 'its'],
    ["it's", 'its'],
    ['café', 'cafe'],
    ['ﬁne', 'fine'],
    ['Ｆｕｌｌ', 'full'],
    ["don't", 'dont'],
    ['3.5', '35'],
    ['R&D', 'rd'],
    ['(world)', 'world'],
    ['Straße', 'straße'],
    ['Ärger', 'arger'],
    ['שָׁלוֹם', 'שלום'],
    ['كَتَبَ', 'كتب'],
    ['हिन्दी', 'हिन्दी'], // Indic vowel signs stay
    ['ガ', 'ガ'], // the voicing mark composes back
    ['x²', 'x2'],
  ])('%s → %s', (text, expected) => {
    expect(normalizeWord(text)).toBe(expected);
  });

  it('brings traditional and simplified Chinese to one form', () => {
    expect(normalizeWord('國們個說來開後')).toBe('国们个说来开后');
    expect(heardWords('我們說中國話')).toEqual(heardWords('我们说中国话'));
  });
});

describe('simplifyHan and its table', () => {
  const pairs: [string, string][] = [];
  const chars = Array.from(HAN_PAIRS);
  for (let i = 0; i < chars.length; i += 2) pairs.push([chars[i]!, chars[i + 1]!]);

  it('maps the characters that matching relies on', () => {
    expect(simplifyHan('國們個說來開後髮發乾係么麼')).toBe('国们个说来开后发发干系幺幺');
    expect(simplifyHan('plain text')).toBe('plain text');
  });

  it('is a final, length-keeping one-to-one table of Han characters', () => {
    expect(chars.length % 2).toBe(0);
    expect(pairs.length).toBeGreaterThan(2900);
    const keys = new Set(pairs.map((p) => p[0]));
    expect(keys.size).toBe(pairs.length);
    let astral = 0;
    for (const [from, to] of pairs) {
      expect(from).toMatch(/^\p{Script=Han}$/u);
      expect(to).not.toBe(from);
      expect(keys.has(to)).toBe(false);
      expect(to.length).toBe(from.length);
      if (from.length === 2) astral++;
    }
    expect(astral).toBeGreaterThan(0);
    const text = pairs.map((p) => p[0]).join('');
    expect(simplifyHan(text).length).toBe(text.length);
    expect(simplifyHan(simplifyHan(text))).toBe(simplifyHan(text));
  });

  it('is what the generator makes from the installed dictionary', async () => {
    // @ts-expect-error -- plain JavaScript tool without types
    const gen = await import('../../../../tools/han-table/generate.mjs');
    const { readFileSync } = await import('node:fs');
    const expected = gen.renderHanTable(gen.buildHanPairs(await gen.loadDictionary()));
    expect(readFileSync(gen.outputPath, 'utf8')).toBe(expected);
  });
});

describe('wordSpans', () => {
  afterEach(() => setWordSegmenterForTesting(undefined));

  it.each([
    ['word', [[0, 4]]],
    ['well-known', [[0, 5], [5, 10]]],
    ['a--b', [[0, 2], [2, 3], [3, 4]]],
    ['end-', [[0, 4]]],
    ['one—two–three', [[0, 4], [4, 8], [8, 13]]],
  ])('%s', (token, spans) => {
    expect(wordSpans(token)).toEqual(spans);
  });

  it('segments scripts written without spaces and tiles the token', () => {
    for (const token of ['我们是中国人。', '東京の天気は晴れ', 'สวัสดีครับ', 'abc-我們']) {
      const spans = wordSpans(token);
      expect(spans[0]![0]).toBe(0);
      expect(spans[spans.length - 1]![1]).toBe(token.length);
      spans.forEach((s, i) => i > 0 && expect(s[0]).toBe(spans[i - 1]![1]));
      expect(spans.length).toBeGreaterThan(1);
    }
  });

  it('segments Chinese in its simplified form', () => {
    const trad = '我們是中國人';
    expect(wordSpans(trad)).toEqual(wordSpans(simplifyHan(trad)));
    expect(heardWords(trad)).toEqual(heardWords('我们是中国人'));
  });

  it('keeps kana text as written but simplifies its Han characters', () => {
    const words = heardWords('東京の會議');
    expect(words.join('')).toBe('东京の会议');
  });

  it('falls back to one word per character without a segmenter', () => {
    setWordSegmenterForTesting(null);
    expect(wordSpans('中國人')).toEqual([[0, 1], [1, 2], [2, 3]]);
    expect(wordSpans('𠀀中')).toEqual([[0, 2], [2, 3]]);
    expect(heardWords('中國人')).toEqual(['中', '国', '人']);
  });
});

describe('heardWords and profiles', () => {
  it('drops fillers of the language and the common ones', () => {
    expect(heardWords('Um, so we begin', en)).toEqual(['so', 'we', 'begin']);
    expect(heardWords('um hmm so', languageProfile(''))).toEqual(['um', 'so']);
    expect(heardWords('hmm mm', languageProfile('ja'))).toEqual([]);
    expect(heardWords('ähm also', languageProfile('de-DE'))).toEqual(['also']);
    expect(heardWords('euh bon', fr)).toEqual(['bon']);
  });

  it('splits at every kind of white space and at dashes', () => {
    expect(heardWords('well-known\ttext\u2028new\u00a0line\u3000end — ok')).toEqual(['well', 'known', 'text', 'new', 'line', 'end', 'ok']);
  });

  it('keeps one profile per language key', () => {
    expect(languageProfile('en-US')).toBe(languageProfile('EN_gb'));
    expect(languageProfile('en')).toBe(en);
    expect(languageProfile(null)).toBe(languageProfile(''));
    expect(en.sameSound.get('theyre')).toBe('there');
    expect(en.sameSound.size).toBe(103); // 47 groups
    expect(fr.sameSound.size).toBe(0);
    expect(fr.soundKey).toBeUndefined();
  });
});

describe('matching', () => {
  it.each([
    ['2', 'two', en, false, 2],
    ['write', 'right', en, false, 2],
    ['2', 'two', fr, false, 0],
    ['write', 'right', fr, false, 0],
    ['tele', 'telephone', en, false, 1],
    ['te', 'ten', en, false, 0],
    ['colour', 'color', en, false, 1],
    ['cat', 'cut', en, false, 0],
    ['filips', 'philips', en, true, 1],
    ['filips', 'philips', en, false, 0],
    ['filips', 'philips', fr, true, 0],
    ['same', 'same', fr, false, 2],
  ] as const)('%s against %s', (heard, script, profile, isName, score) => {
    expect(matchScore(heard, script, profile, isName)).toBe(score);
  });

  it('computes English sound keys', () => {
    expect(englishSoundKey('philips')).toBe('falaps');
    expect(englishSoundKey('filips')).toBe('falaps');
    expect(englishSoundKey('smith')).toBe('sma0');
    expect(englishSoundKey('smyth')).toBe('sma0');
    expect(englishSoundKey('knight')).toBe('nat');
    expect(englishSoundKey('nation')).toBe('naXan');
    expect(englishSoundKey('x2')).toBe('x2');
  });

  it('matches loosely for the one-word step', () => {
    expect(looseMatch('ekko', 'echo', en)).toBe(true); // same first letter
    expect(looseMatch('ab', 'abc', en)).toBe(false); // matchScore 0, too short
    expect(looseMatch('ocho', 'echo', en)).toBe(true); // distance 1, 2 ≤ 4
    expect(looseMatch('xyzw', 'echo', en)).toBe(false);
  });
});
