import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  availableBadge,
  herePlatform,
  needsText,
  screenLiveText,
  unavailableText,
  worksText,
  type FeatureKey,
  type Platform,
} from '../../../src/media/availability';

afterEach(() => vi.unstubAllGlobals());

describe('unavailableText', () => {
  it.each<[FeatureKey, Platform, string]>([
    [
      'hidePrompter',
      'linux',
      "Hiding the prompter from screen sharing isn't available on Linux: Linux has no way to hide a window from screen sharing. It works on Windows and Mac.",
    ],
    [
      'shareMenu',
      'linux',
      "The share menu isn't available on Linux. It works on Windows, Mac, Android, iPhone and iPad, and in Chrome or Edge on Windows, Safari, or a phone's browser. Use Show in folder… to find the file and send it from there.",
    ],
    [
      'sound',
      'web',
      "Changing the sound isn't available in a browser: it needs FFmpeg, which comes with the app. It works in the Quorvel app for computers and phones.",
    ],
    [
      'screenCamera',
      'phoneWeb',
      "Recording the screen and camera together isn't available in a phone's browser: a phone's browser can't record the screen. It works in the Quorvel app on Windows, Mac, Linux and Android, and in a computer's browser.",
    ],
    [
      'screenCamera',
      'ios',
      "Recording the screen and camera together isn't available on iPhone and iPad: the camera stops while you show another app. It works on Windows, Mac, Linux and Android, and in a computer's browser. You can still record the screen on its own.",
    ],
    [
      'post',
      'android',
      "Posting to a site isn't available on Android: a phone can't drag a file into a site's upload page. It works on Windows, Mac and Linux, and in a recent Chrome or Edge on a computer. Use Share… to send the video to the site's app.",
    ],
    [
      'prompterWindow',
      'phoneWeb',
      "The prompter in its own window isn't available in a phone's browser: a phone's browser opens another tab, not a window. It works in the Quorvel app for Windows, Mac and Linux, and in a computer's browser. Use the fullscreen button to fill the screen with the prompter.",
    ],
    [
      'shareMenu',
      'web',
      "The share menu isn't available in this browser. It works in the Quorvel app on Windows, Mac, Android, iPhone and iPad, and in Chrome or Edge on Windows, Safari, or a phone's browser. Use Download to save the file and send it from there.",
    ],
    [
      'screenLive',
      'ios',
      "Going live with the screen isn't available on iPhone and iPad. It works on Windows, Mac, Linux and Android, and in a computer's browser. You can still go live with the camera.",
    ],
  ])('%s on %s', (key, here, text) => {
    expect(unavailableText(key, here)).toBe(text);
  });

  it('takes the caller’s reason over the table’s', () => {
    expect(unavailableText('combine', 'web', { why: 'this browser has no video encoder' })).toBe(
      "Making one video of the screen and camera isn't available in this browser: this browser has no video encoder. It works in the Quorvel app for computers and phones, and in a recent Chrome or Edge.",
    );
  });
});

describe('worksText, needsText, badges', () => {
  it.each<[FeatureKey, Platform, string]>([
    ['live', 'linux', 'Going live works in the Quorvel app for computers and phones, and in a recent Chrome, Edge, Firefox or Safari.'],
    ['screen', 'web', 'Screen recording works in the Quorvel app for computers and phones (macOS 15 or later on a Mac), and in a computer\'s browser.'],
    ['hidePrompter', 'web', 'Hiding the prompter from screen sharing works in the Quorvel app on Windows and Mac.'],
    ['transcribe', 'linux', 'Transcribing works in the Quorvel app for computers and phones, and in a recent browser on a computer.'],
  ])('%s seen from %s', (key, here, text) => {
    expect(worksText(key, here)).toBe(text);
  });

  it('names a need only where the feature works and needs it', () => {
    expect(needsText('screen', 'macos')).toBe("Screen recording isn't available on this Mac: it needs macOS 15 or later.");
    expect(needsText('screen', 'linux')).toBeNull();
    expect(needsText('hidePrompter', 'linux')).toBeNull();
  });

  it.each<[FeatureKey, Platform, string | null]>([
    ['sound', 'web', 'In the app'],
    ['hidePrompter', 'web', 'In the desktop app'],
    ['post', 'phoneWeb', 'In the desktop app'],
    ['combine', 'web', 'Not in this browser'],
    ['screenCamera', 'phoneWeb', 'In the app'],
    ['shareMenu', 'linux', null],
  ])('the badge of %s in %s', (key, here, badge) => {
    expect(availableBadge(key, here)).toBe(badge);
  });

  it('says why going live with the screen can’t start', () => {
    expect(screenLiveText('web')).toBe("Going live with the screen can't start on this browser: it can't stream the screen recording.");
    expect(screenLiveText('android', 'the system stopped the capture')).toBe(
      "Going live with the screen can't start on this device: the system stopped the capture.",
    );
  });
});

describe('here', () => {
  it.each([
    [{ __webhost: {}, __QUORVEL_TARGET__: 'linux' }, {}, 'linux'],
    [{}, { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', maxTouchPoints: 0 }, 'web'],
    [{}, { userAgent: 'Mozilla/5.0 (Linux; Android 14)', maxTouchPoints: 5 }, 'phoneWeb'],
  ])('%o %o is %s', (win, nav, here) => {
    vi.stubGlobal('window', win);
    vi.stubGlobal('navigator', nav);
    expect(herePlatform()).toBe(here);
  });
});
