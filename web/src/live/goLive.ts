// Rules of the go-live dialog that don't depend on its markup: the upload speed a choice
// needs, and what keeps a scheduled time or the service route from being used.
import { formatList, translate } from '../core/i18n';
import { presetOf, type ChecklistItem, type StreamDestination, type StreamPreset } from './destinations';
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

/** A time as a datetime-local field's text, in this computer's time zone. */
export function localTimeText(t: number): string {
  const d = new Date(t);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** This computer's time zone by its long name, for the help under a time field. */
export const timeZoneName = (): string =>
  new Intl.DateTimeFormat(undefined, { timeZoneName: 'long' }).formatToParts(new Date()).find((p) => p.type === 'timeZoneName')?.value ?? '';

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

export type CaptionsMode = 'after' | 'sent' | 'none';

/** How the go-live dialog opens. */
export interface GoLiveOptions {
  scheduleOnly?: boolean;
  title?: string;
  durationSeconds?: number;
  /** The main button's label (already translated); "Done" when absent. */
  action?: string;
  needsOne?: boolean;
  captions?: CaptionsMode;
}

const AFTER_STREAM = () => translate('After the stream, save the captions from Publish › Captions file and add them to the replay.');

/** What happens to a video's captions on one platform. */
export function captionNote(p: StreamPreset, mode: CaptionsMode): string | null {
  if (mode === 'none') return null;
  const name = p.name;
  const steps = p.replayCaptions ? `${AFTER_STREAM()} ${translate(p.replayCaptions)}` : null;
  if (mode === 'sent') {
    if (p.liveCaptions)
      return `${translate("The video's captions go out with the stream as closed captions.")} ${translate('Viewers on {name} can turn the captions on.', [name])}`;
    const lead = translate("The video's captions go out with the stream as closed captions, but {name} may not show them.", [name]);
    return steps ? `${lead} ${steps}` : lead;
  }
  const lead = translate("Captions aren't sent with a live stream, unless they're drawn into the video.");
  if (p.replayCaptions === undefined) return `${lead} ${translate('Check whether the service lets you add a captions file to the replay.')}`;
  if (p.replayCaptions === null) return `${lead} ${translate("On {name}, a captions file can't be added to the replay.", [name])}`;
  return `${lead} ${steps}`;
}

/** The same for several platforms at once (each preset once). */
export function captionsNote(presets: readonly StreamPreset[], mode: CaptionsMode): string | null {
  const unique = presets.filter((p, i) => presets.findIndex((q) => q.id === p.id) === i);
  if (mode === 'none' || unique.length === 0) return null;
  if (unique.length === 1) return captionNote(unique[0], mode);
  const names = (ps: readonly StreamPreset[]) => formatList(ps.map((p) => p.name));
  if (mode === 'sent') {
    const unsure = unique.filter((p) => !p.liveCaptions);
    const lead = translate("The video's captions go out with the stream as closed captions.");
    return unsure.length ? `${lead} ${translate('{names} may not show the captions.', [names(unsure)])}` : lead;
  }
  const parts = [translate("Captions aren't sent with a live stream, unless they're drawn into the video.")];
  const withSteps = unique.filter((p) => p.replayCaptions);
  const cant = unique.filter((p) => p.replayCaptions === null);
  if (withSteps.length)
    parts.push(translate('After the stream, save the captions from Publish › Captions file and add them to the replay on {names}. Checklist and key has the steps.', [names(withSteps)]));
  if (cant.length) parts.push(translate("On {names}, a captions file can't be added to the replay.", [names(cant)]));
  return parts.join(' ');
}

/** The host part of a server address: without its scheme, up to the first "/". */
export function serverHost(server: string): string {
  return server.trim().replace(/^rtmps?:\/\//i, '').split('/')[0];
}

/** "Checklist: all done" or "Checklist: {done} of {total} done". */
export function checklistSummary(items: readonly ChecklistItem[], checked: readonly string[]): string {
  const done = items.filter((i) => checked.includes(i.id)).length;
  return done === items.length ? translate('Checklist: all done') : translate('Checklist: {done} of {total} done', [done, items.length]);
}

/** A quality with its bit rate: "1080p (4.5 Mb/s)". */
export function qualityLabel(q: Quality): string {
  return `${q} (${translate('{mbps} Mb/s', [QUALITIES[q].kbps / 1000])})`;
}

/** The view the dialog opens on. */
export function firstView(destinations: number, watchPage: boolean): 'pick' | 'list' {
  return destinations > 0 || watchPage ? 'list' : 'pick';
}

/** The invite text as addresses: split at white space, commas and semicolons, lower-cased, once each. */
export function parseInvites(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(/[\s,;]+/)) {
    const v = part.trim().toLowerCase();
    if (v && !out.includes(v)) out.push(v);
  }
  return out;
}
