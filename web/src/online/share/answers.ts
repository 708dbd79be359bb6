// Viewers' typed answers grouped the way a teacher reads them (case, accents, spacing and
// small typos don't split a group), and the answers as spreadsheet-safe CSV.

export interface AnswerGroup {
  label: string;
  key: string;
  correct: boolean | null;
  count: number;
  variants: { text: string; count: number }[];
}

const APOSTROPHES = /['’‘`´]/g;
const ASCII = /^[\x00-\x7f]*$/;
const TOKENS = /\p{N}+(?:[.,]\p{N}+)*|[\p{L}\p{N}]+/gu;

/** The text a typed answer is compared by. */
export function answerKey(text: string): string {
  // ASCII has no marks to take off: most answers skip the decomposition.
  const plain = (ASCII.test(text) ? text : text.normalize('NFKD').replace(/\p{M}/gu, '')).toLowerCase().replace(APOSTROPHES, '');
  const key = (plain.match(TOKENS) ?? []).join('');
  return key === '' ? text : key;
}

const allowedEdits = (n: number) => (n < 4 ? 0 : n < 9 ? 1 : n < 15 ? 2 : 3);
const digitsOf = (s: string) => s.replace(/\D/g, '');

// Reused by every alignment: the grouping runs hundreds of thousands of them.
let rows = new Int32Array(96);

/** Optimal string alignment distance, or Infinity once every entry of a row exceeds `limit`. */
export function osaDistance(a: ArrayLike<number | string>, b: ArrayLike<number | string>, limit: number): number {
  const width = b.length + 1;
  if (rows.length < 3 * width) rows = new Int32Array(3 * width * 2);
  // Three rows in one buffer, rotated: two back (for swaps), the last one and this one.
  let prev2 = 0;
  let prev = width;
  let row = 2 * width;
  for (let j = 0; j < width; j++) rows[prev + j] = j;
  for (let i = 1; i <= a.length; i++) {
    rows[row] = i;
    let least = i;
    const ai = a[i - 1];
    for (let j = 1; j < width; j++) {
      const bj = b[j - 1];
      let d = rows[prev + j - 1] + (ai === bj ? 0 : 1);
      const up = rows[prev + j] + 1;
      const left = rows[row + j - 1] + 1;
      if (up < d) d = up;
      if (left < d) d = left;
      if (i > 1 && j > 1 && ai === b[j - 2] && a[i - 2] === bj && rows[prev2 + j - 2] + 1 < d) d = rows[prev2 + j - 2] + 1;
      rows[row + j] = d;
      if (d < least) least = d;
    }
    if (least > limit) return Infinity;
    const t = prev2;
    prev2 = prev;
    prev = row;
    row = t;
  }
  return rows[prev + b.length];
}
// Letters counted in 32 buckets: an edit moves at most two counts by one, a swap none, so half
// the difference of two counts is a lower bound of the distance that costs no alignment.
const BUCKETS = 32;
function histogram(chars: Int32Array): Uint8Array {
  const h = new Uint8Array(BUCKETS);
  for (const c of chars) h[c & (BUCKETS - 1)] = Math.min(255, h[c & (BUCKETS - 1)] + 1);
  return h;
}
function histogramsApart(a: Uint8Array, b: Uint8Array, edits: number): boolean {
  let diff = 0;
  for (let i = 0; i < BUCKETS; i++) {
    diff += Math.abs(a[i] - b[i]);
    if (diff > 2 * edits) return true;
  }
  return false;
}

interface Part {
  key: string;
  /** Code points and their letter counts, made at the first comparison (most parts have none). */
  chars: Int32Array | null;
  letters: Uint8Array | null;
  digits: string;
  correct: boolean | null;
  count: number;
  first: number;
  variants: Variant[];
}

interface Variant {
  text: string;
  count: number;
  first: number;
}

const codePoints = (s: string) => Int32Array.from(s, (c) => c.codePointAt(0)!);

function shape(p: Part): { chars: Int32Array; letters: Uint8Array } {
  if (!p.chars) p.letters = histogram((p.chars = codePoints(p.key)));
  return p as { chars: Int32Array; letters: Uint8Array };
}

function close(h: Part, p: Part): boolean {
  const a = shape(h);
  const b = shape(p);
  const edits = allowedEdits(Math.min(a.chars.length, b.chars.length));
  // Each edit changes the length by at most one.
  if (edits === 0 || Math.abs(a.chars.length - b.chars.length) > edits) return false;
  if (histogramsApart(a.letters, b.letters, edits)) return false;
  return osaDistance(a.chars, b.chars, edits) <= edits;
}

/** Groups typed answers; `judge` tells right from wrong (null when the question isn't judged). */
export function groupAnswers(texts: readonly string[], judge: ((text: string) => boolean | null) | null = null): AnswerGroup[] {
  // Answers repeat: each distinct text is cleaned, judged and keyed once, and later copies only
  // count (no allocation per answer). A cleaned text fixes its key and verdict, so it belongs to
  // one part only.
  const parts = new Map<string, Part>();
  const byText = new Map<string, { part: Part; variant: Variant }>();
  const seen = new Map<string, { part: Part; variant: Variant } | null>();
  for (let index = 0; index < texts.length; index++) {
    const raw = texts[index];
    let known = seen.get(raw);
    if (known === undefined) {
      const text = raw.trim().replace(/\s+/g, ' ');
      known = text === '' ? null : (byText.get(text) ?? null);
      if (text !== '' && known === null) {
        const correct = judge ? judge(text) : null;
        const key = answerKey(text);
        const id = `${correct}\u0000${key}`;
        let part = parts.get(id);
        if (!part) {
          part = { key, chars: null, letters: null, digits: digitsOf(key), correct, count: 0, first: index, variants: [] };
          parts.set(id, part);
        }
        const variant = { text, count: 0, first: index };
        part.variants.push(variant);
        byText.set(text, (known = { part, variant }));
      }
      seen.set(raw, known);
    }
    if (known === null) continue;
    known.part.count += 1;
    known.variant.count += 1;
  }
  const sorted = [...parts.values()].sort((a, b) => b.count - a.count || a.first - b.first);
  // Only heads with the same verdict and digits can be close: they are kept apart by those.
  const heads: { head: Part; members: Part[] }[] = [];
  const byKind = new Map<string, { head: Part; members: Part[] }[]>();
  for (const p of sorted) {
    const kind = `${p.correct}\u0000${p.digits}`;
    let candidates = byKind.get(kind);
    if (!candidates) byKind.set(kind, (candidates = []));
    const home = candidates.find((h) => close(h.head, p));
    if (home) home.members.push(p);
    else {
      const h = { head: p, members: [p] };
      heads.push(h);
      candidates.push(h);
    }
  }
  const groups = heads.map(({ head, members }) => {
    // A text is in one member only: the lists join without merging.
    const list = members.length === 1 ? head.variants : members.flatMap((m) => m.variants);
    list.sort((a, b) => b.count - a.count || a.first - b.first);
    return {
      label: list[0].text,
      key: head.key,
      correct: head.correct,
      count: members.reduce((n, m) => n + m.count, 0),
      variants: list.map(({ text, count }) => ({ text, count })),
    };
  });
  return groups.sort((a, b) => b.count - a.count);
}

export interface CloudWord {
  label: string;
  count: number;
  size: number;
  fontRem: string;
  bold: boolean;
}

/** The word cloud of a blank's groups, or null when there are too few answers to show one. */
export function answerCloud(groups: readonly AnswerGroup[]): CloudWord[] | null {
  const total = groups.reduce((n, g) => n + g.count, 0);
  if (total < 10 || groups.length < 3 || !groups.some((g) => g.count > 1)) return null;
  const top = [...groups].sort((a, b) => b.count - a.count).slice(0, 30);
  const largest = Math.sqrt(top[0].count);
  const smallest = Math.sqrt(top[top.length - 1].count);
  const words = top.map((g) => {
    const size = largest === smallest ? 1 : (Math.sqrt(g.count) - smallest) / (largest - smallest);
    return { label: g.label, count: g.count, size, fontRem: (0.9 + size * 1.5).toFixed(2), bold: size >= 0.5 };
  });
  const start: CloudWord[] = [];
  const end: CloudWord[] = [];
  words.forEach((w, i) => (i % 2 === 1 ? end.push(w) : start.unshift(w)));
  return [...start, ...end];
}

export type Cell = string | number | boolean | Date | null | undefined;

const plainNumber = /^[+-]?\d+(?:[.,]\d+)?$/;

const pad = (n: number) => String(n).padStart(2, '0');
export const localDay = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** One CSV cell: formula-looking text is defused, texts that need it are quoted. */
export function csvCell(v: Cell): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '';
  if (typeof v === 'boolean') return v ? 'yes' : 'no';
  let text = v instanceof Date ? `${localDay(v)} ${pad(v.getHours())}:${pad(v.getMinutes())}:${pad(v.getSeconds())}` : v;
  if (/^[=+\-@\t\r]/.test(text) && !plainNumber.test(text)) text = `'${text}`;
  if (/[",\r\n]/.test(text) || /^\s|\s$/.test(text)) text = `"${text.replace(/"/g, '""')}"`;
  return text;
}

/** A CSV text: byte order mark, cells joined by commas, every row ended by CR LF. */
export function answersCsv(rows: readonly (readonly Cell[])[]): string {
  return '\uFEFF' + rows.map((r) => r.map(csvCell).join(',') + '\r\n').join('');
}

/** The file name of an answers CSV. */
export function csvFileName(title: string | null, which: 'answers' | 'by-viewer', version: number | null, today = new Date()): string {
  const base =
    (title ?? '')
      .normalize('NFKD')
      .replace(/\p{M}/gu, '')
      .replace(/[^A-Za-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 60) || 'Link';
  return `${base}-${which}${version !== null ? `-version-${version}` : ''}-${localDay(today)}.csv`;
}
