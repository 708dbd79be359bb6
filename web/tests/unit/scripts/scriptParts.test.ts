// A long script read a part at a time must give exactly what reading it whole gives, both as
// blocks and as the editor's document.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { parseScript, scriptCut } from '../../../src/prompter/script';
import { ScriptParts } from '../../../src/scripts/scriptPage';
import { blocksToDoc } from '../../../src/scripts/editorSchema';

function readInParts(text: string, path: string, first: number, part: number) {
  const parts = new ScriptParts(text, path, first, part);
  const pieces = [parts.first];
  for (let next = parts.next(); next; next = parts.next()) pieces.push(next);
  return { parts, pieces };
}

const line = fc.oneof(
  fc.constantFrom('', '   ', '```', '~~~', '---', '- - -', '# Title', '## Part', '> quoted', '- item', '* item', '1. first', '12) twelfth', 'text', '**bold** words', 'a\r', '    indented'),
  fc.string({ maxLength: 12 }),
);

describe('ScriptParts', () => {
  it('reads any script in parts as it reads it whole', () => {
    fc.assert(
      fc.property(fc.array(line, { maxLength: 60 }), fc.nat(80), fc.nat(80), fc.constantFrom('a.md', 'a.txt'), (lines, first, part, path) => {
        const text = lines.join('\n');
        const whole = parseScript(text, path);
        const { parts, pieces } = readInParts(text, path, first, part);
        expect(pieces.flat()).toEqual(whole);
        expect(parts.all()).toEqual(whole);
        // The editor builds each part's nodes on its own; together they are the whole document.
        const nodes = pieces.filter((p) => p.length).flatMap((p) => blocksToDoc(p).content ?? []);
        expect(nodes).toEqual(whole.length ? blocksToDoc(whole).content : []);
      }),
      { numRuns: 400 },
    );
  });

  it('gives every part once, whether read before or after asking for all', () => {
    const text = Array.from({ length: 40 }, (_, i) => `Paragraph ${i}`).join('\n\n');
    const parts = new ScriptParts(text, 'a.md', 10, 30);
    const early = parts.next()!;
    const all = parts.all();
    const later: typeof all = [];
    for (let next = parts.next(); next; next = parts.next()) later.push(...next);
    expect([...parts.first, ...early, ...later]).toEqual(all);
    expect(all).toHaveLength(40);
  });

  it.each<[string, string, number, string]>([
    ['after a blank line', 'one\n\ntwo\n\nthree', 6, 'three'],
    ['never inside a fence', 'a\n\n```\nx\n\ny\n```\n\nafter', 4, 'after'],
    ['never between two list items', '- a\n\n- b\n\npara\n\nlast', 1, 'para\n\nlast'],
    ['never before a list item', 'a\n\n1. one\n\n2. two', 1, ''],
    ['nowhere in one long paragraph', 'one\ntwo\nthree', 0, ''],
  ])('cuts %s', (_name, text, from, rest) => {
    expect(text.slice(scriptCut(text, from))).toBe(rest);
  });
});
