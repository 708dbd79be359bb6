// The upcoming and past stream lists: which records show where and in what order, the lines
// they read, the find and clean-up choices, and what "Save" sends from the edit dialog.
import { describe, expect, it } from 'vitest';
import {
  cleanUpStreams,
  findStreams,
  isRetryable,
  isScheduledAhead,
  isWatchActive,
  minutesText,
  pastStreams,
  placesText,
  streamChanges,
  streamEditOf,
  streamTitle,
  upcomingRows,
  upcomingStateLine,
  type BroadcastRecord,
  type StreamEdit,
} from '../../../src/live/streamLists';

const NOW = Date.UTC(2026, 5, 15, 12);
const MIN = 60_000;
const DAY = 86_400_000;

function record(p: Partial<BroadcastRecord> = {}): BroadcastRecord {
  return {
    id: 'b',
    kind: 'live',
    state: 'waiting',
    title: null,
    input: 'ts',
    startAt: null,
    startedAt: null,
    endedAt: null,
    createdAt: NOW - DAY,
    lastSeq: null,
    askedSeq: null,
    watchUrl: null,
    hostUrl: null,
    destinations: [],
    failure: null,
    durationSeconds: null,
    delayMinutes: 0,
    chatMode: 'anyone',
    chatSlow: 0,
    watchRewind: false,
    watchAccess: 'anyone',
    watchOrgId: null,
    watchCode: null,
    replayBytes: null,
    chargedSeconds: 0,
    ...p,
  };
}

describe('upcoming rows', () => {
  it('marks what each record allows', () => {
    const cases: [string, Partial<BroadcastRecord>, { ahead: boolean; watch: boolean; retryHost: boolean; retryBrowser: boolean }][] = [
      ['a video 45 s ahead can neither be edited nor cancelled', { kind: 'video', startAt: NOW + 45_000 }, { ahead: false, watch: false, retryHost: false, retryBrowser: false }],
      ['…unless its watch page is active', { kind: 'video', startAt: NOW + 45_000, watchUrl: 'w' }, { ahead: false, watch: true, retryHost: false, retryBrowser: false }],
      ['61 s ahead is scheduled ahead', { kind: 'video', startAt: NOW + 61_000 }, { ahead: true, watch: false, retryHost: false, retryBrowser: false }],
      ['a live one with a page', { state: 'live', watchUrl: 'w' }, { ahead: false, watch: true, retryHost: false, retryBrowser: false }],
      ['failed with nothing out: retry in the desktop app only', { state: 'failed', lastSeq: 12 }, { ahead: false, watch: false, retryHost: true, retryBrowser: false }],
      ['failed after going out', { state: 'failed', lastSeq: 12, chargedSeconds: 30 }, { ahead: false, watch: false, retryHost: false, retryBrowser: false }],
      ['failed before its upload finished', { state: 'failed' }, { ahead: false, watch: false, retryHost: false, retryBrowser: false }],
      ['an ended page is not active', { state: 'ended', watchUrl: 'w' }, { ahead: false, watch: false, retryHost: false, retryBrowser: false }],
    ];
    for (const [name, p, want] of cases) {
      const r = record(p);
      expect({ ahead: isScheduledAhead(r, NOW), watch: isWatchActive(r), retryHost: isRetryable(r, true), retryBrowser: isRetryable(r, false) }, name).toEqual(want);
    }
  });

  it('lists active streams soonest first, then retryable ones latest first; a browser leaves the failed out', () => {
    const all = [
      record({ id: 'late', startAt: NOW + 3 * DAY }),
      record({ id: 'failedOld', state: 'failed', lastSeq: 1, startAt: NOW - 2 * DAY }),
      record({ id: 'soon', state: 'live', startAt: NOW - MIN }),
      record({ id: 'gone', state: 'cancelled', startAt: NOW }),
      record({ id: 'failedNew', state: 'failed', lastSeq: 1, startAt: NOW - DAY }),
    ];
    expect(upcomingRows(all, true).map((r) => r.id)).toEqual(['soon', 'late', 'failedNew', 'failedOld']);
    expect(upcomingRows(all, false).map((r) => r.id)).toEqual(['soon', 'late']);
  });

  it('reads a state line for each case', () => {
    const ended = { state: 'ended', startedAt: NOW - 3 * 3600_000, endedAt: NOW };
    const cases: [Partial<BroadcastRecord>, { state: string; waiting: number } | null, string][] = [
      [{}, { state: 'sending', waiting: 7 }, 'Uploading · 7 pieces to go'],
      [{}, { state: 'sending', waiting: 0 }, 'Uploading…'],
      [{}, { state: 'done', waiting: 0 }, 'Uploading. Keep Quorvel open on the computer that scheduled it until the upload finishes.'],
      [{ lastSeq: 40 }, null, 'Uploaded and waiting'],
      [{ state: 'live' }, null, 'Live now'],
      [{ state: 'cancelled' }, null, 'Cancelled'],
      [{ state: 'failed', failure: 'The video could not be read.' }, null, "Didn't go out: The video could not be read."],
      [{ state: 'failed' }, null, "Quorvel couldn't start the stream."],
      [{ ...ended, destinations: [{ name: 'YouTube', state: 'ended', error: null }, { name: 'Facebook', state: 'failed', error: 'Bad key' }, { name: 'Twitch', state: 'failed', error: null }] }, null, 'Went out, but not on Facebook or Twitch (Bad key)'],
      [{ ...ended, destinations: [{ name: 'Twitch', state: 'failed', error: null }] }, null, 'Went out, but not on Twitch'],
      [ended, null, 'Went out · 3 h'],
      [{ state: 'ended', startedAt: NOW - 65.9 * MIN, endedAt: NOW }, null, 'Went out · 1 h 5 min'],
      [{ state: 'ended', chargedSeconds: 20 }, null, 'Went out · 1 min'],
    ];
    for (const [p, here, want] of cases) expect(upcomingStateLine(record(p), here)).toBe(want);
  });

  it('names the places with the watch page first, and titles by kind', () => {
    expect(placesText(record({ watchUrl: 'w', destinations: [{ name: 'YouTube', state: 'waiting', error: null }, { name: 'Sunday service', state: 'waiting', error: null }] }))).toBe('Quorvel, YouTube, and Sunday service');
    expect(placesText(record({ destinations: [{ name: 'YouTube', state: 'waiting', error: null }] }))).toBe('YouTube');
    expect([streamTitle(record({ kind: 'video' })), streamTitle(record()), streamTitle(record({ title: 'Vespers' }))]).toEqual(['Untitled', 'Live stream', 'Vespers']);
    expect([0, 59, 60, 61, 125].map(minutesText)).toEqual(['1 min', '59 min', '1 h', '1 h 1 min', '2 h 5 min']);
  });
});

describe('past streams', () => {
  const at = (days: number, p: Partial<BroadcastRecord> = {}) =>
    record({ id: `d${days}`, title: `Stream ${days}`, state: 'ended', watchUrl: 'w', startedAt: NOW - days * DAY, endedAt: NOW - days * DAY + 10 * MIN, ...p });
  const all = [at(10, { replayBytes: 5e8 }), at(400, { kind: 'video', replayBytes: 9e8 }), at(29, { endedAt: NOW - 29 * DAY + 90 * MIN }), at(366), at(364), at(100, { replayBytes: 1e6 })];

  it('keeps ended streams with a start and a page, newest first', () => {
    const mixed = [...all, record({ id: 'live', state: 'live', watchUrl: 'w', startedAt: NOW }), record({ id: 'nopage', state: 'ended', startedAt: NOW }), record({ id: 'never', state: 'cancelled', watchUrl: 'w' })];
    expect(pastStreams(mixed).map((r) => r.id)).toEqual(['d10', 'd29', 'd100', 'd364', 'd366', 'd400']);
  });

  it('finds by type, age and order, and by name with the best match first', () => {
    const past = pastStreams(all);
    const ids = (type: 'all' | 'live' | 'video', when: 'any' | '30' | '90' | 'year' | 'older', order: 'newest' | 'oldest' | 'longest' | 'largest', q = '') =>
      findStreams(past, { type, when, order }, q, NOW).map((r) => r.id);
    expect(ids('all', '30', 'newest')).toEqual(['d10', 'd29']);
    expect(ids('all', 'older', 'newest')).toEqual(['d366', 'd400']);
    expect(ids('all', 'year', 'oldest')).toEqual(['d364', 'd100', 'd29', 'd10']);
    expect(ids('video', 'any', 'newest')).toEqual(['d400']);
    expect(ids('all', 'any', 'longest')[0]).toBe('d29');
    expect(ids('all', 'any', 'largest').slice(0, 3)).toEqual(['d400', 'd10', 'd100']);
    expect(ids('all', 'any', 'oldest', 'Stream 364')[0]).toBe('d364');
  });

  it('offers old streams and the ten largest replays for clean-up', () => {
    const past = pastStreams(all);
    expect(cleanUpStreams(past, 'over90', NOW).map((r) => r.id)).toEqual(['d100', 'd364', 'd366', 'd400']);
    expect(cleanUpStreams(past, 'overYear', NOW).map((r) => r.id)).toEqual(['d366', 'd400']);
    const many = Array.from({ length: 12 }, (_, i) => at(i + 1, { id: `s${i}`, replayBytes: i * 1000 }));
    expect(cleanUpStreams(many, 'largest', NOW).map((r) => r.id)).toEqual(['s11', 's10', 's9', 's8', 's7', 's6', 's5', 's4', 's3', 's2']);
  });
});

describe('what the edit dialog saves', () => {
  const edit = (r: BroadcastRecord, p: Partial<StreamEdit> = {}): StreamEdit => ({ ...streamEditOf(r), ...p });
  const scheduled = record({ kind: 'video', title: 'Vespers', startAt: NOW + DAY, watchUrl: 'w', watchAccess: 'invited' });

  it('sends only what changed, watch members first', () => {
    const cases: [Partial<StreamEdit>, string[], ReturnType<typeof streamChanges>][] = [
      [{}, [], { watch: null, broadcast: null }],
      [{ title: '  Evening prayer ' }, [], { watch: null, broadcast: { title: 'Evening prayer' } }],
      [{ title: '   ' }, [], { watch: null, broadcast: null }],
      [{ startAt: NOW + 2 * DAY }, [], { watch: null, broadcast: { startAt: NOW + 2 * DAY } }],
      [{ chatMode: 'off', chatSlow: 30 }, [], { watch: { chatMode: 'off' }, broadcast: null }],
      [{ chatSlow: 900.4 }, [], { watch: { chatSlow: 600 }, broadcast: null }],
      [{ code: '  sesame ' }, [], { watch: { code: 'sesame' }, broadcast: null }],
      [{ invites: 'Ann@x.org; bob@x.org\nann@x.org' }, ['ann@x.org', 'bob@x.org'], { watch: null, broadcast: null }],
      [{ invites: 'ann@x.org' }, ['ann@x.org', 'bob@x.org'], { watch: { invites: ['ann@x.org'] }, broadcast: null }],
      [{ access: 'org', orgId: 'o1', rewind: true }, [], { watch: { rewind: true, access: 'org', orgId: 'o1' }, broadcast: null }],
    ];
    for (const [p, loaded, want] of cases) expect(streamChanges(scheduled, edit(scheduled, p), loaded, NOW), JSON.stringify(p)).toEqual(want);
  });

  it('refuses a bad or close time, and ignores name and time once the start is near', () => {
    expect(streamChanges(scheduled, edit(scheduled, { startAt: null }), [], NOW)).toBe('Choose a day and time.');
    expect(streamChanges(scheduled, edit(scheduled, { startAt: NOW + 4 * MIN }), [], NOW)).toBe('Choose a time at least 5 minutes from now.');
    const near = record({ ...scheduled, startAt: NOW + 30_000 });
    expect(streamChanges(near, edit(near, { title: 'New', startAt: NOW + DAY, chatMode: 'off' }), [], NOW)).toEqual({ watch: { chatMode: 'off' }, broadcast: null });
  });
});
