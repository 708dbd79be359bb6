import { afterEach, describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import {
  autoChoice,
  deviceOf,
  embeddingSite,
  mediaAddress,
  passValid,
  qualitySizes,
  readManifest,
  renditionList,
  safeKey,
  StallWatch,
  stepDown,
  ViewTracker,
  withPass,
  type ViewUpdate,
} from '../../../../src/online/share/viewer';
import type { MediaEntry, VideoManifest } from '../../../../src/online/share/links';

const entry = (key: string, width: number, height: number): MediaEntry => ({ key, contentType: 'video/mp4', size: 1, width, height });
const manifest = {
  version: 1,
  kind: 'video',
  title: 'T',
  media: [],
  video: entry('shared/u/clip.mp4', 1920, 1080),
  renditions: [entry('shared/u/720p.mp4', 1280, 720), entry('shared/u/360p.mp4', 640, 360)],
} as VideoManifest;

describe('choosing a size', () => {
  const list = renditionList(manifest, new Set());
  it.each([
    ['a phone in portrait plays the 360 copy', { width: 390, height: 844, ratio: 3 }, null, 360],
    ['1440 x 900 at ratio 2 targets 1,800 and plays the original', { width: 1440, height: 900, ratio: 2 }, null, 1080],
    ['1440 x 900 at ratio 1 plays 720', { width: 1440, height: 900, ratio: 1 }, null, 720],
    ['save-data caps at 360', { width: 1440, height: 900, ratio: 2, saveData: true }, null, 360],
    ['a 3g connection caps at 360', { width: 1440, height: 900, ratio: 2, effectiveType: '3g' }, null, 360],
    ['a stall cap of 720 holds a big screen', { width: 1440, height: 900, ratio: 2 }, 720, 720],
  ])('%s', (_, screen, cap, short) => {
    const chosen = autoChoice(list, screen, cap, manifest.video);
    expect(Math.min(chosen.width!, chosen.height!)).toBe(short);
  });

  it('drops failed copies and falls back to the smallest', () => {
    const left = renditionList(manifest, new Set(['shared/u/360p.mp4']));
    expect(autoChoice(left, { width: 390, height: 844, ratio: 3 }, null, manifest.video).key).toBe('shared/u/720p.mp4');
    expect(qualitySizes(left)).toEqual([1080, 720]);
  });

  it('steps down one size at a time', () => {
    expect(stepDown(list, 1080)).toBe(720);
    expect(stepDown(list, 360)).toBe(360);
  });

  it('steps down after two stalls within a minute, never for one every 61 s', () => {
    const near = new StallWatch();
    expect([near.stall(0), near.stall(59_000)]).toEqual([false, true]);
    const far = new StallWatch();
    expect([0, 61_000, 122_000, 183_000].map((t) => far.stall(t))).toEqual([false, false, false, false]);
  });
});

describe('passes and addresses', () => {
  it.each([
    [`${Date.now() + 60_000}.abc`, true],
    [`${Date.now() - 1}.abc`, false],
    ['abc.def', false],
    ['12345', false],
    [null, false],
  ])('pass %s is valid: %s', (pass, valid) => expect(passValid(pass)).toBe(valid));

  it('adds the pass to a manifest address with the right separator', () => {
    expect(withPass('https://m/x.json', '9.a b')).toBe('https://m/x.json?p=9.a%20b');
    expect(withPass('https://m/x.json?sig=1', '9.a')).toBe('https://m/x.json?sig=1&p=9.a');
    expect(withPass('https://m/x.json', null)).toBe('https://m/x.json');
  });

  it('encodes each key component and carries pass and link', () => {
    expect(mediaAddress('https://m/media/', 'shared/a b/c#d.mp4', null, 't')).toBe('https://m/media/shared/a%20b/c%23d.mp4');
    expect(mediaAddress('https://m/media/', 'k', '9.x', 'tok')).toBe('https://m/media/k?p=9.x&l=tok');
  });
});

describe('reading a manifest from outside', () => {
  it.each([
    ['..', { ...manifest, video: entry('shared/../../v1/me', 1, 1) }],
    ['.', { ...manifest, video: entry('shared/./x', 1, 1) }],
    ['empty', { ...manifest, video: entry('shared//x', 1, 1) }],
    ['a rendition', { ...manifest, renditions: [entry('../x', 1, 1)] }],
    ['captions', { ...manifest, captions: { key: '..' } }],
    ['a project medium', { version: 1, kind: 'project', media: ['a/../../b'] }],
  ])('refuses a key aiming outside the link (%s)', (_, m) => expect(readManifest(m)).toBeNull());

  it('keeps a good manifest and reads wrong types as missing', () => {
    const m = readManifest({ ...manifest, chapters: [{ at: 1.5, title: 'A' }, { at: 'x', title: 'B' }], captions: { key: 'shared/u/captions.vtt', language: 'en', startOff: 'yes' } });
    expect(m).toMatchObject({ kind: 'video', chapters: [{ at: 1.5, title: 'A' }], captions: { key: 'shared/u/captions.vtt', language: 'en' } });
    expect((m as VideoManifest).captions!.startOff).toBeUndefined();
    expect(readManifest('not a manifest')).toBeNull();
    expect(readManifest({ ...manifest, version: 2 })).toBeNull();
  });

  it('never lets any accepted key leave its folder (property)', () => {
    fc.assert(
      fc.property(fc.jsonValue(), fc.array(fc.constantFrom('a', '.', '..', '', 'x y', '%2e%2e'), { maxLength: 5 }), (junk, parts) => {
        const key = parts.join('/');
        const m = readManifest({ ...manifest, video: { key, size: 1 }, junk });
        if (m === null) return;
        expect(safeKey(key)).toBe(true);
        expect(new URL(mediaAddress('https://svc.example/media/L/', (m as VideoManifest).video.key, null, 't')).pathname.startsWith('/media/L/')).toBe(true);
      }),
    );
    fc.assert(fc.property(fc.anything(), (v) => void readManifest(v)));
  });
});

describe('viewer details', () => {
  it.each([
    [0, 390, 844, 'computer'],
    [5, 390, 844, 'phone'],
    [5, 820, 1180, 'tablet'],
    [5, 1366, 1024, 'tablet'],
    [5, 1920, 1200, 'computer'],
  ])('touch %i on %ix%i is a %s', (touch, w, h, device) => expect(deviceOf(touch, w, h)).toBe(device));

  it.each([
    ['https://school.edu/course/1', 'https://q.example', 'https://school.edu'],
    ['https://q.example/x', 'https://q.example', null],
    ['', 'https://q.example', null],
    ['about:blank', 'https://q.example', null],
  ])('referrer %j is site %j', (ref, own, site) => expect(embeddingSite(ref, own)).toBe(site));
});

describe('view tracking', () => {
  afterEach(() => vi.useRealTimers());
  const tracker = () => {
    const updates: ViewUpdate[] = [];
    const starts: Record<string, unknown>[] = [];
    const t = new ViewTracker(
      {
        start: async (b) => (starts.push(b), 'v1'),
        update: async (_, b) => void updates.push(b),
      },
      () => ({ kind: 'video' }),
    );
    return { t, updates, starts };
  };

  it('counts 0:00 to 0:30 as 30 s with slices 0 to 6 set', async () => {
    vi.useFakeTimers();
    const { t, updates, starts } = tracker();
    for (let s = 0; s <= 30; s += 0.25) t.at(s);
    await t.flush(false);
    expect(starts).toHaveLength(1);
    expect(updates.at(-1)).toEqual({ watched: 30, furthest: 30, completed: false, stretches: 'fw==' });
    t.stop();
  });

  it('adds nothing for a seek, and only flushes changes', async () => {
    vi.useFakeTimers();
    const { t, updates } = tracker();
    t.at(10);
    t.paused();
    t.at(300);
    t.at(301);
    await t.flush(false);
    await t.flush(false);
    expect(updates).toHaveLength(1);
    expect(updates[0]).toMatchObject({ watched: 1, furthest: 301 });
    t.at(-1);
    t.at(Number.NaN);
    await t.flush(false);
    expect(updates).toHaveLength(1);
    t.stop();
  });
});
