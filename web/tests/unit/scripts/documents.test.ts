// @vitest-environment jsdom
// The document readers on small files made here: Markdown, RTF, HTML, Word, OpenDocument, PDF layout.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { zipSync, strToU8 } from 'fflate';
import { Document, HeadingLevel, Packer, Paragraph, TextRun } from 'docx';
import { importDocument, isDocumentName, joinLines, odtHtml } from '../../../src/scripts/documents';
import { pdfBlocks, type PdfItem } from '../../../src/scripts/pdf';
import { rtfToBlocks } from '../../../src/scripts/rtf';
import type { ScriptBlock } from '../../../src/prompter/script';


const file = (name: string, data: string | Uint8Array) => {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  return { name, arrayBuffer: async () => bytes.slice().buffer as ArrayBuffer };
};
const text = (b: ScriptBlock) => b.runs.map((r) => r.text).join('');
const p = (t: string, marks: string[] = []) => ({ text: t, marks });

const odt = (body: string, styles = '') => {
  const ns =
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"';
  return {
    content: `<?xml version="1.0"?><office:document-content ${ns}><office:automatic-styles>${styles}</office:automatic-styles><office:body><office:text>${body}</office:text></office:body></office:document-content>`,
    styles: `<?xml version="1.0"?><office:document-styles ${ns}/>`,
  };
};

describe('document import', () => {
  it('knows the document extensions', () => {
    expect(['a.docx', 'b.ODT', 'c.fountain', 'd.text'].map(isDocumentName)).toEqual([true, true, true, true]);
    expect(['a.doc', 'b.pages', '.md', 'e'].map(isDocumentName)).toEqual([false, false, false, false]);
  });

  it.each([
    ['notes.markdown', 'One\ntwo\nthree\n\n# Head', [{ type: 'paragraph', runs: [p('One two three')] }, { type: 'heading', level: 1, runs: [p('Head')] }]],
    ['play.fountain', 'INT. ROOM\n\n\nHello', [{ type: 'paragraph', runs: [p('INT. ROOM')] }, { type: 'paragraph', runs: [p('Hello')] }]],
    ['page.html', '<h2>Hi</h2><p>Safe <script>alert(1)</script><b>bold</b></p><img src=x onerror=alert(1)>', [
      { type: 'heading', level: 2, runs: [p('Hi')] },
      { type: 'paragraph', runs: [p('Safe '), p('bold', ['bold'])] },
    ]],
  ])('reads %s', async (name, content, blocks) => {
    expect(await importDocument(file(name, content))).toEqual(blocks);
  });

  it('reads RTF marks, escapes and skips destinations', () => {
    const rtf = String.raw`{\rtf1\ansi{\fonttbl{\f0 Times;}}{\*\generator Hidden;}\b Bold\b0  plain \i it\i0\par Dash \u8212?here \'e9t\'e9\line next\par}`;
    expect(rtfToBlocks(rtf)).toEqual([
      { type: 'paragraph', runs: [p('Bold', ['bold']), p(' plain '), p('it', ['italic'])] },
      { type: 'paragraph', runs: [p('Dash —here été\nnext')] },
    ]);
  });

  it('reads Word through its conversion, headings and lists included', async () => {
    const doc = new Document({
      sections: [
        {
          children: [
            new Paragraph({ text: 'The title', heading: HeadingLevel.HEADING_1 }),
            new Paragraph({ children: [new TextRun('Plain and '), new TextRun({ text: 'strong', bold: true })] }),
          ],
        },
      ],
    });
    const bytes = new Uint8Array(await Packer.toArrayBuffer(doc));
    expect(await importDocument(file('talk.docx', bytes))).toEqual([
      { type: 'heading', level: 1, runs: [p('The title')] },
      { type: 'paragraph', runs: [p('Plain and '), p('strong', ['bold'])] },
    ]);
  });

  it('reads OpenDocument styles, headings and flattened lists', async () => {
    const styles =
      '<style:style style:name="B"><style:text-properties fo:font-weight="bold"/></style:style>' +
      '<text:list-style style:name="N"><text:list-level-style-number text:level="2"/></text:list-style>';
    const { content, styles: styleXml } = odt(
      '<text:h text:outline-level="2">Part</text:h><text:p>A <text:span text:style-name="B">bold</text:span><text:s text:c="2"/>word<text:note><text:p>gone</text:p></text:note></text:p>' +
        '<text:list text:style-name="N"><text:list-item><text:p>one</text:p><text:p>two</text:p><text:list><text:list-item><text:p>inner</text:p></text:list-item></text:list></text:list-item></text:list>',
      styles,
    );
    const zip = zipSync({ 'content.xml': strToU8(content), 'styles.xml': strToU8(styleXml) });
    expect(await importDocument(file('doc.odt', zip))).toEqual([
      { type: 'heading', level: 2, runs: [p('Part')] },
      { type: 'paragraph', runs: [p('A '), p('bold', ['bold']), p(' word')] },
      { type: 'bullet', runs: [p('one')] },
      { type: 'bullet', runs: [p('two')] },
      { type: 'ordered', n: 1, runs: [p('inner')] },
    ]);
    expect(odtHtml('<not-closed', null)).toBeNull();
  });

  it('drops running heads of three pages and sizes headings from the body size', () => {
    const page = (n: number, extra: PdfItem[] = []): PdfItem[] => [
      { text: 'Company report', x: 50, y: 780, width: 100, size: 11 },
      ...extra,
      { text: `Body text ${['one', 'two', 'three'][n - 1]} ends here.`, x: 50, y: 700, width: 150, size: 11 },
      { text: `Page ${n} of 3`, x: 50, y: 40, width: 60, size: 11 },
    ];
    const blocks = pdfBlocks([
      page(1, [{ text: 'Big', x: 50, y: 740, width: 40, size: 18 }, { text: 'Medium', x: 50, y: 720, width: 40, size: 14 }, { text: 'Twelve', x: 50, y: 710, width: 40, size: 12 }]),
      page(2),
      page(3),
    ]);
    expect(blocks.map((b) => [b.type, b.type === 'heading' ? b.level : 0, text(b)])).toEqual([
      ['heading', 1, 'Big'],
      ['heading', 2, 'Medium'],
      ['paragraph', 0, 'Twelve Body text one ends here.'],
      ['paragraph', 0, 'Body text two ends here.'],
      ['paragraph', 0, 'Body text three ends here.'],
    ]);
  });

  it('joins hyphenated lines between lowercase letters only', () => {
    expect(joinLines(['a well-', 'known fact'])).toBe('a wellknown fact');
    expect(joinLines(['Anti-', 'Virus', 'x'])).toBe('Anti- Virus x');
  });

  it.each([
    ['old.doc', 'x', '"old.doc" is an old Word document. Save it as .docx in Word (File › Save As) and try again.'],
    ['a.pages', 'not a zip', '"a.pages" can\'t be read yet. Save or export it as text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML and try again.'],
    ['b.odt', 'not a zip', '"b.odt" isn\'t an OpenDocument file that can be read.'],
    ['c.pdf', 'not a pdf', '"c.pdf" isn\'t a PDF that can be read.'],
  ])('refuses %s with a sentence', async (name, content, message) => {
    await expect(importDocument(file(name, content))).rejects.toThrow(message);
  });

  it('never throws on arbitrary RTF, and a damaged zip or PDF gives a sentence', async () => {
    fc.assert(fc.property(fc.string({ maxLength: 200 }), (s) => Array.isArray(rtfToBlocks(s))));
    fc.assert(fc.property(fc.stringMatching(/^[{}\\a-z0-9 '*-]{0,80}$/), (s) => Array.isArray(rtfToBlocks(s))));
    const body = fc.stringMatching(/^(<text:(p|h|span|list|list-item|s|tab|note)( text:c="[0-9-]{1,3}")?>|<\/text:(p|h|span|list|list-item|note)>|[a-z &<]){0,30}$/);
    fc.assert(fc.property(body, (b) => {
      const html = odtHtml(odt(b).content, odt('').styles);
      return html === null || typeof html === 'string';
    }));
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ maxLength: 400 }), fc.constantFrom('x.odt', 'x.docx', 'x.pages'), async (bytes, name) => {
        try {
          await importDocument(file(name, bytes));
        } catch (e) {
          expect(typeof (e as Error).message).toBe('string');
          expect((e as Error).message.length).toBeGreaterThan(0);
        }
      }),
      { numRuns: 60 },
    );
  });
});
