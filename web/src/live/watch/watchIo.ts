// The watch page's calls: the record, passes, captions and chat history, each with the pass.
import { cloudRequest } from '../../online/client';

export const watchPath = (token: string, rest = ''): string => `/v1/watch/${encodeURIComponent(token)}${rest}`;

export function withPass(path: string, pass: string | null): string {
  return pass ? `${path}${path.includes('?') ? '&' : '?'}p=${encodeURIComponent(pass)}` : path;
}

const passKey = (token: string) => `quorvel.watch.pass.${token}`;

export const local = {
  get(key: string): string | null {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key: string, value: string | null): void {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // Without storage the page forgets between visits.
    }
  },
};

export const storedPass = (token: string): string | null => local.get(passKey(token));
export const storePass = (token: string, pass: string | null): void => local.set(passKey(token), pass);

export function askPass(token: string, body: Record<string, string>): Promise<{ pass?: string; sent?: boolean }> {
  return cloudRequest<{ pass?: string; sent?: boolean }>('POST', watchPath(token, '/pass'), body).then((a) => a ?? {});
}

export const getJson = (token: string, rest: string, pass: string | null): Promise<unknown> => cloudRequest('GET', withPass(watchPath(token, rest), pass));

/** The chat socket's address on the page's origin. */
export function chatSocketUrl(token: string, q: { peer: string; name: string | null; host: string | null; pass: string | null }): string {
  const url = new URL(watchPath(token, '/chat'), location.href);
  url.protocol = location.protocol === 'http:' ? 'ws:' : 'wss:';
  url.searchParams.set('peer', q.peer);
  if (q.name) url.searchParams.set('name', q.name);
  if (q.host) url.searchParams.set('host', q.host);
  if (q.pass) url.searchParams.set('p', q.pass);
  return url.toString();
}
