// The owners' console sentences that depend on what the service answered.
import { formatList, formatLocale, translatable, translate } from '../../core/i18n';
import { sizeText, timeText } from '../orgs/orgTexts';

export const REASONS: Record<string, string> = {
  csam: translatable('Child sexual abuse material'),
  ncii: translatable('Intimate images shared without consent'),
  copyright: translatable('Copyright'),
  violence: translatable('Violence'),
  sexual: translatable('Sexual content'),
  abuse: translatable('Abuse'),
  other: translatable('Other'),
};

export const TAKEDOWN_REASONS: { id: string; label: string }[] = [
  { id: 'copyright', label: translatable('Copyright (a strike; three close the account)') },
  { id: 'csam', label: translatable('CSAM (closes the account and keeps evidence)') },
  { id: 'ncii', label: translatable('Intimate images shared without consent') },
  { id: 'abuse', label: translatable('Abuse') },
  { id: 'other', label: translatable('Other') },
];

export const reasonLabel = (r: string) => (REASONS[r] ? translate(REASONS[r]) : r);

/** The preset reason of a report's takedown. */
export const presetReason = (r: string) => (r === 'csam' || r === 'ncii' || r === 'copyright' ? r : 'abuse');

/** What a takedown did, joined by spaces. */
export function takedownText(reason: string, a: { strikes?: number; banned?: boolean; told?: boolean }, knownSharer: boolean): string {
  const parts = [translate('Took the link down.')];
  const n = a.strikes ?? 0;
  if (n === 1) parts.push(translate('1 strike on the account.'));
  else if (n > 1) parts.push(translate('{n} strikes on the account.', [n]));
  if (a.banned) parts.push(translate('The account is closed.'));
  if (a.told) parts.push(translate('We emailed the person who shared it.'));
  else if (reason !== 'csam' && knownSharer) parts.push(translate("Couldn't email the person who shared it: tell them by hand."));
  if (reason === 'csam') parts.push(translate("Its uploads are kept as evidence: report it to NCMEC's CyberTipline and record the number under Cases."));
  return parts.join(' ');
}

/** A legal hold's days: 1 to 365, and an empty or invalid entry counts as 90. */
export function holdDays(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return 90;
  const n = Number(t);
  return n >= 1 && n <= 365 ? n : 90;
}

/** Keeps the organisations whose name contains the trimmed text, ignoring case. */
export function findOrgs<T extends { name: string }>(orgs: readonly T[], text: string): T[] {
  const q = text.trim().toLocaleLowerCase();
  return q ? orgs.filter((o) => o.name.toLocaleLowerCase().includes(q)) : [...orgs];
}

/** The warning pill of an organisation in the owners' list: how many count, and how loud. */
export function warningPill(warnings: readonly { level: string }[]): { n: number; variant: 'danger' | 'warning' } | null {
  const counted = warnings.filter((w) => w.level !== 'info');
  if (counted.length === 0) return null;
  return { n: counted.length, variant: counted.some((w) => w.level === 'critical') ? 'danger' : 'warning' };
}

// --- Overview ---

export interface RelayNow {
  running?: { copy?: number; encode?: number };
  max?: { copy?: number; encode?: number };
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const whole = (n: number) => new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 0 }).format(n);

/** The smaller copies of shared videos: their size and how much they add to what is stored. */
export function copiesText(copyBytes: number, storedBytes: number): string {
  if (!(storedBytes > 0)) return sizeText(copyBytes);
  return translate('{size}, {p}% on top', [sizeText(copyBytes), whole(Math.round((copyBytes / storedBytes) * 100))]);
}

/** Streams relayed now against the relay's ceilings; the re-encoded ones only when there are any. */
export function relayedNowText(relay: RelayNow): string {
  const copy = count(relay.running?.copy);
  const encode = count(relay.running?.encode);
  const maxCopy = count(relay.max?.copy);
  if (encode > 0) return translate('{copy} of {maxCopy}, {encode} of {maxEncode} encoded again', [whole(copy), whole(maxCopy), whole(encode), whole(count(relay.max?.encode))]);
  return translate('{n} of {cap}', [whole(copy), whole(maxCopy)]);
}

function displayName(type: 'region' | 'language', code: string): string {
  try {
    return new Intl.DisplayNames(formatLocale(), { type, fallback: 'code' }).of(code) ?? code;
  } catch {
    return code;
  }
}

/** A region code by the locale's name for it (the code itself when unknown). */
export const countryName = (code: string) => displayName('region', code);
/** A language code by the locale's name for it (the code itself when unknown). */
export const languageName = (code: string) => displayName('language', code);

export interface WaitlistEntry {
  email: string;
  createdAt: number;
  country?: string | null;
  reason?: string;
  platform?: string;
  language?: string;
}

/** The waitlist's counts by country, "<country> <n>", most first ("Unknown" for no country). */
export function countriesLine(entries: readonly WaitlistEntry[]): string {
  const counts = new Map<string, number>();
  for (const w of entries) {
    const name = w.country ? countryName(w.country) : translate('Unknown');
    counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return [...counts]
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .map(([name, n]) => `${name} ${whole(n)}`)
    .join(', ');
}

const WHY: Record<string, string> = {
  not_offered: translatable('Not offered in that country'),
  closed: translatable('Sign-ups closed'),
  invite: translatable('Needed an invite code'),
  full: translatable('Sign-ups full'),
  open: translatable('Sign-ups open'),
};
const APPS: Record<string, string> = {
  web: translatable('Browser'),
  macos: translatable('Mac'),
  windows: translatable('Windows'),
  linux: translatable('Linux'),
  ios: translatable('iPhone or iPad'),
  android: translatable('Android'),
};
/** Why someone is on the waitlist (the code when unknown). */
export const whyLabel = (reason = '') => (WHY[reason] ? translate(WHY[reason]) : reason);
/** The app they asked from (the code when unknown). */
export const appLabel = (platform = '') => (APPS[platform] ? translate(APPS[platform]) : platform);

/** When someone joined the waitlist: short month, day, hour and minutes. */
export function joinedText(ms: number): string {
  return new Intl.DateTimeFormat(formatLocale(), { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
}

// --- Streaming ---

/** The month field's value for now, in UTC ("YYYY-MM"). */
export const currentMonth = (now = new Date()) => now.toISOString().slice(0, 7);

/** Hours below 10 with one decimal, else rounded. */
export function hoursText(hours: number): string {
  const h = count(hours);
  return new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: h < 10 ? 1 : 0 }).format(h);
}

/** An amount in US cents as dollars in en-US form: no decimals when whole, else two. */
export function dollarsText(cents: number): string {
  const c = Math.round(count(cents));
  const decimals = c % 100 === 0 ? 0 : 2;
  const amount = new Intl.NumberFormat('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(Math.abs(c) / 100);
  return `${c < 0 ? '-' : ''}$${amount}`;
}

/** Egress in GB with one decimal. */
export function egressText(gb: number): string {
  return translate('{size} GB', [new Intl.NumberFormat(formatLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(count(gb))]);
}

/** "<m> min" under an hour, else "<h> h <m> min", with the minutes rounded. */
export function durationText(seconds: number): string {
  const minutes = Math.round(count(seconds) / 60);
  if (minutes < 60) return translate('{m} min', [whole(minutes)]);
  return translate('{h} h {m} min', [whole(Math.floor(minutes / 60)), whole(minutes % 60)]);
}

export interface RelayStream {
  id: string;
  orgId?: string | null;
  userId?: string | null;
  kind: string;
  state: string;
  startedAt: number | null;
  runningSeconds?: number;
  chargedSeconds?: number;
  destinations: unknown;
  failure?: string | null;
}

/** Whose stream: "org:<id>" for an organisation's, else "user:<id>". */
export const whoText = (s: Pick<RelayStream, 'orgId' | 'userId'>) => (s.orgId ? `org:${s.orgId}` : `user:${s.userId ?? ''}`);

function destinationsText(d: unknown): string {
  if (Array.isArray(d)) return formatList(d.map((x) => (typeof x === 'string' ? x : String((x as { name?: unknown })?.name ?? (x as { platform?: unknown })?.platform ?? ''))));
  if (typeof d === 'number') return whole(d);
  return typeof d === 'string' ? d : '';
}
const seconds = (s: RelayStream) => count(s.runningSeconds ?? s.chargedSeconds);
const startText = (s: RelayStream) => (typeof s.startedAt === 'number' ? timeText(s.startedAt) : translate('not started'));

/** A stream running now. */
export function liveLine(s: RelayStream): string {
  return translate('{who} · {kind} · {duration} so far, to {destinations}', [whoText(s), s.kind, durationText(seconds(s)), destinationsText(s.destinations)]);
}

/** A stream that ran for the long threshold or more. */
export function longLine(s: RelayStream): string {
  return translate('{start} · {who} · {kind} · {duration} to {destinations}', [startText(s), whoText(s), s.kind, durationText(seconds(s)), destinationsText(s.destinations)]);
}

/** A recent stream, with its failure when it failed. */
export function recentLine(s: RelayStream): string {
  const line = translate('{start} · {kind} · {state} · {minutes} min to {destinations}', [startText(s), s.kind, s.state, whole(Math.round(seconds(s) / 60)), destinationsText(s.destinations)]);
  return s.failure ? `${line} · ${s.failure}` : line;
}

// --- Activity (the owners' audit record) ---

const AUDIT: Record<string, string> = {
  'org.invite_email': translatable('Emailed invite codes for'),
  'org.member': translatable('Changed the members of'),
  'user.ban': translatable('Closed the account of'),
  'user.unban': translatable('Reopened the account of'),
  'user.hold': translatable('Put a legal hold on the data of'),
  'user.release': translatable('Released the legal hold on'),
  'user.confirm-email': translatable('Confirmed the email of'),
  'user.send-reset': translatable('Sent a password reset code to'),
  'user.sign-out': translatable('Signed out everywhere:'),
  'impersonate.start': translatable('Started viewing the app as'),
  'impersonate.end': translatable('Stopped viewing the app as'),
  'link.takedown': translatable('Took down a link of'),
  'link.restore': translatable('Put back a link of'),
  'report.actioned': translatable('Handled a report'),
  'report.dismissed': translatable('Dismissed a report'),
  'case.reported': translatable('Recorded a CyberTipline report'),
  'case.close': translatable('Closed the evidence case of'),
};
/** An audit entry's action (any other action as it is). */
export const auditLabel = (action: string) => (AUDIT[action] ? translate(AUDIT[action]) : action);

/** An audit entry's detail as "key: value" pairs joined by " · " (objects written as JSON). */
export function auditDetail(detail: unknown): string {
  if (!detail || typeof detail !== 'object' || Array.isArray(detail)) return detail === null || detail === undefined ? '' : JSON.stringify(detail);
  return Object.entries(detail)
    .map(([k, v]) => `${k}: ${v !== null && typeof v === 'object' ? JSON.stringify(v) : String(v)}`)
    .join(' · ');
}
