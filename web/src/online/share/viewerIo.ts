// The viewer pages' calls to the service: the link, passes, comments, views and reports.
import { formatLocale } from '../../core/i18n';
import { cloudRequest, type CloudRequest } from '../client';
import { readComment, readComments, type LinkComment } from './comments';
import { passKey, passValid, withPass } from './viewer';

export const linkPath = (token: string) => `/v1/links/${encodeURIComponent(token)}`;

export function storedPass(token: string): string | null {
  try {
    const pass = localStorage.getItem(passKey(token));
    return passValid(pass) ? pass : null;
  } catch {
    return null;
  }
}

export function storePass(token: string, pass: string): void {
  try {
    localStorage.setItem(passKey(token), pass);
  } catch {
    /* the pass lasts this page only */
  }
}

export async function askPass(token: string, body: Record<string, unknown>, request: CloudRequest = cloudRequest): Promise<{ pass?: string; sent?: boolean }> {
  const answer = await request<{ pass?: unknown; sent?: unknown }>('POST', `${linkPath(token)}/pass`, body);
  return { pass: typeof answer?.pass === 'string' ? answer.pass : undefined, sent: answer?.sent === true };
}

export async function loadComments(token: string, pass: string | null, request: CloudRequest = cloudRequest): Promise<{ commentsOn: boolean; comments: LinkComment[] }> {
  const answer = await request<{ commentsOn?: unknown; comments?: unknown }>('GET', withPass(`${linkPath(token)}/comments`, pass));
  return { commentsOn: answer?.commentsOn === true, comments: readComments(answer?.comments) };
}

export async function postComment(token: string, pass: string | null, body: Record<string, unknown>, request: CloudRequest = cloudRequest): Promise<LinkComment | null> {
  return readComment(await request('POST', withPass(`${linkPath(token)}/comments`, pass), body));
}

export const COMMENT_NAME_KEY = 'quorvel.comment.name';

export function storedName(key = COMMENT_NAME_KEY): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export function storeName(name: string, key = COMMENT_NAME_KEY): void {
  try {
    localStorage.setItem(key, name);
  } catch {
    /* not kept */
  }
}

/** Medium date and short time in the user's locale. */
export const commentTime = (ms: number) => new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
export const mediumDate = (ms: number) => new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium' }).format(new Date(ms));

/** A shared page outside the application: kept out of search engines, drawn on paper. */
export function markSharedPage(): void {
  let meta = document.querySelector<HTMLMetaElement>('meta[name="robots"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'robots';
    document.head.append(meta);
  }
  meta.content = 'noindex, nofollow';
  document.documentElement.classList.add('paper');
}
