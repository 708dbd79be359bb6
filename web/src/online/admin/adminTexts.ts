// The owners' console sentences that depend on what the service answered.
import { translatable, translate } from '../../core/i18n';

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
