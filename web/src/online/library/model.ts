// The online Library's records as read from the service (checked, so a wrong-shaped answer
// fails instead of drawing nonsense), its formats, search snippets and thumbnails.
import { translatable, translate } from '../../core/i18n';
import { mediaAddress, type LinkInfo, type Manifest } from '../share/viewer';
import { escapeRegExp } from '../../core/regexp';

export interface LibraryOrg {
  id: string;
  name: string;
  role: string;
  canPublish: boolean;
}

export interface LibraryItem {
  id: string;
  orgId: string;
  title: string;
  description: string;
  kind: 'video' | 'project';
  token: string;
  creator: { id: string; name: string };
  views: number;
  likes: number;
  liked: boolean;
  bookmarked: boolean;
  publishedAt: number;
  category: { id: string; name: string } | null;
  commentsOn: boolean;
  preparing: boolean;
  snippet?: string;
}

export interface Category {
  id: string;
  name: string;
  parentId: string | null;
  position: number;
  count: number;
}

export interface Collection {
  id: string;
  name: string;
  description: string;
  userId: string;
  count: number;
}

export interface Creator {
  id: string;
  name: string;
  followers: number;
  following: boolean;
}

export interface SyncedEntry {
  fileId: string;
  name: string;
  size: number;
  modifiedAt: number;
  contentType: string;
  captions: boolean;
  space: string;
  published: string | null;
  preparing: boolean;
}

export interface LinkEntry {
  token: string;
  title: string | null;
  kind: 'video' | 'project';
  createdAt: number;
  published: string | null;
}

export interface LibraryComment {
  id: string;
  parentId: string | null;
  user: { name: string };
  text: string;
  createdAt: number;
  hidden: boolean;
  mine: boolean;
}

export interface LibraryReport {
  id: string;
  reason: string;
  details: string;
  itemId: string | null;
  itemTitle: string | null;
  commentId: string | null;
  commentText: string | null;
  reporter: { name: string };
  status: 'open' | 'dismissed' | 'actioned';
  createdAt: number;
}

export interface LibrarySettings {
  libraryPublish: 'members' | 'admins';
  libraryComments: boolean;
}

export interface LiveEntry {
  id: string;
  title: string | null;
  by: string;
  phase: string;
  startAt: number | null;
  watchUrl: string;
}

export const WRONG_ANSWER = translatable("The Library sent an answer Quorvel couldn't read. Try again in a moment.");

/** A Library answer that isn't what the service sends. */
export class WrongAnswer extends Error {
  constructor() {
    super(translate(WRONG_ANSWER));
  }
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => {
  if (typeof v !== 'string') throw new WrongAnswer();
  return v;
};
const optStr = (v: unknown): string => (v === undefined || v === null ? '' : str(v));
const num = (v: unknown): number => {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new WrongAnswer();
  return v;
};
const optNum = (v: unknown): number => (v === undefined || v === null ? 0 : num(v));
const obj = (v: unknown): Obj => {
  if (!isObj(v)) throw new WrongAnswer();
  return v;
};
const list = <T>(v: unknown, read: (x: unknown) => T): T[] => {
  if (!Array.isArray(v)) throw new WrongAnswer();
  return v.map(read);
};
const nextOf = (v: unknown): string | null => (v === undefined || v === null ? null : str(v));

export const read = {
  org(v: unknown): LibraryOrg {
    const o = obj(v);
    return { id: str(o.id), name: str(o.name), role: optStr(o.role), canPublish: o.canPublish === true };
  },
  item(v: unknown): LibraryItem {
    const o = obj(v);
    const c = obj(o.creator);
    const cat = o.category === null || o.category === undefined ? null : obj(o.category);
    return {
      id: str(o.id),
      orgId: optStr(o.orgId),
      title: str(o.title),
      description: optStr(o.description),
      kind: o.kind === 'project' ? 'project' : 'video',
      token: str(o.token),
      creator: { id: str(c.id), name: optStr(c.name) },
      views: optNum(o.views),
      likes: optNum(o.likes),
      liked: o.liked === true,
      bookmarked: o.bookmarked === true,
      publishedAt: optNum(o.publishedAt),
      category: cat ? { id: str(cat.id), name: str(cat.name) } : null,
      commentsOn: o.commentsOn === true,
      preparing: o.preparing === true,
      ...(typeof o.snippet === 'string' ? { snippet: o.snippet } : {}),
    };
  },
  page(v: unknown, key = 'items'): { items: LibraryItem[]; next: string | null } {
    const o = obj(v);
    return { items: list(o[key], read.item), next: nextOf(o.next) };
  },
  category(v: unknown): Category {
    const o = obj(v);
    return { id: str(o.id), name: str(o.name), parentId: o.parentId === null || o.parentId === undefined ? null : str(o.parentId), position: optNum(o.position), count: optNum(o.count) };
  },
  collection(v: unknown): Collection {
    const o = obj(v);
    return { id: str(o.id), name: str(o.name), description: optStr(o.description), userId: str(o.userId), count: optNum(o.count) };
  },
  creator(v: unknown): Creator {
    const o = obj(v);
    return { id: str(o.id), name: optStr(o.name), followers: optNum(o.followers), following: o.following === true };
  },
  comment(v: unknown): LibraryComment {
    const o = obj(v);
    return {
      id: str(o.id),
      parentId: o.parentId === null || o.parentId === undefined ? null : str(o.parentId),
      user: { name: optStr(obj(o.user).name) },
      text: str(o.text),
      createdAt: optNum(o.createdAt),
      hidden: o.hidden === true,
      mine: o.mine === true,
    };
  },
  report(v: unknown): LibraryReport {
    const o = obj(v);
    const status = o.status === 'dismissed' || o.status === 'actioned' ? o.status : 'open';
    return {
      id: str(o.id),
      reason: optStr(o.reason),
      details: optStr(o.details),
      itemId: o.itemId ? str(o.itemId) : null,
      itemTitle: o.itemTitle ? str(o.itemTitle) : null,
      commentId: o.commentId ? str(o.commentId) : null,
      commentText: o.commentText ? str(o.commentText) : null,
      reporter: { name: isObj(o.reporter) ? optStr(o.reporter.name) : '' },
      status,
      createdAt: optNum(o.createdAt),
    };
  },
  settings(v: unknown): LibrarySettings {
    const o = obj(v);
    return { libraryPublish: o.libraryPublish === 'admins' ? 'admins' : 'members', libraryComments: o.libraryComments !== false };
  },
  synced(v: unknown): SyncedEntry {
    const o = obj(v);
    return {
      fileId: str(o.fileId),
      name: str(o.name),
      size: optNum(o.size),
      modifiedAt: optNum(o.modifiedAt),
      contentType: optStr(o.contentType),
      captions: o.captions === true,
      space: optStr(o.space),
      published: o.published ? str(o.published) : null,
      preparing: o.preparing === true,
    };
  },
  link(v: unknown): LinkEntry {
    const o = obj(v);
    return { token: str(o.token), title: o.title ? str(o.title) : null, kind: o.kind === 'project' ? 'project' : 'video', createdAt: optNum(o.createdAt), published: o.published ? str(o.published) : null };
  },
  live(v: unknown): LiveEntry {
    const o = obj(v);
    return { id: str(o.id), title: o.title ? str(o.title) : null, by: optStr(o.by), phase: optStr(o.phase), startAt: o.startAt === null || o.startAt === undefined ? null : num(o.startAt), watchUrl: str(o.watchUrl) };
  },
  obj,
  list,
};

// --- formats ---

const plural = (n: number, one: string, many: string, locale?: string) =>
  translate(n === 1 ? one : many, [n.toLocaleString(locale)]);

export const viewsText = (n: number) => plural(n, translatable('{n} view'), translatable('{n} views'));
export const commentsText = (n: number) => plural(n, translatable('{n} comment'), translatable('{n} comments'));
export const followersText = (n: number) => plural(n, translatable('{n} follower'), translatable('{n} followers'));
export const videosText = (n: number) => plural(n, translatable('{n} video'), translatable('{n} videos'));

export function dateText(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
}

export function relativeText(ms: number, now = Date.now(), locale?: string): string {
  const s = Math.max(0, (now - ms) / 1000);
  if (s < 60) return translate('just now');
  if (s < 3600) return translate('{n} min ago', [Math.floor(s / 60)]);
  if (s < 86400) return plural(Math.floor(s / 3600), translatable('{n} hour ago'), translatable('{n} hours ago'), locale);
  if (s < 31 * 86400) return plural(Math.floor(s / 86400), translatable('{n} day ago'), translatable('{n} days ago'), locale);
  return dateText(ms, locale);
}

export function durationText(seconds: number): string {
  const t = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

// --- search snippets ---

export interface Piece {
  text: string;
  hit: boolean;
}


/** The search words as one case-insensitive pattern (longest first), or null without words. */
function pattern(q: string): RegExp | null {
  const ws = [...new Set(q.split(/\s+/).filter(Boolean))].sort((a, b) => b.length - a.length);
  return ws.length === 0 ? null : new RegExp(ws.map(escapeRegExp).join('|'), 'giu');
}

/** The snippet under a search result: the service's, else the description around the first word found. */
export function snippetOf(item: Pick<LibraryItem, 'description' | 'snippet'>, q: string): string {
  if (item.snippet) return item.snippet;
  const re = pattern(q);
  const at = re ? item.description.search(re) : -1;
  if (at < 0) return '';
  const start = Math.max(0, at - 50);
  const end = Math.min(item.description.length, at + 90);
  return `${start > 0 ? '…' : ''}${item.description.slice(start, end)}${end < item.description.length ? '…' : ''}`;
}

/** A snippet cut into plain pieces and the search words' pieces (case-insensitive), for text nodes. */
export function highlight(snippet: string, q: string): Piece[] {
  const re = pattern(q);
  if (!re) return snippet ? [{ text: snippet, hit: false }] : [];
  const out: Piece[] = [];
  let last = 0;
  for (const m of snippet.matchAll(re)) {
    if (m[0] === '') continue;
    if (m.index > last) out.push({ text: snippet.slice(last, m.index), hit: false });
    out.push({ text: m[0], hit: true });
    last = m.index + m[0].length;
  }
  if (last < snippet.length) out.push({ text: snippet.slice(last), hit: false });
  return out;
}

// --- thumbnails ---

/** The smallest rendition's address (by width), playing from 2 s, or null for projects and the rest. */
export function thumbnailAddress(info: LinkInfo, manifest: Manifest, pass: string | null, token: string): string | null {
  if (manifest.kind !== 'video') return null;
  const entries = [manifest.video, ...(manifest.renditions ?? [])];
  const sized = entries.filter((e) => e.width);
  const smallest = sized.length > 0 ? sized.reduce((a, b) => ((b.width ?? 0) < (a.width ?? 0) ? b : a)) : manifest.video;
  return `${mediaAddress(info.mediaBaseUrl, smallest.key, pass, token)}#t=2`;
}

// --- optimistic changes ---

/**
 * Shows `next` at once and sends it; when the call fails the shown state goes back to what it
 * was and the message is reported.
 */
export async function optimistic<T>(current: T, next: T, show: (v: T) => void, send: () => Promise<unknown>, fail: (message: string) => void): Promise<boolean> {
  show(next);
  try {
    await send();
    return true;
  } catch (e) {
    show(current);
    fail(e instanceof Error ? e.message : String(e));
    return false;
  }
}

// --- live list ---

export function liveNow(e: LiveEntry, now = Date.now()): boolean {
  return e.phase === 'live' || e.startAt === null || e.startAt - now <= 10 * 60_000;
}

// --- categories ---

/** Categories in menu order: top-level ones by position, each followed by its children. */
export function orderedCategories(cats: readonly Category[]): { category: Category; depth: number }[] {
  const byPos = (a: Category, b: Category) => a.position - b.position || a.name.localeCompare(b.name);
  const tops = cats.filter((c) => c.parentId === null || !cats.some((p) => p.id === c.parentId)).sort(byPos);
  return tops.flatMap((t) => [{ category: t, depth: 0 }, ...cats.filter((c) => c.parentId === t.id).sort(byPos).map((c) => ({ category: c, depth: 1 }))]);
}

export const REPORT_REASONS: [string, string][] = [
  ['other', translatable('Something else that breaks the rules')],
  ['sexual', translatable('Sexual content')],
  ['violence', translatable('Violence or threats')],
  ['copyright', translatable("It's my work, used without permission")],
  ['ncii', translatable('An intimate image of someone shared without consent')],
  ['csam', translatable('Sexual content involving a child')],
];
