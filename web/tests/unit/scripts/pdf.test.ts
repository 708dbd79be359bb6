// PDF import through pdf.js on PDFs made here (Node: pdf.js's messages don't survive jsdom's cloning).
import { describe, expect, it } from 'vitest';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import { pdfPages } from '../../../src/scripts/documents';
import { pdfBlocks } from '../../../src/scripts/pdf';


const p = (t: string) => ({ text: t, marks: [] });

export async function makePdf(pages: { size: number; text: string }[][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const lines of pages) {
    const page = doc.addPage([600, 800]);
    let y = 750;
    for (const line of lines) {
      if (line.text) page.drawText(line.text, { x: 50, y, size: line.size, font });
      y -= line.size * 1.4;
    }
  }
  return doc.save();
}

describe('PDF import', () => {
  it('reads a two-page PDF: heading, page numbers dropped, a paragraph running over the page', async () => {
    const bytes = await makePdf([
      [{ size: 20, text: 'Opening' }, { size: 11, text: 'The talk begins with a line that' }, { size: 11, text: 'wraps onto a second line and' }, { size: 11, text: '1' }],
      [{ size: 11, text: 'continues on the next page.' }, { size: 11, text: 'ii' }],
    ]);
    const pages = await pdfPages(bytes, pdfjs);
    expect(pages.length).toBe(2);
    const blocks = pdfBlocks(pages);
    expect(blocks).toEqual([
      { type: 'heading', level: 1, runs: [p('Opening')] },
      { type: 'paragraph', runs: [p('The talk begins with a line that wraps onto a second line and continues on the next page.')] },
    ]);
  });


  it('finds no text in a PDF of images', async () => {
    const doc = await PDFDocument.create();
    doc.addPage([200, 200]);
    expect(pdfBlocks(await pdfPages(await doc.save(), pdfjs))).toEqual([]);
  });
});
