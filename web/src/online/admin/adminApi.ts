// The owners' console calls. The service refuses every one of them to anyone not an owner;
// the client adds no check of its own. Path segments from data are URI-encoded.
import { cloudRequest, type CloudRequest } from '../client';
import { translate } from '../../core/i18n';
import { setImpersonationToken } from '../token.svelte';
import { accountStore } from '../account.svelte';
import { navigation } from '../../shell/main/navigation.svelte';
import type { RelayStream } from './adminTexts';

const e = encodeURIComponent;

export interface AdminUser {
  user: { id: string; name: string; email: string; emailVerified: boolean; createdAt: number };
  admin: boolean;
  moderation: { bannedAt: number | null; strikes: number };
  storage: { usedBytes: number };
  organizations: { name: string; role: string }[];
}

export interface AdminOrg {
  id: string;
  name: string;
  warnings: { key?: string; level: string; title?: string; text?: string }[];
  storage: { usedBytes: number; poolBytes: number; keeps: 'org' | 'person' };
}

export interface Report {
  id: string;
  reason: string;
  createdAt: number;
  details: string;
  contact: string;
  status: string;
  resolution: string;
  link: { token: string; title: string; email: string | null; userId: string | null; removedAt: number | null; removedReason: string | null; revokedAt: number | null } | null;
}

export interface Case {
  id: string;
  email?: string | null;
  userId?: string | null;
  reason: string;
  createdAt: number;
  objects: { size: number }[];
  keepUntil: number | null;
  ncmecReportId: string | null;
  reportedAt: number | null;
}

export interface RelayMonth {
  broadcasts: number;
  hours: number;
  destinationHours: number;
  egressGb: number;
  costCents: { measured: number; worstCase: number };
  peak: { copy: { n: number; at: number | null }; encode: { n: number }; max: { copy: number; encode: number } };
  long: { overHours: number; count: number; hours: number; list: RelayStream[] };
  live: RelayStream[];
  payers: { who: string; hours: number }[];
  recent: RelayStream[];
}

export function adminApi(request: CloudRequest = cloudRequest) {
  const get = async <T>(path: string, key?: string): Promise<T> => {
    const a = await request<Record<string, unknown>>('GET', path);
    return (key ? (Array.isArray(a?.[key]) ? a[key] : []) : a) as T;
  };
  return {
    stats: () => get<Record<string, unknown>>('/v1/admin/stats'),
    waitlist: () => get<Record<string, unknown>[]>('/v1/admin/waitlist', 'waitlist'),
    orgs: () => get<AdminOrg[]>('/v1/admin/orgs', 'orgs'),
    org: async (id: string) => {
      const a = await request<{ org?: AdminOrg }>('GET', `/v1/admin/orgs/${e(id)}`);
      if (!a?.org) throw new Error(translate("The service didn't send the organization."));
      return a.org;
    },
    setKeeps: (id: string, keeps: 'org' | 'person') => request('PUT', `/v1/admin/orgs/${e(id)}`, { keeps }),
    addToOrg: (id: string, email: string, role: 'admin' | 'member') => request('POST', `/v1/admin/orgs/${e(id)}/members`, { email, role }),
    users: (q: string) => get<{ id: string; name: string; email: string }[]>(`/v1/admin/users?q=${e(q)}`, 'users'),
    user: (id: string) => get<AdminUser>(`/v1/admin/users/${e(id)}`),
    act: (id: string, action: 'confirm-email' | 'send-reset' | 'sign-out' | 'unban', body?: unknown) => request('POST', `/v1/admin/users/${e(id)}/${action}`, body),
    ban: (id: string, reason: string, preserve: boolean) => request('POST', `/v1/admin/users/${e(id)}/ban`, { reason: reason || 'admin', preserve }),
    hold: (id: string, reference: string, days: number) => request('POST', `/v1/admin/users/${e(id)}/hold`, { reference, days }),
    impersonate: async (id: string) => (await request<{ token?: unknown }>('POST', `/v1/admin/users/${e(id)}/impersonate`))?.token,
    relay: (month: string) => get<RelayMonth>(`/v1/admin/relay?month=${e(month)}`),
    reports: (status: string) => get<Report[]>(`/v1/admin/reports?status=${e(status)}`, 'reports'),
    settle: (id: string, status: string, resolution: string) => request('POST', `/v1/admin/reports/${e(id)}`, { status, resolution }),
    takedown: (token: string, reason: string) => request<{ strikes?: number; banned?: boolean; told?: boolean }>('POST', `/v1/admin/links/${e(token)}/takedown`, { reason }),
    restore: (token: string) => request('POST', `/v1/admin/links/${e(token)}/restore`),
    cases: () => get<Case[]>('/v1/admin/cases', 'cases'),
    recordCase: (id: string, ncmecReportId: string) => request('POST', `/v1/admin/cases/${e(id)}`, { ncmecReportId }),
    closeCase: (id: string) => request('DELETE', `/v1/admin/cases/${e(id)}`),
    audit: () => get<{ id: string; at: number; action: string; target: string; actor: string; detail: unknown }[]>('/v1/admin/audit', 'entries'),
  };
}

export type AdminApi = ReturnType<typeof adminApi>;

/** Views the app as the account: its token is sent in place of the session's until it ends. */
export async function viewAs(api: AdminApi, userId: string): Promise<void> {
  const token = await api.impersonate(userId);
  if (typeof token !== 'string' || !token) throw new Error('The service gave no token.');
  setImpersonationToken(token);
  await accountStore.refresh();
  void navigation.open('account');
}

/** Ends the viewing (a failed end call still forgets the token); an owner gets the owner tools back. */
export async function stopViewing(): Promise<void> {
  await accountStore.stopImpersonating();
  if (accountStore.me?.admin) void navigation.open('admin');
  else navigation.closeExtra();
}
