import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { answerCloud, answerKey, answersCsv, csvCell, csvFileName, groupAnswers, osaDistance } from '../../../../src/online/share/answers';

describe('grouping typed answers', () => {
  it('puts case, spacing, accents and a typo into one group', () => {
    const groups = groupAnswers(['Paris', 'paris ', 'París', 'Pari', 'Rome']);
    expect(groups[0]).toMatchObject({ label: 'Paris', count: 4 });
    expect(groups[0].variants.map((v) => v.text)).toEqual(['Paris', 'paris', 'París', 'Pari']);
    expect(groups[1]).toMatchObject({ label: 'Rome', count: 1 });
  });

  it.each([
    ['numbers never join', ['12', '13'], 2],
    ['three letters join only exact matches', ['cat', 'Cat', 'cot'], 2],
    ['ten letters join within 2 edits', ['photosynth', 'phtoosynht', 'photosyntheses'], 2],
    ['right and wrong never join', ['Paris', 'Pari'], 2],
    ['apostrophes and punctuation do not count', ["don't", 'dont!', 'DON’T'], 1],
  ])('%s', (_, texts, groups) => {
    const judge = texts[0] === 'Paris' ? (t: string) => t === 'Paris' : null;
    expect(groupAnswers(texts, judge)).toHaveLength(groups);
  });

  it('skips blank texts and keeps every text counted (property)', () => {
    expect(groupAnswers(['  ', ''])).toEqual([]);
    fc.assert(
      fc.property(fc.array(fc.string({ maxLength: 12 }), { maxLength: 60 }), (texts) => {
        const groups = groupAnswers(texts);
        expect(groups.reduce((n, g) => n + g.count, 0)).toBe(texts.filter((t) => t.trim() !== '').length);
      }),
    );
  });

  it('measures adjacent swaps as one edit and gives up past the allowance', () => {
    expect(osaDistance([...'abcd'], [...'abdc'], 1)).toBe(1);
    expect(osaDistance([...'abcdef'], [...'zyxwvu'], 1)).toBe(Infinity);
    expect(answerKey('  ...  ')).toBe('  ...  ');
    expect(answerKey('3,5 kg')).toBe('3,5kg');
  });

  it('lays out a cloud with the largest words in the middle', () => {
    const texts = [...Array(6).fill('alpha'), ...Array(3).fill('beta'), 'gamma', 'delta'];
    const cloud = answerCloud(groupAnswers(texts))!;
    expect(cloud.map((w) => w.label)).toEqual(['gamma', 'alpha', 'beta', 'delta']);
    expect(cloud[1]).toMatchObject({ fontRem: '2.40', bold: true });
    expect(answerCloud(groupAnswers(['a', 'b', 'c']))).toBeNull();
  });
});

describe('CSV', () => {
  it.each([
    ['=SUM(A1)', "'=SUM(A1)"],
    ['-12,5', '"-12,5"'],
    ['-12', '-12'],
    ['+x', "'+x"],
    ['@me', "'@me"],
    ['say "hi"', '"say ""hi"""'],
    [' padded', '" padded"'],
    ['two\nlines', '"two\nlines"'],
    [null, ''],
    [Number.NaN, ''],
    [2.5, '2.5'],
    [true, 'yes'],
    [false, 'no'],
  ])('%j is written %j', (v, out) => expect(csvCell(v)).toBe(out));

  it('starts with a byte order mark and ends every row with CR LF', () => {
    expect(answersCsv([['Viewer', 'Name'], [1, 'Ann']])).toBe('\uFEFFViewer,Name\r\n1,Ann\r\n');
    expect(csvCell(new Date(2026, 0, 2, 3, 4, 5))).toBe('2026-01-02 03:04:05');
  });

  it.each([
    ['Café — Quiz!', 'answers', null, 'Cafe-Quiz-answers-2026-12-14.csv'],
    [null, 'by-viewer', 2, 'Link-by-viewer-version-2-2026-12-14.csv'],
  ] as const)('names %j', (title, which, version, name) => expect(csvFileName(title, which, version, new Date(2026, 11, 14))).toBe(name));
});
