// Comments of share links, shared by the owner's dialog and the viewer pages.
import { translate } from '../../core/i18n';
import { clockText } from './viewer';

export interface LinkComment {
  id: string;
  parentId: string | null;
  name: string;
  text: string;
  createdAt: number;
  byOwner: boolean;
  resolvedAt: number | null;
  at: number | null;
  stepId: string | null;
}

export interface Thread<C extends { id: string; parentId: string | null }> {
  first: C;
  replies: C[];
}

export const NAME_MAX = 60;
export const TEXT_MAX = 2000;

/** Threads in the order received: replies go under their thread; a reply to nothing shown is dropped. */
export function threadsOf<C extends { id: string; parentId: string | null }>(comments: readonly C[]): Thread<C>[] {
  const threads = new Map<string, Thread<C>>();
  for (const c of comments) if (!c.parentId) threads.set(c.id, { first: c, replies: [] });
  for (const c of comments) if (c.parentId) threads.get(c.parentId)?.replies.push(c);
  return [...threads.values()];
}

/** Where a comment is about: a moment, a step or the whole thing. */
export function placeText(c: Pick<LinkComment, 'at' | 'stepId'>, stepNames?: ReadonlyMap<string, string>): string {
  if (c.at !== null && c.at !== undefined) return translate('At {time}', [clockText(c.at / 1000)]);
  if (c.stepId) return translate('On {step}', [stepNames?.get(c.stepId) || translate('a step')]);
  return translate('On the whole thing');
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, max: number) => (typeof v === 'string' ? v.slice(0, max) : '');
const time = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A comment as the service sent it; values of the wrong type read as missing. */
export function readComment(v: unknown): LinkComment | null {
  if (!isObject(v) || (typeof v.id !== 'string' && typeof v.id !== 'number')) return null;
  return {
    id: String(v.id),
    parentId: typeof v.parentId === 'string' || typeof v.parentId === 'number' ? String(v.parentId) : null,
    name: text(v.name, NAME_MAX),
    text: text(v.text, TEXT_MAX),
    createdAt: time(v.createdAt) ?? 0,
    byOwner: v.byOwner === true,
    resolvedAt: time(v.resolvedAt),
    at: time(v.at),
    stepId: typeof v.stepId === 'string' ? v.stepId : null,
  };
}

export function readComments(v: unknown): LinkComment[] {
  return (Array.isArray(v) ? v : []).map(readComment).filter((c): c is LinkComment => c !== null);
}
