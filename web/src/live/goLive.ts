// Rules of the go-live dialog that don't depend on its markup: the upload speed a choice
// needs, and what keeps a scheduled time or the service route from being used.
import { translate } from '../core/i18n';
import { presetOf, type StreamDestination } from './destinations';
import { QUALITIES, type Quality } from './streamingSettings.svelte';

const MIN_AHEAD_MS = 300_000;
const MAX_AHEAD_MS = 2_678_400_000;

/** Mb/s of upload a stream needs: the service takes one copy, this computer sends one per destination. */
export function uploadNeed(quality: Quality, n: number): number {
  const mbps = ((QUALITIES[quality].kbps + 128) / 1000) * Math.max(1, n) * 1.5;
  // Rounded up to a tenth, without counting binary fractions just above a tenth as the next one.
  return Math.ceil(Math.round(mbps * 1e6) / 1e5) / 10;
}

/** What keeps a scheduled start from being used, or null. */
export function timeProblem(at: number | null, now: number, selected: readonly StreamDestination[]): string | null {
  if (at === null || !Number.isFinite(at)) return translate('Choose a day and time.');
  if (at <= now) return translate('That time has passed.');
  if (at < now + MIN_AHEAD_MS) return translate('Choose a time at least 5 minutes from now, so it can start uploading.');
  if (at > now + MAX_AHEAD_MS) return translate('Choose a time in the next month.');
  for (const d of selected) {
    const cant = presetOf(d.preset)?.cantSchedule;
    if (cant) return `${d.name}: ${cant}`;
  }
  return null;
}

/** The time a datetime-local text names, in this computer's time zone; null when it names none. */
export function parseLocalTime(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v ?? 0));
  const t = new Date(y, mo - 1, d, h, mi, s);
  return t.getFullYear() === y && t.getMonth() === mo - 1 && t.getDate() === d ? t.getTime() : null;
}

/** The default time to schedule: the next whole hour at least 60 minutes from now. */
export function defaultScheduleTime(now: number): number {
  const t = new Date(now + 3_600_000);
  if (t.getMinutes() || t.getSeconds() || t.getMilliseconds()) t.setHours(t.getHours() + 1, 0, 0, 0);
  return t.getTime();
}

export interface RouteFacts {
  signedIn: boolean;
  emailConfirmed: boolean;
  sharingOff: boolean;
  serviceConfigured: boolean;
}

/** Why the service route can't be used, or null when it can. */
export function routeProblem(f: RouteFacts): string | null {
  if (f.signedIn && f.serviceConfigured && f.emailConfirmed && !f.sharingOff) return null;
  if (f.signedIn && !f.emailConfirmed) return translate('To stream through Quorvel, confirm your email on the Account screen.');
  if (f.signedIn && f.sharingOff) return translate('Your organization has turned off sharing from Quorvel.');
  if (!f.signedIn && f.serviceConfigured) return translate('Sign in to stream through Quorvel.');
  return translate("Streaming through Quorvel isn't available here.");
}
