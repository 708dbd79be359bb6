// Where each feature works, and the sentences that say so when a feature is missing here. The
// page decides whether a feature is usable by trying it; this table only words the texts about
// other platforms.
import { currentLanguage, formatLocale, translate } from '../core/i18n';
import { appTarget, isMobileBrowser, type AppTarget } from '../shell/platform';

export type Platform = AppTarget | 'web' | 'phoneWeb';

const COMPUTERS: readonly Platform[] = ['windows', 'macos', 'linux'];
const PHONES: readonly Platform[] = ['android', 'ios'];
const APPS: readonly Platform[] = [...COMPUTERS, ...PHONES];
const BROWSERS: readonly Platform[] = ['web', 'phoneWeb'];
const ALL: readonly Platform[] = [...APPS, ...BROWSERS];

type PerPlatform = Partial<Record<Platform, string>>;

export interface Feature {
  what: string;
  on: readonly Platform[];
  /** Why it doesn't work on a platform. */
  why?: PerPlatform;
  /** Which browsers it needs, where it works in browsers. */
  browsers?: string;
  /** What a platform it works on needs. */
  needs?: PerPlatform;
  /** What to do instead on a platform where it doesn't work. */
  instead?: PerPlatform;
  /** A longer line naming the feature in lists of what the app adds. */
  adds?: string;
}

const each = (platforms: readonly Platform[], text: string): PerPlatform =>
  Object.fromEntries(platforms.map((p) => [p, text]));

const NEEDS_FFMPEG = 'it needs FFmpeg, which comes with the app';
const CHROME_OR_EDGE = 'a recent Chrome or Edge';
const NO_SCREEN_IN_PHONE_BROWSER = "a phone's browser can't record the screen";

export const FEATURES = {
  live: { what: 'Going live', on: ALL, browsers: 'a recent Chrome, Edge, Firefox or Safari' },
  liveDirect: {
    what: 'Streaming straight to YouTube',
    on: APPS,
    why: each(BROWSERS, "a browser can't send a stream straight to a platform"),
  },
  liveVideo: { what: 'Going live with a finished video', on: APPS, why: each(BROWSERS, NEEDS_FFMPEG) },
  screenLive: {
    what: 'Going live with the screen',
    on: ['macos', 'windows', 'linux', 'android', 'web'],
    why: { phoneWeb: NO_SCREEN_IN_PHONE_BROWSER },
    instead: each(['ios', 'phoneWeb'], 'You can still go live with the camera.'),
  },
  screen: { what: 'Screen recording', on: [...APPS, 'web'], needs: { macos: 'macOS 15 or later' } },
  screenCamera: {
    what: 'Recording the screen and camera together',
    on: ['windows', 'macos', 'linux', 'android', 'web'],
    why: { ios: 'the camera stops while you show another app', phoneWeb: NO_SCREEN_IN_PHONE_BROWSER },
    instead: { ios: 'You can still record the screen on its own.' },
  },
  transcribe: {
    what: 'Transcribing',
    on: [...APPS, 'web'],
    browsers: 'a recent browser',
    why: { phoneWeb: "it needs more memory than a phone's browser allows" },
  },
  sound: {
    what: 'Changing the sound',
    on: APPS,
    why: each(BROWSERS, NEEDS_FFMPEG),
    adds: "Changing a recording's loudness, noise, voice, speed and pitch",
  },
  picture: {
    what: 'Cropping and turning a video',
    on: APPS,
    why: each(BROWSERS, NEEDS_FFMPEG),
    adds: 'Cropping and turning a video, and adjusting its colors',
  },
  quality: {
    what: "Lowering a video's quality",
    on: APPS,
    why: each(BROWSERS, NEEDS_FFMPEG),
    adds: "Lowering a video's quality to make the file smaller",
  },
  fillers: {
    what: 'Listening for filler words',
    on: APPS,
    why: each(BROWSERS, 'Whisper here leaves them out'),
    adds: 'Finding the filler words a transcript leaves out',
  },
  combine: { what: 'Making one video of the screen and camera', on: ALL, browsers: CHROME_OR_EDGE },
  render: { what: 'Exporting a video', on: ALL, browsers: CHROME_OR_EDGE, adds: 'Exporting your projects as videos' },
  shareProject: { what: 'Sharing a project by link', on: ALL, browsers: CHROME_OR_EDGE },
  post: {
    what: 'Posting to a site',
    on: ['windows', 'macos', 'linux', 'web'],
    browsers: CHROME_OR_EDGE,
    why: each(PHONES, "a phone can't drag a file into a site's upload page"),
    instead: each(PHONES, "Use Share… to send the video to the site's app."),
  },
  prompterWindow: {
    what: 'The prompter in its own window',
    on: ['windows', 'macos', 'linux', 'web'],
    why: { phoneWeb: "a phone's browser opens another tab, not a window" },
    instead: {
      phoneWeb: 'Use the fullscreen button to fill the screen with the prompter.',
      ...each(PHONES, 'The prompter fills the screen.'),
    },
    adds: 'The prompter in a window of its own, for a second screen',
  },
  hidePrompter: {
    what: 'Hiding the prompter from screen sharing',
    on: ['macos', 'windows'],
    why: { linux: 'Linux has no way to hide a window from screen sharing' },
  },
  shareMenu: {
    what: 'The share menu',
    on: ['macos', 'windows', 'android', 'ios', 'web', 'phoneWeb'],
    browsers: "Chrome or Edge on Windows, Safari, or a phone's browser",
    instead: {
      linux: 'Use Show in folder… to find the file and send it from there.',
      ...each(BROWSERS, 'Use Download to save the file and send it from there.'),
    },
  },
} satisfies Record<string, Feature>;

export type FeatureKey = keyof typeof FEATURES;

const feature = (key: FeatureKey): Feature => FEATURES[key];

/** The platform this page runs on: the host's target, else the kind of browser. */
export function herePlatform(): Platform {
  return appTarget() ?? (isMobileBrowser() ? 'phoneWeb' : 'web');
}

const inBrowser = (p: Platform) => BROWSERS.includes(p);

const NAMES: Record<AppTarget, readonly string[]> = {
  windows: ['Windows'],
  macos: ['Mac'],
  linux: ['Linux'],
  android: ['Android'],
  ios: ['iPhone', 'iPad'],
};

const PHRASES: Record<AppTarget, string> = {
  windows: 'a Windows computer',
  macos: 'a Mac',
  linux: 'a Linux computer',
  android: 'Android',
  ios: 'an iPhone or iPad',
};

const DEVICES: Record<AppTarget, string> = {
  windows: 'computer',
  linux: 'computer',
  macos: 'Mac',
  android: 'phone',
  ios: 'iPhone or iPad',
};

/** "a, b and c" — in other languages as their own lists are written. */
export function listOf(items: readonly string[]): string {
  if (currentLanguage !== 'en') return new Intl.ListFormat(formatLocale(), { type: 'conjunction' }).format(items);
  return items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;
}

const names = (platforms: readonly Platform[]) => listOf(platforms.flatMap((p) => NAMES[p as AppTarget] ?? []));

/** The phrases of where a feature works, as seen from `here`. */
function placePhrases(f: Feature, here: Platform): string[] {
  const phrases: string[] = [];
  const browser = inBrowser(here);
  const apps = APPS.filter((p) => f.on.includes(p));
  let first: string | null = null;
  if (apps.length === APPS.length) first = translate('in the Quorvel app for computers and phones');
  else if (apps.length === COMPUTERS.length && COMPUTERS.every((p) => apps.includes(p))) {
    first = translate(browser ? 'in the Quorvel app for Windows, Mac and Linux' : 'on Windows, Mac and Linux');
  } else if (apps.length > 0) {
    first = translate(browser ? 'in the Quorvel app on {list}' : 'on {list}', [names(apps)]);
  }
  const needs = apps
    .filter((p) => f.needs?.[p])
    .map((p) => translate('{need} on {platform}', [translate(f.needs![p]!), translate(PHRASES[p as AppTarget])]));
  if (first !== null) phrases.push(needs.length > 0 ? `${first} (${listOf(needs)})` : first);

  const kinds = BROWSERS.filter((p) => f.on.includes(p));
  if (kinds.length === 2) phrases.push(translate('in {browsers}', [translate(f.browsers ?? 'a browser')]));
  else if (kinds.length === 1) {
    phrases.push(
      f.browsers ? translate('in {browsers} on a computer', [translate(f.browsers)]) : translate("in a computer's browser"),
    );
  }
  return phrases;
}

function places(f: Feature, here: Platform): string {
  return placePhrases(f, here).reduce((all, p) => (all === '' ? p : translate('{first}, and {second}', [all, p])), '');
}

function where(f: Feature, here: Platform): string {
  if (!inBrowser(here)) return translate('on {platform}', [names([here])]);
  if (f.on.includes(here)) return translate('in this browser');
  return translate(here === 'phoneWeb' ? "in a phone's browser" : 'in a browser');
}

/** "<what> isn't available <where>: <why>." with where it works and what to do instead. */
export function unavailableText(key: FeatureKey, here: Platform = herePlatform(), options: { why?: string } = {}): string {
  const f = feature(key);
  const what = translate(f.what);
  const why = options.why ?? (f.why?.[here] !== undefined ? translate(f.why[here]!) : undefined);
  const parts = [
    why
      ? translate("{what} isn't available {where}: {why}.", [what, where(f, here), why])
      : translate("{what} isn't available {where}.", [what, where(f, here)]),
  ];
  const at = places(f, here);
  if (at !== '') parts.push(translate('It works {places}.', [at]));
  if (f.instead?.[here]) parts.push(translate(f.instead[here]!));
  return parts.join(' ');
}

/** "<what> works <places>.", or nothing when it works nowhere. */
export function worksText(key: FeatureKey, here: Platform = herePlatform()): string {
  const f = feature(key);
  const at = places(f, here);
  return at === '' ? '' : translate('{what} works {places}.', [translate(f.what), at]);
}

/** What works here only with more than this device has; null otherwise. */
export function needsText(key: FeatureKey, here: Platform = herePlatform()): string | null {
  const f = feature(key);
  const need = f.needs?.[here];
  if (!f.on.includes(here) || !need || inBrowser(here)) return null;
  return translate("{what} isn't available on this {device}: it needs {need}.", [
    translate(f.what),
    translate(DEVICES[here as AppTarget]),
    translate(need),
  ]);
}

export const GET_APP = 'Get the app';
export const GET_DESKTOP_APP = 'Get the desktop app';

/** In a browser, the badge on a feature that is missing here; null in the app. */
export function availableBadge(key: FeatureKey, here: Platform = herePlatform()): string | null {
  if (!inBrowser(here)) return null;
  const f = feature(key);
  if (!f.on.includes(here)) {
    if (PHONES.some((p) => f.on.includes(p))) return translate('In the app');
    if (COMPUTERS.some((p) => f.on.includes(p))) return translate('In the desktop app');
  }
  return translate('Not {where}', [where(f, here)]);
}

/** Why going live with the screen can't start here. */
export function screenLiveText(here: Platform = herePlatform(), reason?: string): string {
  return translate("Going live with the screen can't start on this {device}: {reason}.", [
    translate(inBrowser(here) ? 'browser' : 'device'),
    reason ?? translate("it can't stream the screen recording"),
  ]);
}
