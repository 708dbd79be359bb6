// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  type ScriptBlock,
  type ScriptRun,
  type ScriptSaveTarget,
  blocksToHtml,
  blocksToMarkdown,
  blocksToPlainText,
  htmlToBlocks,
  isMarkdownPath,
  isRichScript,
  markdownToBlocks,
  mergeRuns,
  parseScript,
  plainTextToBlocks,
  saveScript,
  scriptFileName,
  scriptFileText,
  scriptPlainText,
  trimRuns,
} from '../../../src/prompter/script';

const plain = (text: string): ScriptRun => ({ text, marks: [] });
const para = (...runs: ScriptRun[]): ScriptBlock => ({ type: 'paragraph', runs });

describe('runs', () => {
  it('merges neighbours with the same marks and orders marks', () => {
    expect(
      mergeRuns([
        { text: 'a', marks: ['italic', 'bold'] },
        { text: '', marks: [] },
        { text: 'b', marks: ['bold', 'italic', 'bold'] },
        { text: 'c', marks: [] },
      ]),
    ).toEqual([{ text: 'ab', marks: ['bold', 'italic'] }, plain('c')]);
  });

  it('trims a block at both ends', () => {
    expect(trimRuns([plain(' \n  '), { text: '  hi ', marks: ['bold'] }, plain(' there  '), { text: ' ', marks: ['italic'] }])).toEqual([
      { text: 'hi ', marks: ['bold'] },
      plain(' there'),
    ]);
  });
});

describe('plain text', () => {
  it('reads paragraphs separated by blank lines', () => {
    expect(plainTextToBlocks('  one\r\ntwo \n\n \n\nthree  ')).toEqual([para(plain('one\ntwo')), para(plain('three'))]);
    expect(plainTextToBlocks('')).toEqual([]);
  });

  it('writes prefixes for list items and blank lines between blocks', () => {
    const blocks: ScriptBlock[] = [
      { type: 'heading', level: 1, runs: [plain('Title')] },
      { type: 'bullet', runs: [plain('a')] },
      { type: 'ordered', n: 3, runs: [plain('b')] },
    ];
    expect(blocksToPlainText(blocks)).toBe('Title\n\n• a\n\n3. b');
    expect(blocksToPlainText([])).toBe('');
  });
});

describe('markdown reading', () => {
  it('reads inline marks, links and code', () => {
    expect(markdownToBlocks('**bold** and _it_ [label](http://x) `a *b*`')).toEqual([
      para(
        { text: 'bold', marks: ['bold'] },
        plain(' and '),
        { text: 'it', marks: ['italic'] },
        plain(' label a '),
        { text: 'b', marks: ['italic'] },
      ),
    ]);
    expect(markdownToBlocks('*one* __two__ ~~three~~ ==four== <U>five</u> <mark>six</mark>')[0]!.runs).toEqual([
      { text: 'one', marks: ['italic'] },
      plain(' '),
      { text: 'two', marks: ['bold'] },
      plain(' '),
      { text: 'three', marks: ['strike'] },
      plain(' '),
      { text: 'four', marks: ['highlight'] },
      plain(' '),
      { text: 'five', marks: ['underline'] },
      plain(' '),
      { text: 'six', marks: ['highlight'] },
    ]);
  });

  it.each([
    ['snake_case_name', 'snake_case_name'],
    ['** not bold**', '** not bold**'],
    ['**unclosed', '**unclosed'],
    ['a \\*b\\* c', 'a *b* c'],
    ['C:\\path', 'C:\\path'],
  ])('reads %j as plain text', (md, text) => {
    expect(markdownToBlocks(md)).toEqual([para(plain(text))]);
  });

  it('reads headings', () => {
    expect(markdownToBlocks('# Title #\n#### Deep\n#NoSpace\n  # indented')).toEqual([
      { type: 'heading', level: 1, runs: [plain('Title')] },
      { type: 'heading', level: 3, runs: [plain('Deep')] },
      para(plain('#NoSpace\n# indented')),
    ]);
  });

  it('reads list items with continuation lines', () => {
    const blocks = markdownToBlocks('- first\n  more\n- second\n1) one\n12. twelve\n* star\n+ plus\n- ');
    expect(blocks).toEqual([
      { type: 'bullet', runs: [plain('first\nmore')] },
      { type: 'bullet', runs: [plain('second')] },
      { type: 'ordered', n: 1, runs: [plain('one')] },
      { type: 'ordered', n: 12, runs: [plain('twelve')] },
      { type: 'bullet', runs: [plain('star')] },
      { type: 'bullet', runs: [plain('plus')] },
      { type: 'bullet', runs: [] },
    ]);
  });

  it('reads fences, quotes, thematic breaks and soft breaks', () => {
    expect(markdownToBlocks('```js\n*a*\n\n  b\n```\n> quoted\n> on\n---\nafter')).toEqual([
      para(plain('*a*')),
      para(plain('b')),
      para(plain('quoted\non')),
      para(plain('after')),
    ]);
    expect(markdownToBlocks('one\ntwo', { softBreaks: 'space' })).toEqual([para(plain('one two'))]);
  });
});

describe('markdown round trips', () => {
  it.each([
    ['1. a\n3. b\n', [{ type: 'ordered', n: 1, runs: [plain('a')] }, { type: 'ordered', n: 3, runs: [plain('b')] }]],
    ['1\\. not a list\n', [para(plain('1. not a list'))]],
    ['**a _b_**\n', [para({ text: 'a ', marks: ['bold'] }, { text: 'b', marks: ['bold', 'italic'] })]],
    ['snake\\_case\n', [para(plain('snake_case'))]],
  ] as [string, ScriptBlock[]][])('%j', (md, blocks) => {
    expect(markdownToBlocks(md)).toEqual(blocks);
    expect(blocksToMarkdown(blocks)).toBe(md);
  });

  it('reads snake_case as written and writes it back escaped', () => {
    const blocks = markdownToBlocks('snake_case');
    expect(blocks).toEqual([para(plain('snake_case'))]);
    expect(markdownToBlocks(blocksToMarkdown(blocks))).toEqual(blocks);
  });

  it('separates lists by the continuation rule', () => {
    const ordered = (n: number): ScriptBlock => ({ type: 'ordered', n, runs: [plain(`item ${n}`)] });
    expect(blocksToMarkdown([ordered(3), ordered(1)])).toBe('3. item 3\n\n1. item 1\n');
    expect(blocksToMarkdown([ordered(1), ordered(2)])).toBe('1. item 1\n2. item 2\n');
    const bullets: ScriptBlock[] = [
      { type: 'bullet', runs: [plain('first\nmore')] },
      { type: 'bullet', runs: [plain('second')] },
    ];
    expect(blocksToMarkdown(bullets)).toBe('- first\n  more\n- second\n');
    expect(blocksToMarkdown([{ type: 'ordered', n: 10, runs: [plain('a\nb')] }])).toBe('10. a\n   b\n');
  });

  it('closes marks around line breaks and nests them', () => {
    expect(blocksToMarkdown([para({ text: 'one two \n three', marks: ['bold'] })])).toBe('**one two**\n**three**\n');
    expect(blocksToMarkdown([para({ text: 'a', marks: ['bold'] }, plain(' '), { text: 'b', marks: ['bold'] })])).toBe('**a** **b**\n');
    expect(blocksToMarkdown([para({ text: 'a ', marks: ['bold'] }, plain('b'))])).toBe('**a** b\n');
    expect(blocksToMarkdown([{ type: 'heading', level: 2, runs: [plain('a\nb')] }])).toBe('## a b\n');
  });

  it('escapes what would read back as markup', () => {
    const tricky = [
      '# not a heading',
      '- not a bullet',
      '+ plus',
      '> quote',
      '2024. was a year',
      '3) three',
      'a*b_c`d\\e',
      'x ~~y~~ ==z==',
      '<u>u</u> <mark>m</mark>',
      '[label](target)',
      '---',
      '```',
    ];
    for (const text of tricky) {
      const blocks = [para(plain(text))];
      const md = blocksToMarkdown(blocks);
      expect(markdownToBlocks(md), md).toEqual(blocks);
    }
    expect(blocksToMarkdown([para(plain('2024. was'))])).toBe('2024\\. was\n');
    expect(blocksToMarkdown([para(plain('a*b'))])).toBe('a\\*b\n');
  });

  it('round-trips every mark combination', () => {
    const blocks: ScriptBlock[] = [
      { type: 'heading', level: 3, runs: [{ text: 'Head', marks: ['underline'] }] },
      para(
        { text: 'all', marks: ['bold', 'italic', 'underline', 'strike', 'highlight'] },
        plain(' then '),
        { text: 'struck out', marks: ['strike'] },
        plain(' and '),
        { text: 'lit', marks: ['italic', 'highlight'] },
      ),
      { type: 'bullet', runs: [{ text: 'x', marks: ['bold'] }, plain('\ny')] },
    ];
    expect(markdownToBlocks(blocksToMarkdown(blocks))).toEqual(blocks);
  });

  it('writes no blocks as the empty text', () => {
    expect(blocksToMarkdown([])).toBe('');
  });
});

describe('script files', () => {
  it.each([
    ['Scripts/a.md', true],
    ['Scripts/a.MARKDOWN', true],
    ['Scripts/a.txt', false],
    ['Scripts/.md', false],
    ['Scripts/a.md.txt', false],
    ['notes', false],
  ])('%s is Markdown: %s', (path, md) => {
    expect(isMarkdownPath(path)).toBe(md);
  });

  it('parses by the path', () => {
    expect(parseScript('**a**', 'x.md')).toEqual([para({ text: 'a', marks: ['bold'] })]);
    expect(parseScript('**a**', 'x.txt')).toEqual([para(plain('**a**'))]);
    expect(scriptPlainText('- a\n- b', 'x.md')).toBe('• a\n\n• b');
    expect(scriptPlainText('- a', 'x.txt')).toBe('- a');
  });

  it('chooses the file text', () => {
    expect(isRichScript([para(plain('a'))])).toBe(false);
    expect(scriptFileText([para(plain('a')), para(plain('b'))], 'a.txt')).toEqual({ text: 'a\n\nb\n', markdown: false });
    expect(scriptFileText([], 'a.txt')).toEqual({ text: '', markdown: false });
    expect(scriptFileText([para(plain('a'))], 'a.md')).toEqual({ text: 'a\n', markdown: true });
    expect(scriptFileText([para({ text: 'a', marks: ['bold'] })], 'a.txt')).toEqual({ text: '**a**\n', markdown: true });
  });

  it.each([
    [' Talk ', 'Talk.md'],
    ['notes.TXT', 'notes.TXT'],
    ['a.md ', 'a.md'],
    ['v1.2', 'v1.2.md'],
  ])('file name for %j is %j', (name, file) => {
    expect(scriptFileName(name)).toBe(file);
  });
});

describe('saveScript', () => {
  function library(files: Record<string, string>, prompterPath: string | null = null) {
    const log: string[] = [];
    const target: ScriptSaveTarget & { files: Record<string, string>; prompter: string | null } = {
      files,
      prompter: prompterPath,
      exists: async (p) => p in files,
      rename: async (from, to) => {
        log.push(`rename ${from} ${to}`);
        files[to] = files[from]!;
        delete files[from];
      },
      write: async (p, text) => {
        log.push(`write ${p}`);
        files[p] = text;
      },
      prompterScriptPath: () => target.prompter,
      setPrompterScriptPath: (p) => (target.prompter = p),
    };
    return { target, log };
  }

  it('keeps a plain script as text', async () => {
    const { target, log } = library({ 'library/Scripts/a.txt': 'old' });
    expect(await saveScript('library/Scripts/a.txt', [para(plain('new'))], target)).toBe('library/Scripts/a.txt');
    expect(target.files).toEqual({ 'library/Scripts/a.txt': 'new\n' });
    expect(log).toEqual(['write library/Scripts/a.txt']);
  });

  it('moves a text script that gained a mark to Markdown, with a free name', async () => {
    const { target, log } = library({ 'library/Scripts/a.txt': 'x', 'library/Scripts/a.md': 'other' }, 'library/Scripts/a.txt');
    const path = await saveScript('library/Scripts/a.txt', [para({ text: 'bold', marks: ['bold'] })], target);
    expect(path).toBe('library/Scripts/a (2).md');
    expect(target.files['library/Scripts/a (2).md']).toBe('**bold**\n');
    expect(target.files['library/Scripts/a.md']).toBe('other');
    expect(target.prompter).toBe('library/Scripts/a (2).md');
    expect(log).toEqual(['rename library/Scripts/a.txt library/Scripts/a (2).md', 'write library/Scripts/a (2).md']);

    const second = library({ 'library/b.txt': 'x' }, 'library/other.txt');
    expect(await saveScript('library/b.txt', [{ type: 'bullet', runs: [plain('i')] }], second.target)).toBe('library/b.md');
    expect(second.target.prompter).toBe('library/other.txt');
  });

  it('writes nothing when the rename fails', async () => {
    const { target } = library({ 'library/a.txt': 'x' });
    target.rename = async () => {
      throw new Error('That name is taken.');
    };
    await expect(saveScript('library/a.txt', [{ type: 'bullet', runs: [plain('i')] }], target)).rejects.toThrow('That name is taken.');
    expect(target.files).toEqual({ 'library/a.txt': 'x' });
  });
});

describe('HTML', () => {
  it('writes blocks, marks and lists', () => {
    const blocks: ScriptBlock[] = [
      { type: 'heading', level: 2, runs: [plain('T & <x>')] },
      para({ text: 'a\nb', marks: ['highlight', 'bold'] }),
      { type: 'ordered', n: 3, runs: [plain('three')] },
      { type: 'ordered', n: 1, runs: [plain('one')] },
      { type: 'bullet', runs: [plain('dot')] },
    ];
    expect(blocksToHtml(blocks)).toBe(
      '<h2>T &amp; &lt;x&gt;</h2><p><strong><mark>a<br>b</mark></strong></p>' +
        '<ol start="3"><li><p>three</p></li></ol><ol><li><p>one</p></li></ol><ul><li><p>dot</p></li></ul>',
    );
  });

  it('reads lists, paragraphs inside items and line breaks', () => {
    expect(htmlToBlocks('<ol start="3"><li>text</li><li><p>one</p><p>two</p></li></ol><p>a<br> b</p>')).toEqual([
      { type: 'ordered', n: 3, runs: [plain('text')] },
      { type: 'ordered', n: 4, runs: [plain('one\ntwo')] },
      para(plain('a\nb')),
    ]);
    expect(htmlToBlocks('<ul><li>x<ul><li>nested</li></ul>after</li></ul>')).toEqual([
      { type: 'bullet', runs: [plain('x')] },
      { type: 'bullet', runs: [plain('nested')] },
      para(plain('after')),
    ]);
    expect(htmlToBlocks('<ol start="x"><li>a</li></ol>')).toEqual([{ type: 'ordered', n: 1, runs: [plain('a')] }]);
  });

  it('reads marks from tags and inline styles', () => {
    expect(htmlToBlocks('<p><b style="font-weight: normal">plain</b> <span style="font-weight:700;font-style:italic">bi</span></p>')).toEqual([
      para(plain('plain '), { text: 'bi', marks: ['bold', 'italic'] }),
    ]);
    expect(htmlToBlocks('<p><em>a <span style="font-style: normal">b</span></em> <span style="text-decoration: underline line-through">c</span></p>')).toEqual([
      para({ text: 'a ', marks: ['italic'] }, plain('b '), { text: 'c', marks: ['underline', 'strike'] }),
    ]);
  });

  it('reads headings, skips scripts and images, and collapses white space', () => {
    expect(htmlToBlocks('<h5>Deep</h5><script>x()</script><div>  one\n   two <img src="a.png"> </div><style>p{}</style>')).toEqual([
      { type: 'heading', level: 3, runs: [plain('Deep')] },
      para(plain('one two')),
    ]);
  });

  it('round-trips the editor form', () => {
    const blocks: ScriptBlock[] = [
      { type: 'heading', level: 1, runs: [plain('Title')] },
      para(plain('a '), { text: 'b', marks: ['bold', 'underline'] }, plain('\nc')),
      { type: 'bullet', runs: [plain('x')] },
      { type: 'bullet', runs: [plain('y')] },
      { type: 'ordered', n: 2, runs: [{ text: 'two', marks: ['strike'] }] },
    ];
    expect(htmlToBlocks(blocksToHtml(blocks))).toEqual(blocks);
  });
});
