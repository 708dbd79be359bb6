import { describe, expect, it } from 'vitest';
import { defaultScheduleTime, parseLocalTime, routeProblem, timeProblem, uploadNeed } from '../../../src/live/goLive';
import type { StreamDestination } from '../../../src/live/destinations';

const d = (preset: StreamDestination['preset'], name: string): StreamDestination => ({ id: name, preset, name, server: '', key: '', checked: [] });

describe('uploadNeed', () => {
  it.each<[any, number, number]>([
    ['1080p', 3, 20.9],
    ['1080p', 1, 7],
    ['720p', 2, 9.4],
    ['720p', 0, 4.7],
  ])('%s to %d -> %d Mb/s', (q, n, mbps) => expect(uploadNeed(q, n)).toBe(mbps));
});

describe('timeProblem', () => {
  const now = Date.UTC(2026, 5, 1, 12);
  const min = 60_000;
  it.each<[number | null, StreamDestination[], string | null]>([
    [null, [], 'Choose a day and time.'],
    [now - min, [], 'That time has passed.'],
    [now + 4 * min, [], 'Choose a time at least 5 minutes from now, so it can start uploading.'],
    [now + 32 * 24 * 60 * min, [], 'Choose a time in the next month.'],
    [now + 10 * min, [d('youtube', 'Main'), d('instagram', 'Insta')], "Insta: The stream key is new each time you go live, so a scheduled video can't go there."],
    [now + 5 * min, [d('youtube', 'Main')], null],
  ])('%s', (at, selected, problem) => expect(timeProblem(at, now, selected)).toBe(problem));

  it('reads datetime-local texts and refuses impossible dates', () => {
    expect(parseLocalTime('2026-06-01T09:30')).toBe(new Date(2026, 5, 1, 9, 30).getTime());
    expect([parseLocalTime('2026-02-30T09:30'), parseLocalTime(''), parseLocalTime('tomorrow')]).toEqual([null, null, null]);
  });

  it('offers the next whole hour at least an hour ahead', () => {
    const at = new Date(2026, 5, 1, 9, 10).getTime();
    expect(defaultScheduleTime(at)).toBe(new Date(2026, 5, 1, 11, 0).getTime());
    expect(defaultScheduleTime(new Date(2026, 5, 1, 9, 0).getTime())).toBe(new Date(2026, 5, 1, 10, 0).getTime());
  });
});

describe('routeProblem', () => {
  const ok = { signedIn: true, emailConfirmed: true, sharingOff: false, serviceConfigured: true };
  it.each<[object, string | null]>([
    [{}, null],
    [{ emailConfirmed: false }, 'To stream through Quorvel, confirm your email on the Account screen.'],
    [{ sharingOff: true }, 'Your organization has turned off sharing from Quorvel.'],
    [{ signedIn: false }, 'Sign in to stream through Quorvel.'],
    [{ signedIn: false, serviceConfigured: false }, "Streaming through Quorvel isn't available here."],
  ])('%j', (over, problem) => expect(routeProblem({ ...ok, ...over })).toBe(problem));
});
