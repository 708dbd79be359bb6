// The organisation calls of the service client. Every path segment that comes from data (an
// id, a code, a domain, a token) is URI-encoded, so a value can't reach another route.
import { cloudRequest, CloudError, type CloudRequest } from '../client';
import type { ActivityEntry, Invite, UsageRow } from './orgTexts';

export interface Warning {
  key: string;
  level: 'critical' | 'warning' | 'info';
  title: string;
  text: string;
}

export interface FullRecord {
  name: string;
  warnings: Warning[];
  storage: { usedBytes: number; poolBytes: number; perPersonBytes: number | null; uploads: 'members' | 'admins'; keeps: 'org' | 'person' };
  adminTwoFactor: boolean;
  sharingOff: boolean;
  needsTwoFactor: boolean;
}

export interface ShortRecord {
  name: string;
  keeps: 'org' | 'person';
  sharingOff: boolean;
  storage: { canUpload: boolean; usedBytes: number; perPersonBytes: number | null; roomBytes?: number; full: boolean };
}

export type OrgRecord = ({ full: true } & FullRecord) | ({ full: false } & ShortRecord);

export interface Member {
  userId: string;
  name: string;
  email: string;
  role: 'admin' | 'member' | 'viewer';
  via: string;
  joinedAt: number;
  usedBytes: number;
  limitBytes: number | null;
  effectiveLimitBytes: number | null;
}

export interface Domain {
  domain: string;
  verified: boolean;
  autoJoin: boolean;
  role?: 'member' | 'viewer';
  record: { type: string; name: string; value: string };
}

export interface StoredFile {
  id: string;
  name: string;
  uploader: { name: string; email: string } | null;
  handedOver: boolean;
  createdAt: number;
  linked: boolean;
  size: number;
}

export interface OrgLink {
  token: string;
  title: string;
  url: string;
  maker: { name: string; email: string } | null;
  handedOver: boolean;
  createdAt: number;
  revokedAt: number | null;
  removedAt: number | null;
  answers: number;
}

export interface DeleteResult {
  deleted: number;
  freedBytes: number;
  kept: number;
}

const e = encodeURIComponent;
export const BATCH = 100;

/** A deletion that stopped part-way: what the earlier calls deleted, and the failure. */
export class PartialDelete extends Error {
  constructor(
    readonly done: DeleteResult,
    readonly cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'PartialDelete';
  }
}

export function orgApi(id: string, request: CloudRequest = cloudRequest) {
  const base = `/v1/orgs/${e(id)}`;
  const list = async <T>(path: string, key: string): Promise<T[]> => {
    const a = await request<Record<string, unknown>>('GET', path);
    const v = a?.[key];
    return Array.isArray(v) ? (v as T[]) : [];
  };
  return {
    async record(): Promise<OrgRecord> {
      const a = await request<{ org?: Record<string, unknown> }>('GET', base);
      const org = a?.org;
      if (!org || typeof org.name !== 'string') throw new CloudError(0, 'bad_answer', "The service's answer wasn't understood.");
      // An admin's record carries the shared storage's size; a member's doesn't.
      const s = (org.storage ?? {}) as Record<string, unknown>;
      return typeof s.poolBytes === 'number'
        ? ({ full: true, warnings: [], adminTwoFactor: false, sharingOff: false, needsTwoFactor: false, ...org } as unknown as OrgRecord)
        : ({ full: false, keeps: 'org', sharingOff: false, ...org } as unknown as OrgRecord);
    },
    change: (body: Record<string, unknown>) => request('PUT', base, body),
    members: () => list<Member>(`${base}/members`, 'members'),
    changeMember: (userId: string, body: { role: string } | { limitBytes: number | null }) => request('PUT', `${base}/members/${e(userId)}`, body),
    removeMember: (userId: string) => request('DELETE', `${base}/members/${e(userId)}`),
    invites: () => list<Invite>(`${base}/invites`, 'invites'),
    makeInvite: (body: Record<string, unknown>) => request('POST', `${base}/invites`, body),
    deleteInvite: (code: string) => request('DELETE', `${base}/invites/${e(code)}`),
    async emailInvite(code: string, emails: string[], message?: string): Promise<{ sent: string[]; notSent: string[] }> {
      const a = await request<{ sent?: unknown; notSent?: unknown }>('POST', `${base}/invites/${e(code)}/email`, message ? { emails, message } : { emails });
      const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
      return { sent: strings(a?.sent), notSent: strings(a?.notSent) };
    },
    domains: () => list<Domain>(`${base}/domains`, 'domains'),
    addDomain: (domain: string) => request('POST', `${base}/domains`, { domain }),
    changeDomain: (domain: string, body: { autoJoin: boolean } | { role: string }) => request('PUT', `${base}/domains/${e(domain)}`, body),
    verifyDomain: (domain: string) => request('POST', `${base}/domains/${e(domain)}/verify`),
    removeDomain: (domain: string) => request('DELETE', `${base}/domains/${e(domain)}`),
    usage: () => list<UsageRow>(`${base}/usage`, 'people'),
    files: (sort: 'size' | 'oldest', offset: number) => list<StoredFile>(`${base}/files?sort=${sort}&limit=100&offset=${offset}`, 'files'),
    links: (offset: number) => list<OrgLink>(`${base}/links?limit=100&offset=${offset}`, 'links'),
    linkOff: (token: string) => request('POST', `${base}/links/${e(token)}/off`),
    deleteLink: (token: string) => request('DELETE', `${base}/links/${e(token)}`),
    async activity(before: string | null): Promise<{ entries: ActivityEntry[]; next: string | null }> {
      const a = await request<{ entries?: unknown; next?: unknown }>('GET', `${base}/activity${before ? `?before=${e(before)}` : ''}`);
      return { entries: Array.isArray(a?.entries) ? (a.entries as ActivityEntry[]) : [], next: typeof a?.next === 'string' ? a.next : null };
    },

    /** Deletes the files in calls of at most 100 ids, one after another, and sums the answers.
     *  A failure stops at once; what the earlier calls deleted comes with it. */
    async deleteFiles(ids: readonly string[], includeLinked: boolean): Promise<DeleteResult> {
      const done: DeleteResult = { deleted: 0, freedBytes: 0, kept: 0 };
      for (let i = 0; i < ids.length; i += BATCH) {
        let a: { deleted?: unknown; freedBytes?: unknown; skipped?: unknown } | null;
        try {
          a = await request('POST', `${base}/files/delete`, { ids: ids.slice(i, i + BATCH), includeLinked });
        } catch (err) {
          throw new PartialDelete({ ...done }, err);
        }
        done.deleted += Number(a?.deleted) || 0;
        done.freedBytes += Number(a?.freedBytes) || 0;
        if (Array.isArray(a?.skipped)) done.kept += a.skipped.filter((s) => (s as { reason?: unknown })?.reason === 'linked').length;
      }
      return done;
    },
  };
}

export type OrgApi = ReturnType<typeof orgApi>;

/** POST "/v1/orgs/join". */
export async function joinOrg(code: string, request: CloudRequest = cloudRequest): Promise<{ name: string | null; leaving: string | null }> {
  const a = await request<{ org?: { name?: unknown }; leaving?: unknown }>('POST', '/v1/orgs/join', { code });
  return { name: typeof a?.org?.name === 'string' ? a.org.name : null, leaving: typeof a?.leaving === 'string' && a.leaving ? a.leaving : null };
}

/** Leaving: deleting one's own membership. */
export const leaveOrg = (orgId: string, userId: string, request: CloudRequest = cloudRequest) => request('DELETE', `/v1/orgs/${e(orgId)}/members/${e(userId)}`);

/** Opens a link's viewers' answers; the share area registers the dialog that shows them. */
export const orgHooks: { openAnswers: ((link: { token: string; title: string }) => void) | null } = { openAnswers: null };
