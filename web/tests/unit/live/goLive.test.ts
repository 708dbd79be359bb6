import { describe, expect, it } from 'vitest';
import { captionNote, captionsNote, checklistSummary, defaultScheduleTime, firstView, parseInvites, parseLocalTime, routeProblem, serverHost, timeProblem, uploadNeed } from '../../../src/live/goLive';
import { presetOf, type StreamDestination } from '../../../src/live/destinations';
import { liveReach, RecorderFeed, screenStreamsHere } from '../../../src/live/recorderLive';
import { liveRecordLabels } from '../../../src/media/recorder/controls.svelte';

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

describe('caption sentences', () => {
  const p = (id: string) => presetOf(id)!;
  const AFTER = "Captions aren't sent with a live stream, unless they're drawn into the video.";
  const STEPS = 'After the stream, save the captions from Publish › Captions file and add them to the replay.';
  it.each<[string, 'after' | 'sent' | 'none', string | null]>([
    ['youtube', 'none', null],
    ['youtube', 'sent', "The video's captions go out with the stream as closed captions. Viewers on YouTube can turn the captions on."],
    ['vimeo', 'sent', `The video's captions go out with the stream as closed captions, but Vimeo may not show them. ${STEPS} Open the recording under Content › Videos, then choose Distribution › Subtitles and click +.`],
    ['twitch', 'sent', "The video's captions go out with the stream as closed captions, but Twitch may not show them."],
    ['custom', 'after', `${AFTER} Check whether the service lets you add a captions file to the replay.`],
    ['tiktok', 'after', `${AFTER} On TikTok, a captions file can't be added to the replay.`],
    ['facebook', 'after', `${AFTER} ${STEPS} Open the video on your Page, choose Edit video › Captions and upload the captions as an .srt file.`],
  ])('%s, %s', (id, mode, text) => {
    expect(captionNote(p(id), mode)).toBe(text);
    // One preset (even listed twice) reads the same in the list.
    expect(captionsNote([p(id), p(id)], mode)).toBe(text);
  });

  it.each<[string[], 'after' | 'sent', string]>([
    [['youtube', 'facebook'], 'sent', "The video's captions go out with the stream as closed captions."],
    [['youtube', 'twitch', 'custom'], 'sent', "The video's captions go out with the stream as closed captions. Twitch and Another service may not show the captions."],
    [
      ['youtube', 'boxcast', 'instagram', 'custom'],
      'after',
      `${AFTER} After the stream, save the captions from Publish › Captions file and add them to the replay on YouTube and BoxCast. Checklist and key has the steps. On Instagram, a captions file can't be added to the replay.`,
    ],
  ])('%j, %s', (ids, mode, text) => expect(captionsNote(ids.map(p), mode)).toBe(text));
});

describe('dialog details', () => {
  it.each([
    ['rtmps://a.rtmps.youtube.com/live2', 'a.rtmps.youtube.com'],
    ['  RTMP://127.0.0.1:1935/live/ ', '127.0.0.1:1935'],
    ['live.example', 'live.example'],
  ])('the host of %j is %j', (server, host) => expect(serverHost(server)).toBe(host));

  it('counts the ticked checklist items, ignoring ids of other items', () => {
    const items = presetOf('twitch')!.checklist;
    expect(checklistSummary(items, [])).toBe(`Checklist: 0 of ${items.length} done`);
    expect(checklistSummary(items, ['key', 'gone'])).toBe(`Checklist: 1 of ${items.length} done`);
    expect(checklistSummary(items, items.map((i) => i.id))).toBe('Checklist: all done');
  });

  it('opens on the pick view only with nothing to list', () => {
    expect([firstView(0, false), firstView(0, true), firstView(2, false)]).toEqual(['pick', 'list', 'list']);
  });

  it('reads invites split at spaces, commas and semicolons, lower-cased, once each', () => {
    expect(parseInvites(' A@x.org,b@y.org;\n a@X.org  c@z.org ;; ')).toEqual(['a@x.org', 'b@y.org', 'c@z.org']);
    expect(parseInvites('')).toEqual([]);
  });
});

describe('going live while recording', () => {
  it.each<['camera' | 'screen' | 'both' | 'audio', boolean, string]>([
    ['camera', false, 'yes'],
    ['audio', true, 'needs-video'],
    ['screen', true, 'yes'],
    ['both', false, 'screen-not-here'],
  ])('%s with screen streaming %s: %s', (how, screen, reach) => expect(liveReach(how, screen)).toBe(reach));

  // The desktop app streams the screen's own recording, but can't put screen and camera
  // together fast enough; a browser that captures the screen can do both.
  it.each<[string, boolean, boolean, boolean]>([
    ['screen', true, false, true],
    ['both', true, true, false],
    ['screen', false, true, true],
    ['both', false, true, true],
    ['both', false, false, false],
  ])('%s in the app %s, screen capture %s: streams %s', (how, app, capture, streams) => expect(screenStreamsHere(how, app, capture)).toBe(streams));

  it('words the record button and status by whether it goes live, and how', () => {
    expect(liveRecordLabels(false)).toEqual({ record: 'Record', icon: 'record-circle', stop: 'Stop Recording', status: 'Recording' });
    expect(liveRecordLabels(true)).toEqual({ record: 'Go live and record', icon: 'broadcast', stop: 'End stream and recording', status: 'Live and recording' });
    expect(liveRecordLabels(true, true).status).toBe('Live through Quorvel and recording');
  });

  const box = (type: string, body = 2) => {
    const b = new Uint8Array(8 + body);
    new DataView(b.buffer).setUint32(0, b.length);
    b.set([...type].map((c) => c.charCodeAt(0)), 4);
    return b;
  };
  const typesOf = (bytes: Uint8Array) => {
    const out: string[] = [];
    for (let at = 0; at < bytes.length; at += new DataView(bytes.buffer, bytes.byteOffset + at).getUint32(0))
      out.push(String.fromCharCode(...bytes.subarray(at + 4, at + 8)));
    return out;
  };

  it('feeds chunks in order, repaired, then stops the session once after the last', async () => {
    const written: Uint8Array[] = [];
    const calls: string[] = [];
    const session = {
      write: async (b: Blob | Uint8Array) => void written.push(b instanceof Uint8Array ? b : new Uint8Array(await b.arrayBuffer())),
      stop: async () => void calls.push('stop'),
    };
    const feed = new RecorderFeed(session, true);
    // A second ftyp and a doubled moof are dropped; a box cut across chunks arrives whole.
    const fragment = box('mdat', 6);
    feed.push(new Blob([box('ftyp'), box('moov')]));
    feed.push(new Blob([box('ftyp'), box('moof'), box('moof'), fragment.subarray(0, 5)]));
    feed.push(new Blob([fragment.subarray(5)]));
    await feed.stop();
    await feed.stop();
    feed.push(new Blob([box('moof')]));
    expect(calls).toEqual(['stop']);
    expect(written.flatMap((w) => typesOf(w))).toEqual(['ftyp', 'moov', 'moof', 'mdat']);
  });

  it('passes chunks unchanged where the recorder needs no repair', async () => {
    const written: number[] = [];
    const feed = new RecorderFeed({ write: async (b: Blob | Uint8Array) => void written.push(b instanceof Uint8Array ? b.length : b.size), stop: async () => {} }, false);
    for (const n of [3, 1, 4]) feed.push(new Blob([new Uint8Array(n)]));
    await feed.stop();
    expect(written).toEqual([3, 1, 4]);
  });
});
