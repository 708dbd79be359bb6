// Script links: the plain text comments point into, picking and placing quoted passages,
// the sentence on new comments and polling while the page is seen.
import { translate } from '../../core/i18n';
import { markdownToBlocks, type ScriptBlock } from '../../prompter/script';

export interface ScriptComment {
  id: string;
  parentId: string | null;
  name: string;
  text: string;
  createdAt: number;
  byOwner: boolean;
  resolvedAt: number | null;
  quote: string | null;
  anchor: { start: number; end: number; revision?: number } | null;
}

export interface PlainScript {
  blocks: ScriptBlock[];
  /** Where each block starts in the plain text. */
  starts: number[];
  text: string;
}

const blockText = (b: ScriptBlock) => b.runs.map((r) => r.text).join('');

/** The plain text of a script's Markdown: block texts joined by two line breaks. */
export function plainScript(markdown: string): PlainScript {
  const blocks = markdownToBlocks(markdown);
  const starts: number[] = [];
  let at = 0;
  for (const b of blocks) {
    starts.push(at);
    at += blockText(b).length + 2;
  }
  return { blocks, starts, text: blocks.map(blockText).join('\n\n') };
}

/** The passage a selection quotes: trimmed, at most 300 characters; null when empty. */
export function quoteOf(text: string, start: number, end: number): { quote: string; start: number; end: number } | null {
  let s = Math.max(0, start);
  let e = Math.min(text.length, end);
  while (s < e && /\s/.test(text[s])) s++;
  while (e > s && /\s/.test(text[e - 1])) e--;
  if (s >= e) return null;
  const quote = text.slice(s, Math.min(e, s + 300)).replace(/\s+$/, '');
  return { quote, start: s, end: e };
}

/** Where a comment's quote is in the text now, or null. */
export function placeOf(
  c: Pick<ScriptComment, 'quote' | 'anchor'>,
  text: string,
  revision: number,
): { start: number; end: number } | null {
  const q = c.quote;
  if (!q) return null;
  const a = c.anchor;
  if (a && a.revision === revision && text.startsWith(q, a.start)) return { start: a.start, end: Math.max(a.end, a.start + q.length) };
  const near = a?.start ?? 0;
  let best = -1;
  for (let i = text.indexOf(q); i >= 0; i = text.indexOf(q, i + 1)) {
    if (best < 0 || Math.abs(i - near) < Math.abs(best - near)) best = i;
  }
  return best < 0 ? null : { start: best, end: best + q.length };
}

/** Threads in reader order: whole-script first, then by place, unplaced quotes last; then by time. */
export function readerOrder<T extends { first: ScriptComment }>(threads: readonly T[], text: string, revision: number): T[] {
  const rank = (t: T) => (t.first.quote ? (placeOf(t.first, text, revision)?.start ?? Infinity) : -1);
  return [...threads].sort((a, b) => rank(a) - rank(b) || a.first.createdAt - b.first.createdAt);
}

/** The announcement after a reload: new comments and replies from others. */
export function newCommentsText(old: readonly ScriptComment[], fresh: readonly ScriptComment[], own: ReadonlySet<string>): string {
  const had = new Set(old.map((c) => c.id));
  const added = fresh.filter((c) => !had.has(c.id) && !own.has(c.id));
  const threads = added.filter((c) => !c.parentId).length;
  const replies = added.length - threads;
  const c = threads === 1 ? translate('1 new comment') : translate('{n} new comments', [threads]);
  const r = replies === 1 ? translate('1 new reply') : translate('{n} new replies', [replies]);
  if (threads && replies) return translate('{comments} and {replies}.', [c, r]);
  if (threads) return `${c}.`;
  if (replies) return `${r}.`;
  return '';
}

/** Counts for the editor's button: new comments by others since the seen mark, open threads. */
export function commentCounts(comments: readonly ScriptComment[], seen: number): { fresh: number; open: number } {
  return {
    fresh: comments.filter((c) => !c.byOwner && !c.resolvedAt && c.createdAt > seen).length,
    open: comments.filter((c) => !c.parentId && !c.resolvedAt).length,
  };
}

export const SEEN_KEY = 'quorvel.scriptComments.seen';

export function readSeen(storage: Pick<Storage, 'getItem'>, token: string): number {
  try {
    const v = (JSON.parse(storage.getItem(SEEN_KEY) ?? '{}') as Record<string, unknown>)[token];
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  } catch {
    return 0;
  }
}

/** Moves the seen mark forward, never back. */
export function markSeen(storage: Pick<Storage, 'getItem' | 'setItem'>, token: string, time: number): void {
  let all: Record<string, unknown> = {};
  try {
    const v = JSON.parse(storage.getItem(SEEN_KEY) ?? '{}') as unknown;
    if (typeof v === 'object' && v !== null && !Array.isArray(v)) all = v as Record<string, unknown>;
  } catch {
    /* starts over */
  }
  if (time <= readSeen(storage, token)) return;
  all[token] = time;
  try {
    storage.setItem(SEEN_KEY, JSON.stringify(all));
  } catch {
    /* the mark stays where it was */
  }
}

/** Runs `task` every `period` and when the page becomes visible, only while it is visible and never twice at once. */
export function pollWhileVisible(task: () => Promise<unknown>, period: number, doc: Document = document): () => void {
  let running = false;
  const run = () => {
    if (running || doc.visibilityState !== 'visible') return;
    running = true;
    Promise.resolve()
      .then(task)
      .catch(() => {})
      .finally(() => (running = false));
  };
  const timer = setInterval(run, period);
  const onVisible = () => {
    if (doc.visibilityState === 'visible') run();
  };
  doc.addEventListener('visibilitychange', onVisible);
  return () => {
    clearInterval(timer);
    doc.removeEventListener('visibilitychange', onVisible);
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A script comment as sent by the service; wrong types read as missing. */
export function readScriptComment(v: unknown): ScriptComment | null {
  if (!isObject(v) || (typeof v.id !== 'string' && typeof v.id !== 'number')) return null;
  const a = isObject(v.anchor) && Number.isSafeInteger(v.anchor.start) && Number.isSafeInteger(v.anchor.end) ? v.anchor : null;
  return {
    id: String(v.id),
    parentId: typeof v.parentId === 'string' || typeof v.parentId === 'number' ? String(v.parentId) : null,
    name: typeof v.name === 'string' ? v.name.slice(0, 60) : '',
    text: typeof v.text === 'string' ? v.text.slice(0, 2000) : '',
    createdAt: typeof v.createdAt === 'number' ? v.createdAt : 0,
    byOwner: v.byOwner === true,
    resolvedAt: typeof v.resolvedAt === 'number' ? v.resolvedAt : null,
    quote: typeof v.quote === 'string' && v.quote !== '' ? v.quote : null,
    anchor: a
      ? { start: a.start as number, end: a.end as number, ...(Number.isSafeInteger(a.revision) ? { revision: a.revision as number } : {}) }
      : null,
  };
}
