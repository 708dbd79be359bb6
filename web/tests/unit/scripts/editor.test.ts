// @vitest-environment jsdom
// The editor's schema on pasted HTML, its document read as blocks, and the spaces around dictation.
import { describe, expect, it } from 'vitest';
import { generateJSON } from '@tiptap/core';
import { blocksToHtml } from '../../../src/prompter/script';
import { blocksToDoc, dictatedPieces, docToBlocks, nearestOccurrence, openingCut, scriptExtensions, shortcutText } from '../../../src/scripts/editorSchema';

const read = (html: string) => docToBlocks(generateJSON(html, scriptExtensions()));
const p = (text: string, marks: string[] = []) => ({ text, marks });

describe('script editor schema', () => {
  it.each([
    ['a code block becomes a paragraph', '<pre><code>let x = 1;</code></pre>', [{ type: 'paragraph', runs: [p('let x = 1;')] }]],
    ['a link becomes its text', '<p>See <a href="https://example.com">the site</a>.</p>', [{ type: 'paragraph', runs: [p('See the site.')] }]],
    ['inline code and a quote lose their kind', '<blockquote><p>Say <code>hi</code></p></blockquote><hr>', [{ type: 'paragraph', runs: [p('Say hi')] }]],
    ['h4 becomes a paragraph, h3 stays', '<h3>Three</h3><h4>Four</h4>', [{ type: 'heading', level: 3, runs: [p('Three')] }, { type: 'paragraph', runs: [p('Four')] }]],
    ['the five marks, one highlight colour', '<p><strong>b</strong><em>i</em><u>u</u><s>s</s><mark data-color="red">h</mark></p>', [
      { type: 'paragraph', runs: [p('b', ['bold']), p('i', ['italic']), p('u', ['underline']), p('s', ['strike']), p('h', ['highlight'])] },
    ]],
    ['two paragraphs in one item, an empty item, a nested list', '<ol start="3"><li><p>a</p><p>b</p></li><li><p></p></li><li><p>c</p><ul><li><p>d</p></li></ul></li></ol>', [
      { type: 'ordered', n: 3, runs: [p('a\nb')] },
      { type: 'ordered', n: 4, runs: [p('c')] },
      { type: 'bullet', runs: [p('d')] },
    ]],
    ['hard breaks and blank paragraphs', '<p>one<br>two</p><p>   </p>', [{ type: 'paragraph', runs: [p('one\ntwo')] }]],
  ])('%s', (_name, html, blocks) => {
    expect(read(html)).toEqual(blocks);
  });

  it('loads blocks into the same document as their HTML form', () => {
    const blocks = read(
      '<h1>T</h1><p>a <strong>b<br>c</strong></p><ol start="3"><li><p>x</p></li><li><p>y</p></li></ol><ol><li><p>z</p></li></ol><ul><li><p>u</p></li></ul><p><mark>h</mark></p>',
    );
    expect(blocks.length).toBe(7);
    const viaHtml = generateJSON(blocksToHtml(blocks), scriptExtensions());
    const direct = blocksToDoc(blocks);
    expect(docToBlocks(direct)).toEqual(blocks);
    expect(docToBlocks(viaHtml)).toEqual(blocks);
    expect(direct.content!.map((n) => n.type)).toEqual(viaHtml.content!.map((n: { type: string }) => n.type));
    expect(blocksToDoc([])).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] });
  });

  it.each([
    ['word', 'a', null, [' word']],
    [', then', 'a', null, [', then']],
    ['word', null, 'b', ['word ']],
    ['word', ' ', '.', ['word']],
    ['one\ntwo', 'x', 'y', [' one', 'two ']],
  ])('dictated %j between %j and %j', (text, before, after, pieces) => {
    expect(dictatedPieces(text, before, after)).toEqual(pieces);
  });

  it('finds the quote nearest the hint and names shortcuts per system', () => {
    expect(nearestOccurrence('ab ab ab', 'ab', 4)).toBe(3);
    expect(nearestOccurrence('ab xx ab', 'ab', 4)).toBe(6);
    expect(nearestOccurrence('ab', '', 0)).toBe(-1);
    expect([shortcutText('x', true, false), shortcutText('b', false, false), shortcutText('x', true, true), shortcutText('z', false, true)]).toEqual([
      'Ctrl+Shift+X',
      'Ctrl+B',
      '⇧⌘X',
      '⌘Z',
    ]);
  });

  it.each([
    ['just after the first paragraph at or past the wanted count', ['heading', 'heading', 'bulletList', 'paragraph', 'heading', 'paragraph'], 2, 4],
    ['a document shorter than the wanted count is not cut', ['paragraph', 'paragraph'], 5, 2],
    ['no paragraph after the count keeps the document whole', ['paragraph', 'paragraph', 'heading', 'orderedList'], 3, 4],
  ])('cuts a long document for opening %s', (_name, types, first, cut) => {
    expect(openingCut(types.map((type) => ({ type })), first)).toBe(cut);
  });
});
