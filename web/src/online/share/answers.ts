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
const TOKENS = /\p{N}+(?:[.,]\p{N}+)*|[\p{L}\p{N}]+/gu;

/** The text a typed answer is compared by. */
export function answerKey(text: string): string {
  const plain = text.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase().replace(APOSTROPHES, '');
  const key = (plain.match(TOKENS) ?? []).join('');
  return key === '' ? text : key;
}

const allowedEdits = (n: number) => (n < 4 ? 0 : n < 9 ? 1 : n < 15 ? 2 : 3);
const digitsOf = (s: string) => s.replace(/\D/g, '');

/** Optimal string alignment distance, or Infinity once every entry of a row exceeds `limit`. */
export function osaDistance(a: readonly string[], b: readonly string[], limit: number): number {
  let prev2: number[] = [];
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let least = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let d = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d = Math.min(d, prev2[j - 2] + 1);
      row.push(d);
      if (d < least) least = d;
    }
    if (least > limit) return Infinity;
    prev2 = prev;
    prev = row;
  }
  return prev[b.length];
}

function close(a: string[], b: string[], da: string, db: string): boolean {
  if (da !== db) return false;
  const edits = allowedEdits(Math.min(a.length, b.length));
  // Each edit changes the length by at most one.
  if (edits === 0 || Math.abs(a.length - b.length) > edits) return false;
  return osaDistance(a, b, edits) <= edits;
}

interface Part {
  key: string;
  chars: string[];
  digits: string;
  correct: boolean | null;
  count: number;
  first: number;
  variants: Map<string, { count: number; first: number }>;
}

/** Groups typed answers; `judge` tells right from wrong (null when the question isn't judged). */
export function groupAnswers(texts: readonly string[], judge: ((text: string) => boolean | null) | null = null): AnswerGroup[] {
  const parts = new Map<string, Part>();
  // Answers repeat: each distinct text is cleaned, judged and keyed once.
  const seen = new Map<string, { text: string; correct: boolean | null; key: string } | null>();
  texts.forEach((raw, index) => {
    let known = seen.get(raw);
    if (known === undefined) {
      const clean = raw.trim().replace(/\s+/g, ' ');
      known = clean === '' ? null : { text: clean, correct: judge ? judge(clean) : null, key: answerKey(clean) };
      seen.set(raw, known);
    }
    if (known === null) return;
    const { text, correct, key } = known;
    const id = `${correct}\u0000${key}`;
    let p = parts.get(id);
    if (!p) {
      p = { key, chars: [...key], digits: digitsOf(key), correct, count: 0, first: index, variants: new Map() };
      parts.set(id, p);
    }
    p.count += 1;
    const v = p.variants.get(text);
    if (v) v.count += 1;
    else p.variants.set(text, { count: 1, first: index });
  });
  const sorted = [...parts.values()].sort((a, b) => b.count - a.count || a.first - b.first);
  // Only heads with the same verdict and digits can be close: they are kept apart by those.
  const heads: { head: Part; members: Part[] }[] = [];
  const byKind = new Map<string, { head: Part; members: Part[] }[]>();
  for (const p of sorted) {
    const kind = `${p.correct}\u0000${p.digits}`;
    const candidates = byKind.get(kind) ?? [];
    const home = candidates.find((h) => close(h.head.chars, p.chars, h.head.digits, p.digits));
    if (home) home.members.push(p);
    else {
      const h = { head: p, members: [p] };
      heads.push(h);
      candidates.push(h);
      byKind.set(kind, candidates);
    }
  }
  const groups = heads.map(({ head, members }) => {
    const variants = new Map<string, { count: number; first: number }>();
    for (const m of members)
      for (const [text, v] of m.variants) {
        const had = variants.get(text);
        if (had) had.count += v.count;
        else variants.set(text, { ...v });
      }
    const list = [...variants.entries()].sort((a, b) => b[1].count - a[1].count || a[1].first - b[1].first);
    return {
      label: list[0][0],
      key: head.key,
      correct: head.correct,
      count: members.reduce((n, m) => n + m.count, 0),
      variants: list.map(([text, v]) => ({ text, count: v.count })),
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
