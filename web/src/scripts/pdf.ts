// PDF text into script blocks: items into lines, running heads and page numbers dropped, line
// sizes into title and section headings, lines into paragraphs.
import type { ScriptBlock } from '../prompter/script';

export interface PdfItem {
  text: string;
  x: number;
  y: number;
  width: number;
  size: number;
}

interface Line {
  text: string;
  y: number;
  size: number;
  end: number;
}

/** A page number alone on its line: "3", "- 3 -", "Page 3 of 9", "iv", "3/9". */
export const PAGE_NUMBER = /^[-–—\s]*(page\s+)?(\d+|[ivxlc]+)(\s*(of|\/)\s*\d+)?[-–—\s]*$/i;

/** Joins wrapped lines with spaces; a word hyphenated between lowercase letters loses its hyphen. */
export function joinLines(lines: readonly string[]): string {
  // Parts joined once at the end; the text so far always ends with the last part.
  const parts: string[] = [];
  for (const line of lines) {
    const last = parts.length - 1;
    if (last < 0) parts.push(line);
    else if (/\p{Ll}-$/u.test(parts[last]!) && /^\p{Ll}/u.test(line)) parts[last] = parts[last]!.slice(0, -1) + line;
    else parts.push(' ', line);
  }
  return parts.join('');
}

/** The upright text items of a page of pdf.js text content. */
export function pdfItems(items: readonly unknown[]): PdfItem[] {
  const out: PdfItem[] = [];
  for (const raw of items) {
    const item = raw as { str?: unknown; transform?: unknown; width?: unknown; height?: unknown };
    if (typeof item.str !== 'string' || item.str === '' || !Array.isArray(item.transform)) continue;
    const [a, b, c, d, e, f] = item.transform as number[];
    if (!(a! >= 0) || !(Math.abs(b!) <= Math.abs(a!) / 10)) continue;
    const size = Math.hypot(c!, d!) || Number(item.height) || 0;
    out.push({ text: item.str, x: e!, y: f!, width: Number(item.width) || 0, size });
  }
  return out;
}

function pageLines(items: readonly PdfItem[]): Line[] {
  const lines: Line[] = [];
  for (const item of items) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(line.y - item.y) < 0.5 * Math.min(line.size, item.size) && item.x >= line.end - item.size) {
      if (item.x - line.end > 0.15 * item.size && !/\s$/.test(line.text) && !/^\s/.test(item.text)) line.text += ' ';
      line.text += item.text;
      line.end = item.x + item.width;
      line.size = Math.max(line.size, item.size);
    } else {
      lines.push({ text: item.text, y: item.y, size: item.size, end: item.x + item.width });
    }
  }
  return lines.map((l) => ({ ...l, text: l.text.replace(/\s+/g, ' ').trim() })).filter((l) => l.text !== '');
}

/** The rounded value with the largest summed weight; the first seen wins a tie; 0 for none. */
export function weightedMode(pairs: readonly [number, number][]): number {
  const sums = new Map<number, number>();
  for (const [value, weight] of pairs) {
    const key = Math.floor(value * 2 + 0.5) / 2;
    sums.set(key, (sums.get(key) ?? 0) + weight);
  }
  let best = 0;
  let bestSum = -Infinity;
  for (const [key, sum] of sums) {
    if (sum > bestSum) {
      best = key;
      bestSum = sum;
    }
  }
  return best;
}

const lineKey = (text: string) => text.replace(/\d+/g, '#').toLowerCase();
const ENDS_SENTENCE = /[.!?:;"'”’)\]]$/u;

/** Blocks from the pages' text items, in page order. */
export function pdfBlocks(pages: readonly (readonly PdfItem[])[]): ScriptBlock[] {
  const lined = pages.map(pageLines);
  const candidates = (lines: Line[]) => [...new Set([0, 1, lines.length - 2, lines.length - 1].filter((i) => i >= 0 && i < lines.length))];
  const repeated = new Set<string>();
  if (lined.length >= 3) {
    const counts = new Map<string, number>();
    for (const lines of lined) {
      for (const key of new Set(candidates(lines).map((i) => lineKey(lines[i]!.text)))) counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    for (const [key, count] of counts) if (count >= lined.length / 2) repeated.add(key);
  }
  const kept = lined.map((lines) => {
    const edges = new Set(candidates(lines));
    return lines.filter((line, i) => !(edges.has(i) && (PAGE_NUMBER.test(line.text) || repeated.has(lineKey(line.text)))));
  });

  const body = weightedMode(kept.flat().map((l) => [l.size, [...l.text].length]));
  const samples: [number, number][] = [];
  for (const lines of kept) {
    for (let i = 1; i < lines.length; i++) {
      const gap = lines[i - 1]!.y - lines[i]!.y;
      if (gap > 0 && Math.abs(lines[i]!.size - body) <= 0.5) samples.push([gap, 1]);
    }
  }
  const spacing = weightedMode(samples) || 1.2 * body;
  const level = (l: Line) => (l.size >= 1.6 * body ? 1 : l.size >= 1.2 * body ? 2 : 0);

  const blocks: ScriptBlock[] = [];
  let pending: string[] = [];
  let pendingLevel = 0;
  const flush = () => {
    if (!pending.length) return;
    const text = joinLines(pending);
    const runs = [{ text, marks: [] }];
    blocks.push(pendingLevel ? { type: 'heading', level: pendingLevel as 1 | 2, runs } : { type: 'paragraph', runs });
    pending = [];
  };
  for (const lines of kept) {
    lines.forEach((line, i) => {
      const lv = level(line);
      let fresh = pending.length === 0 || lv !== pendingLevel;
      if (!fresh && i > 0) {
        const gap = lines[i - 1]!.y - line.y;
        fresh = gap <= 0 || gap > 1.4 * spacing;
      } else if (!fresh) {
        fresh = ENDS_SENTENCE.test(pending[pending.length - 1]!) || !/^\p{Ll}/u.test(line.text);
      }
      if (fresh) {
        flush();
        pendingLevel = lv;
      }
      pending.push(line.text);
    });
  }
  flush();
  return blocks;
}
