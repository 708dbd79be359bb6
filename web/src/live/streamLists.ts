// What the upcoming and past stream lists make of the service's broadcast records: which rows
// show, in what order, and the lines each row reads. The lists only show what the service last
// answered, so everything here is a pure function of records and the clock.
import { formatLocale, translate } from '../core/i18n';
import { createSearch } from '../library/ui/pickerSearch';
import { parseInvites } from './goLive';
import { isActive, type BroadcastRecord } from './broadcast/cloudBroadcasts';
import type { ChatMode, WatchAccess } from './streamingSettings.svelte';

export type { BroadcastRecord };

const DAY = 86_400_000;
const AHEAD_MS = 60_000;
export const MIN_EDIT_AHEAD_MS = 300_000;

/** Waiting, and starting more than a minute from now: its name and time can still change. */
export const isScheduledAhead = (r: BroadcastRecord, now: number): boolean => r.state === 'waiting' && r.startAt !== null && r.startAt > now + AHEAD_MS;

export const isWatchActive = (r: BroadcastRecord): boolean => !!r.watchUrl && isActive(r);

/** Failed before anything went out, with its pieces uploaded: the desktop app can send it again. */
export const isRetryable = (r: BroadcastRecord, inDesktopHost: boolean): boolean =>
  inDesktopHost && r.state === 'failed' && r.lastSeq !== null && !r.chargedSeconds;

export const streamTitle = (r: BroadcastRecord): string => r.title || (r.kind === 'video' ? translate('Untitled') : translate('Live stream'));

/** Seconds the stream ran: from its start and end when both are known, else what went out. */
export const streamSeconds = (r: BroadcastRecord): number =>
  r.startedAt !== null && r.endedAt !== null ? (r.endedAt - r.startedAt) / 1000 : r.chargedSeconds || 0;

/** Active streams soonest first, then the ones the desktop app can retry, latest first. */
export function upcomingRows(records: readonly BroadcastRecord[], inDesktopHost: boolean): BroadcastRecord[] {
  const at = (r: BroadcastRecord) => r.startAt ?? 0;
  const active = records.filter(isActive).sort((a, b) => at(a) - at(b));
  const retry = records.filter((r) => isRetryable(r, inDesktopHost)).sort((a, b) => at(b) - at(a));
  return [...active, ...retry];
}

/** "12 min", "1 h", "1 h 5 min" from whole minutes (at least one). */
export function minutesText(minutes: number): string {
  const m = Math.max(1, minutes);
  if (m < 60) return translate('{n} min', [m]);
  const h = Math.floor(m / 60);
  return m % 60 ? translate('{h} h {m} min', [h, m % 60]) : translate('{h} h', [h]);
}

const list = (items: readonly string[], type: 'conjunction' | 'disjunction') => new Intl.ListFormat(formatLocale(), { type }).format(items);

/** Where a stream goes: the watch page first, then its destinations. */
export function placesText(r: BroadcastRecord): string {
  return list([...(r.watchUrl ? ['Quorvel'] : []), ...r.destinations.map((d) => d.name)], 'conjunction');
}

/** This page's upload of the broadcast, when it is the one sending it. */
export interface UploadHere {
  state: string;
  waiting: number;
}

/** The line under an upcoming row saying how far along the stream is. */
export function upcomingStateLine(r: BroadcastRecord, here: UploadHere | null): string {
  switch (r.state) {
    case 'waiting':
      if (here?.state === 'sending') return here.waiting > 0 ? translate('Uploading · {n} pieces to go', [here.waiting]) : translate('Uploading…');
      if (r.lastSeq === null) return translate('Uploading. Keep Quorvel open on the computer that scheduled it until the upload finishes.');
      return translate('Uploaded and waiting');
    case 'live':
      return translate('Live now');
    case 'cancelled':
      return translate('Cancelled');
    case 'failed':
      return r.failure ? translate("Didn't go out: {reason}", [r.failure]) : translate("Quorvel couldn't start the stream.");
  }
  const failed = r.destinations.filter((d) => d.state === 'failed');
  if (failed.length > 0) {
    const names = list(failed.map((d) => d.name), 'disjunction');
    const why = failed[0].error;
    return why ? translate('Went out, but not on {names} ({why})', [names, why]) : translate('Went out, but not on {names}', [names]);
  }
  return translate('Went out · {used}', [minutesText(Math.floor(streamSeconds(r) / 60))]);
}

const dateText = (ms: number, withYear: boolean) =>
  new Intl.DateTimeFormat(formatLocale(), { weekday: 'short', month: 'short', day: 'numeric', ...(withYear ? { year: 'numeric' } : {}), hour: 'numeric', minute: '2-digit' }).format(new Date(ms));

export const startText = (ms: number): string => dateText(ms, false);

/** The past row's date: the year only when it isn't this one. */
export const pastStartText = (ms: number, now = Date.now()): string => dateText(ms, new Date(ms).getFullYear() !== new Date(now).getFullYear());

/** Streams that have ended and still have a watch page, newest first. */
export function pastStreams(all: readonly BroadcastRecord[]): BroadcastRecord[] {
  return all.filter((r) => !isActive(r) && r.startedAt !== null && r.watchUrl).sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
}

export const pastMinutes = (r: BroadcastRecord): number => Math.max(1, Math.round(streamSeconds(r) / 60));

export type StreamType = 'all' | 'live' | 'video';
export type StreamWhen = 'any' | '30' | '90' | 'year' | 'older';
export type StreamOrder = 'newest' | 'oldest' | 'longest' | 'largest';

export interface StreamFilter {
  type: StreamType;
  when: StreamWhen;
  order: StreamOrder;
}

const started = (r: BroadcastRecord) => r.startedAt ?? 0;

function inWhen(r: BroadcastRecord, when: StreamWhen, now: number): boolean {
  const age = now - started(r);
  if (when === '30') return age <= 30 * DAY;
  if (when === '90') return age <= 90 * DAY;
  if (when === 'year') return age <= 365 * DAY;
  if (when === 'older') return age > 365 * DAY;
  return true;
}

const ORDERS: Record<StreamOrder, (a: BroadcastRecord, b: BroadcastRecord) => number> = {
  newest: (a, b) => started(b) - started(a),
  oldest: (a, b) => started(a) - started(b),
  longest: (a, b) => streamSeconds(b) - streamSeconds(a),
  largest: (a, b) => (b.replayBytes ?? -1) - (a.replayBytes ?? -1),
};

/** The "Find streams" rows: a search puts the best matches first and ignores the order. */
export function findStreams(past: readonly BroadcastRecord[], f: StreamFilter, query: string, now = Date.now()): BroadcastRecord[] {
  const kept = past.filter((r) => (f.type === 'all' || r.kind === f.type) && inWhen(r, f.when, now));
  if (!query.trim()) return [...kept].sort(ORDERS[f.order]);
  const search = createSearch(kept.map((r) => ({ name: streamTitle(r), folder: '', record: r })), 1000);
  return search(query).map((e) => e.record);
}

export type CleanUpChoice = 'over90' | 'overYear' | 'largest';

/** The streams a clean-up choice offers. */
export function cleanUpStreams(past: readonly BroadcastRecord[], choice: CleanUpChoice, now = Date.now()): BroadcastRecord[] {
  if (choice === 'largest') return past.filter((r) => r.replayBytes !== null).sort(ORDERS.largest).slice(0, 10);
  const before = now - (choice === 'over90' ? 90 : 365) * DAY;
  return past.filter((r) => started(r) < before);
}

/** The edit dialog's fields, as the user left them. */
export interface StreamEdit {
  title: string;
  startAt: number | null;
  chatMode: ChatMode;
  chatSlow: number;
  rewind: boolean;
  access: WatchAccess;
  orgId: string | null;
  code: string;
  invites: string;
}

export interface StreamChanges {
  watch: Record<string, unknown> | null;
  broadcast: { startAt?: number; title?: string } | null;
}

/** The edit dialog's fields as a record has them; a record without a watch page has no chat or access yet. */
export const streamEditOf = (r: BroadcastRecord): StreamEdit => ({
  title: r.title ?? '',
  startAt: r.startAt,
  chatMode: (r.chatMode ?? 'anyone') as ChatMode,
  chatSlow: r.chatSlow ?? 0,
  rewind: r.watchRewind ?? false,
  access: (r.watchAccess ?? 'anyone') as WatchAccess,
  orgId: r.watchOrgId,
  code: r.watchCode ?? '',
  invites: '',
});

/**
 * What "Save" sends: only the members that differ from the record (the invites from the list
 * loaded when the dialog opened), or the sentence that keeps it from saving.
 */
export function streamChanges(r: BroadcastRecord, e: StreamEdit, loadedInvites: readonly string[], now: number): StreamChanges | string {
  const broadcast: { startAt?: number; title?: string } = {};
  if (isScheduledAhead(r, now)) {
    if (e.startAt !== r.startAt) {
      if (e.startAt === null || !Number.isFinite(e.startAt)) return translate('Choose a day and time.');
      if (e.startAt < now + MIN_EDIT_AHEAD_MS) return translate('Choose a time at least 5 minutes from now.');
      broadcast.startAt = e.startAt;
    }
    const title = e.title.trim().slice(0, 120);
    if (title && title !== (r.title ?? '')) broadcast.title = title;
  }
  const watch: Record<string, unknown> = {};
  if (isWatchActive(r)) {
    if (e.chatMode !== r.chatMode) watch.chatMode = e.chatMode;
    const slow = Math.min(600, Math.max(0, Math.round(Number.isFinite(e.chatSlow) ? e.chatSlow : 0)));
    if (e.chatMode !== 'off' && slow !== r.chatSlow) watch.chatSlow = slow;
    if (e.rewind !== r.watchRewind) watch.rewind = e.rewind;
    if (e.access !== r.watchAccess) watch.access = e.access;
    if (e.access === 'org' && e.orgId && e.orgId !== r.watchOrgId) watch.orgId = e.orgId;
    const code = e.code.trim() || null;
    if (code !== r.watchCode) watch.code = code;
    const invites = parseInvites(e.invites);
    if (invites.join('\n') !== loadedInvites.join('\n')) watch.invites = invites;
  }
  return { watch: Object.keys(watch).length ? watch : null, broadcast: Object.keys(broadcast).length ? broadcast : null };
}
