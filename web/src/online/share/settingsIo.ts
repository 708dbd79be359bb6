// The owner's calls for one link's settings: who may watch, where it plays, comments.
import { cloudRequest, type CloudRequest } from '../client';
import { readComment, readComments, type LinkComment } from './comments';
import { checkShareLink, type ShareLink } from './links';
import { linkPath } from './viewerIo';

export interface Invite {
  email: string;
  source: 'owner' | 'webhook' | 'code';
  createdAt: number;
}
export interface AccessCode {
  id: string;
  code: string;
  uses: number;
  maxUses: number;
  createdAt: number;
}
export interface AccessInfo {
  access: 'anyone' | 'invited';
  invites: Invite[];
  codes: AccessCode[];
  webhookUrl: string | null;
}

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function settingsCalls(token: string, request: CloudRequest = cloudRequest) {
  const base = linkPath(token);
  return {
    async access(): Promise<AccessInfo> {
      const a = await request<Record<string, unknown>>('GET', `${base}/access`);
      return {
        access: a?.access === 'invited' ? 'invited' : 'anyone',
        invites: list<Invite>(a?.invites),
        codes: list<AccessCode>(a?.codes),
        webhookUrl: typeof a?.webhookUrl === 'string' ? a.webhookUrl : null,
      };
    },
    setAccess: (access: 'anyone' | 'invited') => request('PUT', `${base}/access`, { access }),
    invite: (emails: string) => request('POST', `${base}/invites`, { emails }),
    uninvite: (email: string) => request('DELETE', `${base}/invites/${encodeURIComponent(email)}`),
    addCode: (code: string, maxUses: number) => request('POST', `${base}/codes`, code.trim() ? { code: code.trim(), maxUses } : { maxUses }),
    removeCode: (id: string) => request('DELETE', `${base}/codes/${encodeURIComponent(id)}`),
    newWebhook: () => request('POST', `${base}/webhook`),
    async setSites(sites: string[]): Promise<ShareLink | null> {
      return checkShareLink(await request('PUT', `${base}/sites`, { sites }));
    },
    async comments(): Promise<{ commentsOn: boolean; comments: LinkComment[] }> {
      const a = await request<{ commentsOn?: unknown; comments?: unknown }>('GET', `${base}/comments`);
      return { commentsOn: a?.commentsOn === true, comments: readComments(a?.comments) };
    },
    async reply(parentId: string, text: string): Promise<LinkComment | null> {
      return readComment(await request('POST', `${base}/comments`, { parentId, text }));
    },
    async setComments(change: { commentsOn: boolean } | { emailComments: boolean }): Promise<{ commentsOn: boolean; emailComments: boolean }> {
      const a = await request<{ commentsOn?: unknown; emailComments?: unknown }>('PUT', `${base}/comments`, change);
      return { commentsOn: a?.commentsOn === true, emailComments: a?.emailComments !== false };
    },
    async resolve(id: string, resolved: boolean): Promise<number | null> {
      const a = await request<{ resolvedAt?: unknown }>('POST', `${base}/comments/${encodeURIComponent(id)}`, { resolved });
      return typeof a?.resolvedAt === 'number' ? a.resolvedAt : null;
    },
    remove: (id: string) => request('DELETE', `${base}/comments/${encodeURIComponent(id)}`),
  };
}

/** The sites text as typed: split on line breaks and commas, trimmed, blanks dropped. */
export function sitesOf(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** Uses as typed: a blank or non-number means any number of times (0). */
export function usesOf(text: string): number {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
}
