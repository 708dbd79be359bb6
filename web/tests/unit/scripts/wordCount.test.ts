// Script length: words counted block by block agree with counting the script's whole plain text.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { blocksToPlainText, type ScriptBlock, type ScriptRun } from '../../../src/prompter/script';
import { wordCount } from '../../../src/scripts/scriptPage';

const para = (...texts: string[]): ScriptBlock => ({ type: 'paragraph', runs: texts.map((text) => ({ text, marks: [] })) });

describe('wordCount', () => {
  it.each<[string, ScriptBlock[], number]>([
    ['punctuation alone is no word', [para('Hello, world! — …')], 2],
    ['a word split across formatting runs is one word', [para('bold', 'word next')], 2],
    ["an ordered item's number counts, a bullet doesn't", [{ type: 'ordered', n: 3, runs: [{ text: 'step', marks: [] }] }, { type: 'bullet', runs: [{ text: 'x', marks: [] }] }], 3],
    ['letters of any script and digits', [para('你好 世界 42 e-mail')], 4],
    ['line breaks inside a block separate words', [para('one\ntwo')], 2],
    ['nothing', [], 0],
  ])('%s', (_name, blocks, words) => {
    expect(wordCount(blocks)).toBe(words);
  });

  it('agrees with counting the whole plain text', () => {
    const run = fc.record({ text: fc.string({ unit: fc.constantFrom('a', 'Ж', '7', ' ', '\n', '-', '.', '•', '\t') }), marks: fc.constant([] as ScriptRun['marks']) });
    const block = fc.oneof(
      fc.record({ type: fc.constant('paragraph' as const), runs: fc.array(run, { maxLength: 4 }) }),
      fc.record({ type: fc.constant('bullet' as const), runs: fc.array(run, { maxLength: 4 }) }),
      fc.record({ type: fc.constant('ordered' as const), n: fc.nat(99), runs: fc.array(run, { maxLength: 4 }) }),
    );
    fc.assert(
      fc.property(fc.array(block, { maxLength: 8 }), (blocks) => {
        const joined = blocksToPlainText(blocks).split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
        expect(wordCount(blocks)).toBe(joined);
      }),
    );
  });
});
