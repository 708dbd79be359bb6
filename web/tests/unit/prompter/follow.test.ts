import { describe, expect, it } from 'vitest';
import { Follower, buildScript, buildScriptFromTexts, recogniserHints } from '../../../src/prompter/follow';
import { heardWords, languageProfile } from '../../../src/prompter/words';
import type { ScriptBlock } from '../../../src/prompter/script';

const en = languageProfile('en-US');
const FOX = 'the quick brown fox jumps over the lazy dog';
const ALPHABET =
  'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu';

function follower(script: string, position = -1, profile = en): Follower {
  const model = buildScriptFromTexts([script]);
  const f = new Follower(model.words, profile, model.names);
  f.position = position;
  return f;
}

function hear(f: Follower, text: string): number {
  f.update(heardWords(text, f.lang));
  return f.position;
}

describe('Follower.update', () => {
  it.each([
    // [script, start, heard, expected position]
    [FOX, -1, 'the', 0], // the nearer of two one-word matches
    [FOX, -1, 'quick brown', 2], // a fresh run starting at index 1
    [FOX, 2, 'the quick brown over the', 6], // a step of 4 whose last two words are exact
    [FOX, 2, 'the quick brown jumps over the', 6], // a fresh run from index 4
    [FOX, 2, 'the quick brown over the lazy', 7], // a step of 5 with three exact words
    [FOX, 2, 'the quick brown the lazy', 2], // a step of 5 with only two exact words
    [FOX, 1, 'the quick over', 1], // one new word four ahead is not enough
    ['alpha bravo charlie delta', 0, 'alpha charl', 2], // a step of 2 on a prefix match
    ['alpha bravo charlie delta echo', 3, 'charlie delta ekko', 4], // the one-word step
    [ALPHABET, 20, 'tango uniform kilo lima mike', 12], // back, bridged by "uniform"
    [ALPHABET, 20, 'kilo lima mike', 20], // no bridge word before the run
    [ALPHABET, 20, 'sierra tango uniform kilo lima', 20], // "uniform" isn't the word before the run
  ])('%s at %i hearing "%s" goes to %i', (script, start, heard, expected) => {
    expect(hear(follower(script, start), heard)).toBe(expected);
  });

  it('returns whether the position changed', () => {
    const f = follower(FOX);
    expect(f.update(['quick', 'brown'])).toBe(true);
    expect(f.update(['quick', 'brown'])).toBe(false); // the same partial again
    expect(f.position).toBe(2);
    expect(f.update([])).toBe(false);
    expect(new Follower([]).update(['the'])).toBe(false);
  });

  describe('far jump', () => {
    // 200 random words far apart from each other, named by their index.
    let seed = 7;
    const letter = () => String.fromCharCode(97 + ((seed = (seed * 16807) % 2147483647) % 26));
    const words = Array.from({ length: 200 }, () => Array.from({ length: 8 }, letter).join(''));
    const script = words.join(' ');
    const w = (from: number, to: number) => words.slice(from, to + 1).join(' ');

    it('jumps to the one place of five exact words beyond the window', () => {
      const f = follower(script, 10);
      expect(hear(f, w(120, 124))).toBe(124);
      expect(hear(f, `zzz ${w(20, 24)}`)).toBe(24); // far back as well
    });

    it('needs five words at one place outside the window', () => {
      expect(hear(follower(script, 10), w(121, 124))).toBe(10);
      const twice = `${script} ${w(120, 124)}`;
      expect(hear(follower(twice, 10), w(120, 124))).toBe(10);
    });

    it('gives nothing for a place inside the window that the alignment refused', () => {
      // Run ends at 8 (< 10), a move back; nothing bridges it to the current place.
      const f = follower(script, 20);
      expect(hear(f, w(8, 12))).toBe(20);
    });

    it('treats same-sound words as exact', () => {
      const f = follower(`${script} to be there for one`, 0);
      expect(hear(f, 'two bee their four won')).toBe(0); // "bee" is no same-sound word
      expect(hear(f, '2 be there 4 1')).toBe(204);
    });
  });

  it('prefers the earlier of two tied places and then refuses the move back', () => {
    const words = ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'a10', 'and', 'then', 'b12', 'b13', 'and', 'then', 'c16', 'c17'];
    const f = follower(words.join(' '), 12);
    expect(hear(f, 'and then')).toBe(12);
    expect(hear(f, 'b12 b13 and then')).toBe(15);
  });

  it('joins and splits compound words against the script', () => {
    const f = follower('we welcome everyone here today', 1);
    expect(f.mergeCompounds(['every', 'one'])).toEqual(['everyone']);
    expect(hear(f, 'welcome every one')).toBe(2);

    const g = follower('please log in to continue', 0);
    expect(g.mergeCompounds(['login'])).toEqual(['log', 'in']);
    expect(hear(g, 'please login')).toBe(2);

    // A pair the script does write apart stays apart.
    const h = follower('every one of them and everyone else', -1);
    expect(h.mergeCompounds(['every', 'one'])).toEqual(['every', 'one']);
  });

  it('keeps only the last eight words after merging compounds', () => {
    const f = follower(FOX, -1);
    // Twelve words of noise in front of the real ones: only the tail counts.
    hear(f, 'zz1 zz2 zz3 zz4 zz5 zz6 zz7 zz8 zz9 zz10 the quick brown');
    expect(f.position).toBe(2);
  });

  it('follows names by their sound', () => {
    const model = buildScriptFromTexts(['We met Philips at noon and Philips waved']);
    expect([...model.names]).toEqual(['philips']);
    const f = new Follower(model.words, en, model.names);
    f.position = 1;
    expect(hear(f, 'we met filips')).toBe(2);
    const plain = new Follower(model.words, en);
    plain.position = 1;
    expect(hear(plain, 'we met filips at noon')).toBe(4); // "at noon" carries it without the name
  });
});

describe('buildScript', () => {
  const blocks: ScriptBlock[] = [
    { type: 'heading', level: 2, runs: [{ text: 'Hello, world', marks: [] }] },
    {
      type: 'paragraph',
      runs: [
        { text: 'Wel', marks: ['bold'] },
        { text: 'come — to well-known Paris. Then ', marks: [] },
        { text: 'Anna', marks: ['italic'] },
        { text: ' ! Bob said: Carl met 東京の人', marks: [] },
      ],
    },
    { type: 'ordered', n: 3, runs: [] },
  ];
  const model = buildScript(blocks);

  it('keeps block kinds and the exact text of every block', () => {
    expect(model.kinds).toEqual([{ type: 'heading', level: 2 }, { type: 'paragraph' }, { type: 'ordered', n: 3 }]);
    expect(model.paragraphs).toHaveLength(3);
    model.paragraphs.forEach((pieces, i) => {
      expect(pieces.map((p) => p.text).join('')).toBe(blocks[i]!.runs.map((r) => r.text).join(''));
    });
    expect(model.paragraphs[2]).toEqual([]);
  });

  it('cuts words, keeps written forms and splits pieces at run boundaries', () => {
    expect(model.written.slice(0, 6)).toEqual(['Hello,', 'world', 'Welcome', 'to', 'well-', 'known']);
    expect(model.words.slice(0, 6)).toEqual(['hello', 'world', 'welcome', 'to', 'well', 'known']);
    const welcome = model.paragraphs[1]!.filter((p) => p.index === 2);
    expect(welcome).toEqual([
      { kind: 'word', index: 2, text: 'Wel', marks: ['bold'] },
      { kind: 'word', index: 2, text: 'come' },
    ]);
    // The lone dash is a space piece.
    expect(model.paragraphs[1]!.find((p) => p.text === '—')).toEqual({ kind: 'space', text: '—' });
    // Every index has a piece, in order.
    const indexes = model.paragraphs.flat().filter((p) => p.kind === 'word').map((p) => p.index);
    expect([...new Set(indexes)]).toEqual(model.words.map((_, i) => i));
  });

  it('collects names outside sentence starts', () => {
    // Paris: mid-sentence. Then: starts a sentence. Anna: a name.
    // Bob: after a lone "!", which is no word, so not a sentence start.
    // Carl: after "said:", a sentence start.
    expect([...model.names].sort()).toEqual(['anna', 'bob', 'paris']);
  });

  it('segments text written without spaces', () => {
    const tail = model.words.slice(model.words.indexOf('carl') + 2);
    expect(tail.join('')).toBe('东京の人');
    expect(tail.length).toBeGreaterThan(1);
  });
});

describe('recogniserHints', () => {
  it('gives distinct words ahead, names first, stripped of punctuation', () => {
    const model = buildScriptFromTexts(['"Hello," said Anna to the crowd, and the crowd cheered for Anna.']);
    expect(recogniserHints(model, -1).phrases).toEqual(['Anna', 'Hello', 'said', 'to', 'the', 'crowd', 'and', 'cheered', 'for']);
    expect(recogniserHints(model, 8).phrases).toEqual(['Anna', 'cheered', 'for']);
    expect(recogniserHints(model, model.words.length - 1).phrases).toEqual([]);
  });

  it('looks at most 60 words ahead', () => {
    const model = buildScriptFromTexts([Array.from({ length: 100 }, (_, i) => `w${i}`).join(' ')]);
    const { phrases } = recogniserHints(model, -1);
    expect(phrases).toHaveLength(60);
    expect(phrases[59]).toBe('w59');
  });
});
