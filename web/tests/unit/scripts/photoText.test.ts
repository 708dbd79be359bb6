import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { exifOrientation, greyAndStretch, joinPages, ocrLanguageCode, pageParagraphs, photoScriptName, targetSize, type OcrLine } from '../../../src/scripts/photoText';

const line = (text: string, y: number, extra: Partial<OcrLine> = {}): OcrLine => ({
  text,
  confidence: 90,
  box: { x0: 0, y0: y - 20, x1: 900, y1: y },
  baseline: { y0: y, y1: y },
  block: 0,
  paragraph: 0,
  ...extra,
});

describe('photographed pages', () => {
  it.each([
    ['en-US', 'eng'], ['de-DE', 'deu'], ['nb-NO', 'nor'], ['zh-CN', 'chi_sim'], ['zh-TW', 'chi_tra'], ['zh-Hant-HK', 'chi_tra'],
    ['yue-CN', 'chi_tra'], ['sw-KE', 'eng'], ['pt-BR', 'por'],
  ])('reads %s with %s', (tag, code) => expect(ocrLanguageCode(tag)).toBe(code));

  it.each([
    [4000, 3000, 3200, 2400],
    [6000, 2000, 3200, 1067],
    [800, 600, 1600, 1200],
    [2000, 1500, 2000, 1500],
  ])('sizes %i × %i to %i × %i', (w, h, tw, th) => expect(targetSize(w, h)).toEqual({ width: tw, height: th }));

  it('stretches grey levels between the darkest and lightest percent', () => {
    const px = new Uint8ClampedArray([100, 100, 100, 7, 200, 200, 200, 7, 150, 150, 150, 7]);
    greyAndStretch(px);
    expect([...px]).toEqual([0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255]);
  });

  it('finds the EXIF orientation in either byte order and never throws on other bytes', () => {
    const jpeg = (little: boolean, value: number) => {
      const u16 = (v: number) => (little ? [v & 255, v >> 8] : [v >> 8, v & 255]);
      const tiff = [...(little ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(42), ...(little ? [8, 0, 0, 0] : [0, 0, 0, 8]), ...u16(1), ...u16(274), ...u16(3), ...(little ? [1, 0, 0, 0] : [0, 0, 0, 1]), ...u16(value), 0, 0, 0, 0, 0, 0];
      const app1 = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
      return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, (app1.length + 2) >> 8, (app1.length + 2) & 255, ...app1, 0xff, 0xd9]);
    };
    expect(exifOrientation(jpeg(true, 6))).toBe(6);
    expect(exifOrientation(jpeg(false, 8))).toBe(8);
    expect(exifOrientation(jpeg(false, 11))).toBe(1);
    fc.assert(fc.property(fc.uint8Array({ maxLength: 300 }), (bytes) => {
      const o = exifOrientation(bytes);
      return o >= 1 && o <= 8;
    }));
    fc.assert(fc.property(fc.uint8Array({ maxLength: 120 }), (tail) => {
      const o = exifOrientation(new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0, 40, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tail]));
      return o >= 1 && o <= 8;
    }));
  });

  it('rebuilds paragraphs: page numbers, low confidence, hyphens, gaps and ligatures', () => {
    const page = [
      line('The first para-', 100),
      line('graph goes on here', 140),
      line('and ends.', 180),
      line('A noisy line', 220, { confidence: 45 }),
      line('Second paragraph after a gap ﬁnds', 300),
      line('- 3 -', 400),
    ];
    expect(pageParagraphs(page)).toEqual(['The first paragraph goes on here and ends.', 'Second paragraph after a gap finds']);
  });

  it('joins Japanese lines without spaces and a sentence that runs on to the next page', () => {
    expect(pageParagraphs([line('これは', 100), line('日本語です', 140)])).toEqual(['これは日本語です']);
    const blocks = joinPages([['It runs on to'], ['the next page.', 'New one.']]);
    expect(blocks.map((b) => b.runs[0]!.text)).toEqual(['It runs on to the next page.', 'New one.']);
  });

  it.each([
    ['Hello, and welcome to the show.', 'Hello'],
    ['—', 'Photo script 2026-03-04'],
    ['A title: with more', 'A title'],
    ['x'.repeat(30) + ' ' + 'y'.repeat(40), 'x'.repeat(30)],
  ])('names a script from %j', (text, name) => {
    expect(photoScriptName([{ type: 'paragraph', runs: [{ text, marks: [] }] }], new Date(2026, 2, 4))).toBe(name);
  });
});
