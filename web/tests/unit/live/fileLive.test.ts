import { describe, expect, it, vi } from 'vitest';
import type { StreamDestination } from '../../../src/live/destinations';
import { fileLiveHandler, scheduledText, type FileLiveDeps } from '../../../src/live/fileLive';
import type { ScheduledStart } from '../../../src/live/streaming';
import type { GoLiveOptions } from '../../../src/live/goLive';
import type { LiveSource } from '../../../src/live/liveArgs';
import type { LiveStatus } from '../../../src/live/liveStatus';

const local: StreamDestination = { id: 'd1', preset: 'custom', name: 'Local', server: 'rtmp://127.0.0.1/live', key: 'k1', checked: [] };
const ended: LiveStatus = {
  session: 1, state: 'ended', error: null, seconds: 5, speed: 1,
  destinations: [{ id: 'd1', state: 'ended', retries: 0, error: null, kbps: 0, behind: false }],
};

function harness(o: { cues?: number; chosen?: StreamDestination[] | null; startAt?: number | null; duration?: number | null } = {}) {
  const seen = { opened: [] as GoLiveOptions[], sources: [] as LiveSource[], scheduled: [] as (ScheduledStart | undefined)[], notes: [] as (string | undefined)[], stops: 0, shown: 0, hidden: 0 };
  let end: (s: LiveStatus) => void = () => {};
  const deps: FileLiveDeps = {
    choose: async (opts) => (seen.opened.push(opts), o.chosen === undefined ? [local] : o.chosen),
    chosenTime: () => ({ startAt: o.startAt ?? null, title: 'Sunday service' }),
    duration: async () => (o.duration === undefined ? 61.5 : o.duration),
    cues: async () => Array.from({ length: o.cues ?? 0 }, (_, i) => ({ start: i, end: i + 1, text: `c${i}` })),
    source: async (path, cues) => ({ kind: 'file', path: `/abs/${path}`, captions: cues }),
    start: async (_d, source, scheduled) => {
      seen.sources.push(source);
      seen.scheduled.push(scheduled);
      return {
        destinations: [local],
        wentLive: new Set(['d1']),
        finished: () => new Promise<LiveStatus>((r) => (end = r)),
        stop: async () => void (seen.stops++, end(ended)),
      };
    },
    show: (_s, _near, note) => (seen.shown++, seen.notes.push(note), () => void seen.hidden++),
  };
  return { seen, deps, end: (s: LiveStatus) => end(s) };
}

describe('the export dialog\'s live actions', () => {
  it.each([
    [0, 'none', 0],
    [3, 'sent', 3],
  ] as const)('a video with %d cues opens the dialog with captions "%s" and streams them', async (cues, mode, sent) => {
    const h = harness({ cues });
    const run = fileLiveHandler(h.deps)('Videos/a.mp4', { kind: 'live' }, null, new AbortController().signal);
    await vi.waitFor(() => expect(h.seen.sources).toHaveLength(1));
    expect(h.seen.opened[0]).toEqual({ action: 'Start streaming', needsOne: true, captions: mode });
    expect(h.seen.sources[0]).toMatchObject({ kind: 'file', path: '/abs/Videos/a.mp4' });
    expect((h.seen.sources[0] as { captions: readonly unknown[] }).captions).toHaveLength(sent);
    h.end(ended);
    expect(await run).toBe('Ended on Local.');
    expect([h.seen.shown, h.seen.hidden]).toEqual([1, 1]);
  });

  it('starts nothing when the dialog is cancelled', async () => {
    const h = harness({ chosen: null });
    expect(await fileLiveHandler(h.deps)('a.mp4', { kind: 'live' }, null, new AbortController().signal)).toBe('');
    expect(h.seen.sources).toEqual([]);
  });

  it("stops the stream when the export dialog's action is cancelled", async () => {
    const h = harness();
    const abort = new AbortController();
    const run = fileLiveHandler(h.deps)('a.mp4', { kind: 'live' }, null, abort.signal);
    await vi.waitFor(() => expect(h.seen.shown).toBe(1));
    abort.abort();
    await run;
    expect(h.seen.stops).toBe(1);
    expect(h.seen.hidden).toBe(1);
  });

  const at = Date.UTC(2031, 2, 7, 18, 30);
  it.each([
    ['a time and a readable length', at, 61.5, { startAt: at, title: 'Sunday service', durationSeconds: 61.5 }],
    ['a length that can\'t be read', at, null, { startAt: at, title: 'Sunday service', durationSeconds: null }],
    ['no time (the dialog was cancelled or the time is unreadable)', null, 61.5, undefined],
  ] as const)('schedules a video with %s', async (_name, startAt, duration, expected) => {
    const h = harness({ startAt, duration });
    const run = fileLiveHandler(h.deps)('Videos/Talk.mp4', { kind: 'schedule' }, null, new AbortController().signal);
    if (expected) {
      await vi.waitFor(() => expect(h.seen.sources).toHaveLength(1));
      expect(h.seen.scheduled).toEqual([expected]);
      expect(h.seen.notes).toEqual([scheduledText(at)]);
      h.end(ended);
      // The engine has read the file; the upload and the stream at the service go on.
      expect(await run).toBe(scheduledText(at));
    } else {
      expect(await run).toBe('');
      expect(h.seen.sources).toEqual([]);
    }
    expect(h.seen.opened[0]).toEqual({
      action: 'Schedule',
      needsOne: true,
      scheduleOnly: true,
      captions: 'none',
      title: 'Talk',
      ...(duration === null ? {} : { durationSeconds: duration }),
    });
  });

  it('says when a scheduled video plays, with its weekday, month, day and time', () => {
    expect(scheduledText(at, 'en-US')).toMatch(/^Scheduled for \w+day, March \d+(,| at) \d+:30\s?[AP]M\. The video is uploading now\./);
  });
});
