// The organisation screens' texts and form values: sizes, possessives, the address list of an
// e-mailed invite, invite and limit forms, activity descriptions and the usage spreadsheet.
import { currentLanguage, formatLocale, possessive, translatable, translate } from '../../core/i18n';
import { csvCell } from '../share/answers';

export type Role = 'admin' | 'member' | 'viewer';
export type Keeps = 'org' | 'person';

const GB = 1e9;

const one = () => new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 1 });
const whole = () => new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 0 });

/** A size in decimal units: TB and GB with at most one decimal, MB and KB rounded. */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) bytes = 0;
  if (bytes >= 1e12) return translate('{size} TB', [one().format(bytes / 1e12)]);
  if (bytes >= 1e9) return translate('{size} GB', [one().format(bytes / 1e9)]);
  if (bytes >= 1e6) return translate('{size} MB', [whole().format(bytes / 1e6)]);
  if (bytes >= 1e3) return translate('{size} KB', [whole().format(bytes / 1e3)]);
  if (bytes === 0) return translate('{size} GB', ['0']);
  return translate('{n} bytes', [whole().format(bytes)]);
}

/** The locale's medium date. */
export function dateText(ms: number): string {
  return new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium' }).format(new Date(ms));
}

/** Short month, day, year, hour and minutes. */
export function timeText(ms: number): string {
  return new Intl.DateTimeFormat(formatLocale(), { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
}

export function numberText(n: number): string {
  return whole().format(n);
}

/** "<name>'s" in English (after a final "s" only the apostrophe); other languages phrase it without. */
export { possessive };

export const capitalised = (text: string) => (text ? text[0].toLocaleUpperCase() + text.slice(1) : text);

export function roleLabel(role: string): string {
  if (role === 'admin') return translate('Admin');
  if (role === 'viewer') return translate('Viewer (Quorvel Library only)');
  return translate('Member');
}

export function viaLabel(via: string): string {
  if (via === 'domain') return translate('Email domain');
  if (via === 'admin') return translate('Added by Quorvel');
  return translate('Invite code');
}

/** The leaving rule's sentence of the organisation list. */
export function leavingLine(name: string, keeps: unknown): string {
  return keeps === 'person'
    ? translate("What you share in {whose} storage goes with you if you leave.", [possessive(name)])
    : translate("What you share in {whose} storage stays with {name} if you leave.", [possessive(name), name]);
}

/** The leaving rule's text of the Leave dialog and the Settings tab. */
export function leavingRule(name: string, keeps: unknown): string {
  return keeps === 'person'
    ? translate('Files you shared in the organization\'s storage move to your own storage, as many as fit. The rest stay there for 30 days, still yours, and are then deleted unless you make room and move them.')
    : translate("Files you shared in the organization's storage stay with {name}. Their share links keep working, and the admins look after them. Joining again doesn't give them back.", [name]);
}

/** The storage part of an organisation's row in the list, or "" when there is nothing to say. */
export function storedLine(usedBytes: number, perPersonBytes: number | null): string {
  if (perPersonBytes !== null && perPersonBytes !== undefined) return translate('· {used} of your {limit} stored', [sizeText(usedBytes), sizeText(perPersonBytes)]);
  return usedBytes > 0 ? translate('· {used} stored', [sizeText(usedBytes)]) : '';
}

/** A member's storage: stored, of the organisation's limit, or of their own. */
export function memberStorage(m: { usedBytes: number; limitBytes: number | null; effectiveLimitBytes: number | null }): string {
  if (m.effectiveLimitBytes === null) return m.usedBytes > 0 ? translate('{used} stored', [sizeText(m.usedBytes)]) : '';
  if (m.limitBytes !== null) return translate('{used} of {limit} (their own limit)', [sizeText(m.usedBytes), sizeText(m.limitBytes)]);
  return translate('{used} of {limit}', [sizeText(m.usedBytes), sizeText(m.effectiveLimitBytes)]);
}

/** A storage meter's text, bar width and marks. */
export function meter(used: number, total: number, text?: string) {
  const percent = total > 0 ? Math.min(100, (used / total) * 100) : used > 0 ? 100 : 0;
  return {
    text: text ?? translate('{used} of {total}', [sizeText(used), sizeText(total)]),
    percent,
    full: total > 0 && used >= total,
    over: used > total,
  };
}

// --- invite codes ---

export const WORKS_FOR = [
  { days: 7, label: translatable('A week') },
  { days: 30, label: translatable('A month') },
  { days: 90, label: translatable('Three months') },
  { days: 365, label: translatable('A year') },
  { days: 0, label: translatable('Until turned off') },
] as const;

export interface InviteBody {
  maxUses?: number;
  expiresInDays?: number;
  note?: string;
  role: 'member' | 'viewer';
}

/** The body of "Make a code", or null while "Uses" holds something other than a whole number ≥ 1. */
export function inviteBody(form: { uses: string; days: number; role: 'member' | 'viewer'; note: string }): InviteBody | null {
  const body: InviteBody = { role: form.role };
  const uses = form.uses.trim();
  if (uses !== '') {
    if (!/^\d+$/.test(uses) || Number(uses) < 1 || !Number.isSafeInteger(Number(uses))) return null;
    body.maxUses = Number(uses);
  }
  if (form.days > 0) body.expiresInDays = form.days;
  const note = form.note.trim();
  if (note) body.note = note;
  return body;
}

export interface Invite {
  code: string;
  role: string;
  uses: number;
  maxUses: number | null;
  expiresAt: number | null;
  note: string;
}

export function usedUp(i: Invite, now = Date.now()): boolean {
  return (i.maxUses !== null && i.maxUses !== undefined && i.uses >= i.maxUses) || (i.expiresAt !== null && i.expiresAt !== undefined && i.expiresAt <= now);
}

/** The line under a code: for whom, uses, until or ended, and the note. */
export function inviteLine(i: Invite, now = Date.now()): string {
  const parts = [i.role === 'viewer' ? translate('For viewers') : translate('For members')];
  if (i.maxUses !== null && i.maxUses !== undefined) parts.push(translate('{uses} of {max} used', [numberText(i.uses), numberText(i.maxUses)]));
  if (i.expiresAt !== null && i.expiresAt !== undefined) parts.push(i.expiresAt > now ? translate('until {date}', [dateText(i.expiresAt)]) : translate('ended {date}', [dateText(i.expiresAt)]));
  if (i.note) parts.push(i.note);
  return parts.join(' · ');
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The addresses of a pasted list: split at white space, commas and semicolons, angle brackets
 *  taken off, repeats dropped (ignoring case), only address-shaped entries kept. */
export function addressList(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of text.split(/[\s,;]+/)) {
    let a = raw.trim();
    if (a.startsWith('<')) a = a.slice(1);
    if (a.endsWith('>')) a = a.slice(0, -1);
    if (!EMAIL.test(a) || seen.has(a.toLowerCase())) continue;
    seen.add(a.toLowerCase());
    out.push(a);
  }
  return out;
}

export const MAX_ADDRESSES = 100;

export function addressHelp(n: number): string {
  if (n === 0) return translate('One per line, or separated by commas.');
  return n === 1 ? translate('1 address.') : translate('{n} addresses.', [numberText(n)]);
}

export function sentText(sent: string[], notSent: string[]): string {
  if (notSent.length > 0) return translate('Sent {n}. Wait a minute, then send the other {m}.', [numberText(sent.length), numberText(notSent.length)]);
  if (sent.length === 1) return translate('Sent the code to {address}.', [sent[0]]);
  return translate('Sent the code to {n} people.', [numberText(sent.length)]);
}

// --- limits ---

/** Bytes of a whole number of GB typed in a field; null when the field holds no number ≥ 0. */
export function gbToBytes(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n) || n < 0) return null;
  return Math.round(n) * GB;
}

export const bytesToGbField = (bytes: number | null | undefined) => (bytes === null || bytes === undefined ? '' : String(Math.round(bytes / GB)));

/** "<Name's> storage limit", or the name-free form. */
export function limitLabel(name: string): string {
  return name ? translate('{whose} storage limit', [possessive(name)]) : translate('Storage limit');
}

/** The Limit dialog's note for the organisation's limit. */
export function orgLimitNote(limit: number | null): string {
  const size = limit === null ? translate('no limit') : sizeText(limit);
  return capitalised(translate('{limit}, the same as everyone else.', [size]));
}

export function limitSaved(name: string, limitBytes: number | null): string {
  return limitBytes === null ? translate("{name} now has the organization's limit.", [name]) : translate('{name} can now store up to {size}.', [name, sizeText(limitBytes)]);
}

// --- owner texts, activity ---

export interface Person {
  name?: string | null;
  email?: string | null;
}

/** A person by name, else e-mail, else "A deleted account". */
export function personText(p: Person | null | undefined): string {
  return p?.name || p?.email || translate('A deleted account');
}

/** Something a leaver handed over: "<name> (left; <Org's> now)". */
export function handedOverText(p: Person | null | undefined, orgName: string): string {
  return translate('{name} (left; {whose} now)', [personText(p), possessive(orgName)]);
}

export interface ActivityEntry {
  id: string;
  at: number;
  actor: Person | null;
  action: string;
  target: Person | null;
  detail: Record<string, unknown>;
}

const quoted = (t: string) => `“${t}”`;
const targetText = (t: Person | null | undefined) => (t && (t.name || t.email) ? `${t.name ?? ''} (${t.email ?? ''})` : translate('someone whose account is gone'));
const str = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

function settingText(key: string, v: unknown): string {
  switch (key) {
    case 'name':
      return translate('renamed the organization {name}', [quoted(str(v))]);
    case 'perPersonBytes':
      return v === null ? translate("took away the limit on each person's storage") : translate("limited each person's storage to {size}", [sizeText(Number(v))]);
    case 'uploads':
      return v === 'admins' ? translate('let only admins keep files in the shared storage') : translate('let members keep files in the shared storage');
    case 'keeps':
      return v === 'person' ? translate('let people take what they shared when they leave') : translate('let the organization keep what people shared when they leave');
    case 'adminTwoFactor':
      return v ? translate('required admins to use two-step sign-in') : translate('stopped requiring admins to use two-step sign-in');
    case 'sharingOff':
      return v ? translate('turned off sharing from Quorvel for everyone') : translate('turned sharing from Quorvel back on');
    default:
      return translate('changed {key}', [key]);
  }
}

function filesText(d: Record<string, unknown>): string {
  const names = Array.isArray(d.names) ? d.names.map(str) : null;
  const n = typeof d.deleted === 'number' ? d.deleted : (names?.length ?? 0);
  const size = sizeText(Number(d.freedBytes) || 0);
  const head = n === 1 ? translate('deleted {n} file ({size})', [numberText(n), size]) : translate('deleted {n} files ({size})', [numberText(n), size]);
  if (!names || names.length === 0) return head;
  const shown = names.slice(0, 3).join(', ');
  const more = names.length > 3 ? translate(' and {m} more', [numberText(names.length - 3)]) : '';
  return `${head}: ${shown}${more}`;
}

/** What an activity entry says the actor did (without the actor and the full stop). */
export function activityText(e: Pick<ActivityEntry, 'action' | 'target' | 'detail'>): string {
  const d = e.detail ?? {};
  const target = targetText(e.target);
  const linkName = () => (str(d.title) ? quoted(str(d.title)) : str(d.token));
  switch (e.action) {
    case 'org.settings': {
      const keys = Object.keys(d).filter((k) => k !== 'support');
      return keys.length ? keys.map((k) => settingText(k, d[k])).join('; ') : translate('changed the settings');
    }
    case 'member.join':
      return d.via === 'domain' ? translate('joined through their email domain') : translate('joined, with invite code {code}', [str(d.code)]);
    case 'member.leave':
      return translate('left');
    case 'member.remove':
      return translate('removed {target}', [target]);
    case 'member.change': {
      const parts: string[] = [];
      if (d.role === 'admin') parts.push(translate('made {target} an admin', [target]));
      if (d.role === 'member') parts.push(translate('made {target} a member, not an admin', [target]));
      if ('limitBytes' in d) parts.push(d.limitBytes === null ? translate("gave {target} the organization's storage limit", [target]) : translate('limited the storage of {target} to {size}', [target, sizeText(Number(d.limitBytes))]));
      return parts.length ? parts.join('; ') : translate('changed {target}', [target]);
    }
    case 'invite.create': {
      let text = translate('made invite code {code}', [str(d.code)]);
      if (typeof d.maxUses === 'number') text += d.maxUses === 1 ? translate(', for 1 person') : translate(', for {n} people', [numberText(d.maxUses)]);
      if (typeof d.expiresAt === 'number') text += translate(', until {date}', [dateText(d.expiresAt)]);
      return text;
    }
    case 'invite.delete':
      return translate('deleted invite code {code}', [str(d.code)]);
    case 'invite.email':
      return d.count === 1 ? translate('emailed invite code {code} to 1 address', [str(d.code)]) : translate('emailed invite code {code} to {n} addresses', [str(d.code), numberText(Number(d.count) || 0)]);
    case 'domain.add':
      return translate('added the domain {domain}', [str(d.domain)]);
    case 'domain.verify':
      return translate('verified the domain {domain}', [str(d.domain)]);
    case 'domain.auto_join':
      return d.autoJoin ? translate('let people at {domain} join by signing in', [str(d.domain)]) : translate('stopped people at {domain} joining by signing in', [str(d.domain)]);
    case 'domain.delete':
      return translate('removed the domain {domain}', [str(d.domain)]);
    case 'files.delete':
      return filesText(d);
    case 'link.off':
      return translate('turned off the share link {link}', [linkName()]);
    case 'link.delete':
      return translate('deleted the share link {link} and its answers', [linkName()]);
    default:
      return e.action;
  }
}

/** The actor as the record shows them: "<name> (<email>)", or "A deleted account". */
export function actorText(p: Person | null | undefined): string {
  return p && (p.name || p.email) ? `${p.name ?? ''} (${p.email ?? ''})` : translate('A deleted account');
}

// --- the usage spreadsheet ---

export interface UsageRow {
  userId: string | null;
  name: string;
  email: string;
  member: boolean;
  files: number;
  linkedFiles: number;
  bytes: number;
  limitBytes: number | null;
  ownLimitBytes: number | null;
}

const two = (n: number) => (n / GB).toFixed(2);
// Plain words and numbers need neither quotes nor the guard; everything else goes through csvCell.
const cell = (v: string | number) => (typeof v === 'number' || /^[\w.]*$/.test(v) ? String(v) : csvCell(v));

/** The usage table as CSV: LF lines, the file ending with one; text cells that a spreadsheet
 *  would run as a formula get a leading "'" (names are typed by other people). */
export function usageCsv(rows: readonly UsageRow[], orgName: string): string {
  const head = ['Name', 'Email', 'In the organization', 'Files', 'Shared files', 'Bytes', 'GB', 'Limit (GB)'];
  const lines = [head.map(cell).join(',')];
  for (const r of rows) {
    const handed = r.userId === null;
    const cells = [
      handed ? `Handed to ${orgName}` : r.name,
      r.email,
      handed ? '' : r.member ? 'yes' : 'left',
      r.files,
      r.linkedFiles,
      r.bytes,
      two(r.bytes),
      r.limitBytes === null || r.limitBytes === undefined ? '' : two(r.limitBytes),
    ];
    lines.push(cells.map(cell).join(','));
  }
  return lines.join('\n') + '\n';
}

/** "<name>-storage-<YYYY-MM-DD>.csv", every run of other characters than ASCII letters and digits a "-". */
export function usageCsvName(orgName: string, now = new Date()): string {
  const name = orgName.replace(/[^A-Za-z0-9]+/g, '-');
  const p = (n: number) => String(n).padStart(2, '0');
  return `${name}-storage-${now.getUTCFullYear()}-${p(now.getUTCMonth() + 1)}-${p(now.getUTCDate())}.csv`;
}

export const isEnglish = () => currentLanguage === 'en';
