import { afterEach, describe, expect, it, vi } from 'vitest';
import * as p from '../../../src/shell/platform';

const ua = {
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Version/17.5 Safari/605.1.15',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148',
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/130 Mobile Safari/537.36',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/130 Safari/537.36',
};

function page(opts: { app: boolean; target?: unknown; userAgent?: string; touch?: number; globals?: Record<string, unknown> }) {
  const w: Record<string, unknown> = {};
  if (opts.app) w.__webhost = {};
  if (opts.target !== undefined) w.__QUORVEL_TARGET__ = opts.target;
  vi.stubGlobal('window', w);
  vi.stubGlobal('navigator', { userAgent: opts.userAgent ?? ua.linux, maxTouchPoints: opts.touch ?? 0 });
  for (const name of ['VideoEncoder', 'VideoDecoder', 'AudioEncoder', 'AudioDecoder', 'MediaRecorder', 'Worker']) {
    vi.stubGlobal(name, opts.globals && name in opts.globals ? opts.globals[name] : undefined);
  }
}

afterEach(() => vi.unstubAllGlobals());

const predicates = [
  'inApp',
  'hasAppTarget',
  'isPhoneApp',
  'isDesktopApp',
  'isLinuxApp',
  'isWindowsOrMacApp',
  'isNotAndroidApp',
  'isNotPhone',
  'isMobileBrowser',
  'isDesktopBrowser',
  'isDesktopAppOrBrowser',
  'inAppOrNotMobileBrowser',
  'canShareFiles',
] as const;

describe('predicates for each injected target', () => {
  // inApp hasTarget phoneApp desktopApp linuxApp winOrMac notAndroid notPhone mobileBrowser desktopBrowser desktopAppOrBrowser inAppOrNotMobile canShareFiles
  it.each([
    ['windows', [1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1]],
    ['macos', [1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1]],
    ['linux', [1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0]],
    ['ios', [1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1]],
    ['android', [1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1]],
  ])('%s', (target, expected) => {
    page({ app: true, target, userAgent: ua.iphone, touch: 5 });
    expect(p.appTarget()).toBe(target);
    expect(predicates.map((name) => (p[name]() ? 1 : 0))).toEqual(expected);
  });

  it('ignores an injected value that is no target and reads the user agent', () => {
    for (const [target, agent, touch, out] of [
      ['Windows', ua.windows, 0, 'windows'],
      [42, ua.android, 0, 'android'],
      [undefined, ua.mac, 0, 'macos'],
      ['', ua.mac, 5, 'ios'],
      [undefined, ua.linux, 0, 'linux'],
    ] as const) {
      page({ app: true, target, userAgent: agent, touch });
      expect(p.appTarget(), String(target)).toBe(out);
    }
  });
});

describe('in a browser', () => {
  it('is never the app, whatever the target or user agent says', () => {
    page({ app: false, target: 'windows', userAgent: ua.windows });
    expect([p.inApp(), p.hasAppTarget(), p.isDesktopApp(), p.appTarget()]).toEqual([false, false, false, null]);
    expect([p.isDesktopBrowser(), p.isNotPhone(), p.isNotAndroidApp()]).toEqual([true, true, false]);
  });

  it.each([
    [ua.iphone, 0, true],
    [ua.android, 0, true],
    [ua.mac, 5, true],
    [ua.mac, 0, false],
    [ua.windows, 10, false],
    ['mozilla (linux; ANDROID 13)', 0, true],
  ])('%s with %i touch points is a mobile browser: %s', (agent, touch, mobile) => {
    page({ app: false, userAgent: agent, touch });
    expect(p.isMobileBrowser()).toBe(mobile);
    expect(p.isDesktopBrowser()).toBe(!mobile);
    expect(p.inAppOrNotMobileBrowser()).toBe(!mobile);
  });

  it('without a window there is no app and no desktop browser', () => {
    vi.stubGlobal('window', undefined);
    expect([p.inApp(), p.isDesktopBrowser(), p.isDesktopAppOrBrowser()]).toEqual([false, false, false]);
  });

  it('follows the browser share test, false when it throws', () => {
    page({ app: false });
    expect(p.canShareFiles()).toBe(false);
    const share = vi.fn((data: { files: File[] }) => data.files[0].name === 'video.mp4' && data.files[0].type === 'video/mp4');
    vi.stubGlobal('navigator', { userAgent: ua.linux, maxTouchPoints: 0, canShare: share });
    expect(p.canShareFiles()).toBe(true);
    vi.stubGlobal('navigator', { userAgent: ua.linux, canShare: () => { throw new TypeError('no'); } });
    expect(p.canShareFiles()).toBe(false);
  });

  it('decides the media features from the globals', () => {
    const fn = function () {};
    page({ app: false, globals: { VideoEncoder: fn, VideoDecoder: fn, AudioEncoder: fn, AudioDecoder: fn, Worker: fn, MediaRecorder: fn } });
    expect([p.hasWebCodecs(), p.inAppOrWebCodecs(), p.canTranscribeHere(), p.canRecordInBrowser()]).toEqual([true, true, true, true]);
    page({ app: false, userAgent: ua.android, globals: { AudioDecoder: fn, Worker: fn } });
    expect([p.hasWebCodecs(), p.inAppOrWebCodecs(), p.canTranscribeHere(), p.canRecordInBrowser()]).toEqual([false, false, false, false]);
    page({ app: true, target: 'linux' });
    expect([p.inAppOrWebCodecs(), p.canTranscribeHere(), p.canRecordInBrowser()]).toEqual([true, true, false]);
  });
});

describe('targetFromUserAgent', () => {
  it.each([
    [ua.iphone, 0, 'ios'],
    ['Mozilla/5.0 (iPad; CPU OS 17_5)', 0, 'ios'],
    [ua.android, 0, 'android'],
    [ua.mac, 5, 'ios'],
    [ua.mac, 1, 'macos'],
    [ua.windows, 0, 'windows'],
    ['windows lowercase', 0, 'linux'],
    ['', 0, 'linux'],
  ])('%s (%i touch points) is %s', (agent, touch, target) => {
    expect(p.targetFromUserAgent(agent, touch)).toBe(target);
  });
});
