// Pure parts of reading photographed pages: language codes, photo sizes and grey levels,
// paragraphs rebuilt from the engine's lines, and a name for a script made from photos.
import type { ScriptBlock } from '../prompter/script';
import { joinLines, PAGE_NUMBER } from './pdf';

const CODES: Record<string, string> = {
  ar: 'ara', ca: 'cat', cs: 'ces', da: 'dan', de: 'deu', el: 'ell', en: 'eng', es: 'spa', fi: 'fin', fr: 'fra', he: 'heb',
  hi: 'hin', hr: 'hrv', hu: 'hun', id: 'ind', it: 'ita', ja: 'jpn', ko: 'kor', ms: 'msa', nb: 'nor', no: 'nor', nl: 'nld',
  pl: 'pol', pt: 'por', ro: 'ron', ru: 'rus', sk: 'slk', sv: 'swe', th: 'tha', tr: 'tur', uk: 'ukr', vi: 'vie', zh: 'chi_sim',
};

export function ocrLanguageCode(tag: string): string {
  const parts = tag.toLowerCase().split(/[-_]/);
  if (parts[0] === 'yue' || (parts[0] === 'zh' && parts.slice(1).some((p) => ['tw', 'hk', 'mo', 'hant'].includes(p)))) return 'chi_tra';
  return CODES[parts[0]!] ?? 'eng';
}

/** The size a photo is read at: long side at most 3,200 px and 9 Mpx; small scans doubled up to 1,600 px. */
export function targetSize(w: number, h: number): { width: number; height: number } {
  const long = Math.max(w, h);
  const scale = long < 1600 ? Math.min(2, 1600 / long) : Math.min(1, 3200 / long, Math.sqrt(9_000_000 / (w * h)));
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

/** Greys RGBA pixels in place and stretches their contrast between the 1% darkest and lightest. */
export function greyAndStretch(pixels: Uint8ClampedArray): void {
  const count = pixels.length / 4;
  const grey = new Uint8Array(count);
  const histogram = new Uint32Array(256);
  for (let i = 0; i < count; i++) {
    const g = Math.round(0.299 * pixels[i * 4]! + 0.587 * pixels[i * 4 + 1]! + 0.114 * pixels[i * 4 + 2]!);
    grey[i] = g;
    histogram[g]!++;
  }
  const limit = count * 0.01;
  let low = 0;
  for (let run = 0; low < 255 && run + histogram[low]! <= limit; low++) run += histogram[low]!;
  let high = 255;
  for (let run = 0; high > 0 && run + histogram[high]! <= limit; high--) run += histogram[high]!;
  const stretch = high - low >= 32;
  for (let i = 0; i < count; i++) {
    const g = stretch ? Math.min(255, Math.max(0, ((grey[i]! - low) * 255) / (high - low))) : grey[i]!;
    pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = g;
    pixels[i * 4 + 3] = 255;
  }
}

/** The EXIF orientation (1 to 8) of a JPEG's first bytes; 1 when absent or malformed. */
export function exifOrientation(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, Math.min(bytes.byteLength, 128 * 1024));
  if (view.byteLength < 4 || view.getUint16(0) !== 0xffd8) return 1;
  let at = 2;
  while (at + 4 <= view.byteLength) {
    const marker = view.getUint16(at);
    const length = view.getUint16(at + 2);
    if ((marker & 0xff00) !== 0xff00 || length < 2) return 1;
    if (marker === 0xffe1 && at + 10 <= view.byteLength && view.getUint32(at + 4) === 0x45786966) {
      const tiff = at + 10;
      if (tiff + 8 > view.byteLength) return 1;
      const little = view.getUint16(tiff) === 0x4949;
      if (!little && view.getUint16(tiff) !== 0x4d4d) return 1;
      const ifd = tiff + view.getUint32(tiff + 4, little);
      if (ifd + 2 > view.byteLength) return 1;
      const entries = view.getUint16(ifd, little);
      for (let i = 0; i < entries; i++) {
        const entry = ifd + 2 + i * 12;
        if (entry + 12 > view.byteLength) return 1;
        if (view.getUint16(entry, little) === 274) {
          const value = view.getUint16(entry + 8, little);
          return value >= 1 && value <= 8 ? value : 1;
        }
      }
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

export interface OcrLine {
  text: string;
  confidence: number;
  box: { x0: number; y0: number; x1: number; y1: number };
  baseline?: { y0: number; y1: number } | null;
  block: number;
  paragraph: number;
}

export const ENDS_SENTENCE = /["'.!?:;”’)\]。！？]$/u;
const HYPHENATED = /\p{L}[-‐]$/u;
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\u3000-\u303f\uff00-\uffef]/u;

export function cleanLine(text: string): string {
  return text
    .replace(/\s+/g, ' ')
    .replace(/^[\s|_~•·,`'´]+/u, '')
    .replace(/[\s|_~`´]+$/u, '')
    .trim();
}

const median = (values: number[]) => {
  if (!values.length) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
};

/** One page's paragraphs from the engine's lines, in reading order. */
export function pageParagraphs(raw: readonly OcrLine[]): string[] {
  let lines = raw
    .map((l) => ({ ...l, text: cleanLine(l.text) }))
    .filter((l) => l.confidence >= 50 && /[\p{L}\p{N}]/u.test(l.text));
  if (lines.length && PAGE_NUMBER.test(lines[0]!.text)) lines = lines.slice(1);
  if (lines.length && PAGE_NUMBER.test(lines[lines.length - 1]!.text)) lines = lines.slice(0, -1);
  if (!lines.length) return [];
  const lineHeight = median(lines.map((l) => l.box.y1 - l.box.y0)) || 1;
  const baseline = (l: OcrLine) => (l.baseline ? (l.baseline.y0 + l.baseline.y1) / 2 : l.box.y1);
  const gaps: number[] = [];
  for (let i = 1; i < lines.length; i++) {
    if (lines[i]!.block !== lines[i - 1]!.block) continue;
    const gap = baseline(lines[i]!) - baseline(lines[i - 1]!);
    if (gap > lineHeight / 2 && gap < 3 * lineHeight) gaps.push(gap);
  }
  const typical = gaps.length >= 3 ? median(gaps) : 1.5 * lineHeight;
  const widest = new Map<number, number>();
  for (const l of lines) widest.set(l.block, Math.max(widest.get(l.block) ?? 0, l.box.x1 - l.box.x0));

  const paragraphs: string[][] = [[lines[0]!.text]];
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i]!;
    const prev = lines[i - 1]!;
    const p = prev.text;
    const ends = ENDS_SENTENCE.test(p);
    const hyphenated = HYPHENATED.test(p);
    const flows = !ends && /^[\p{Ll}\p{N}]/u.test(line.text);
    let fresh: boolean;
    if (line.block !== prev.block) fresh = !(flows || hyphenated);
    else {
      const gap = baseline(line) - baseline(prev);
      if (gap <= 0 || gap > 1.45 * typical) fresh = !hyphenated;
      else fresh = line.paragraph !== prev.paragraph && !hyphenated && ends && prev.box.x1 - prev.box.x0 < 0.8 * (widest.get(prev.block) ?? 0);
    }
    if (fresh) paragraphs.push([line.text]);
    else paragraphs[paragraphs.length - 1]!.push(line.text);
  }
  return paragraphs
    .map((group) => {
      let text = '';
      for (const line of group) {
        if (text && CJK.test(text.slice(-1)) && CJK.test(line[0]!)) text += line;
        else text = joinLines(text ? [text, line] : [line]);
      }
      return text.replace(/ﬁ/g, 'fi').replace(/ﬂ/g, 'fl');
    })
    .filter((t) => t !== '');
}

/** Pages' paragraphs into blocks; a sentence running on to the next page stays one paragraph. */
export function joinPages(pages: readonly (readonly string[])[]): ScriptBlock[] {
  const out: string[] = [];
  for (const page of pages) {
    page.forEach((paragraph, i) => {
      const last = out[out.length - 1];
      if (i === 0 && last !== undefined && !ENDS_SENTENCE.test(last) && /^\p{Ll}/u.test(paragraph)) out[out.length - 1] = joinLines([last, paragraph]);
      else out.push(paragraph);
    });
  }
  return out.map((text) => ({ type: 'paragraph', runs: [{ text, marks: [] }] }));
}

/** A script name from the first sentence of what was read, else "Photo script" and the date. */
export function photoScriptName(blocks: readonly ScriptBlock[], date: Date): string {
  const first = blocks[0]?.runs.map((r) => r.text).join('') ?? '';
  const cut = /[.!?:;,。](?=\s)/u.exec(first);
  let name = cut ? first.slice(0, cut.index + 1) : first;
  if (name.length > 60) name = name.slice(0, 60).replace(/\s+\S*$/u, '');
  name = name
    .replace(/[\\/:*?"<>|\p{Cc}]/gu, '')
    .replace(/[\s.,;:]+$/u, '')
    .replace(/^[\s.]+/u, '')
    .trim();
  if ((name.match(/[\p{L}\p{N}]/gu) ?? []).length >= 3) return name;
  const two = (n: number) => String(n).padStart(2, '0');
  return `Photo script ${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
