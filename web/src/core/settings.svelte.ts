// The user's preferences, shared by every area: one reactive object kept in local storage
// under "app.settings", checked key by key whenever it is read or changed.
import { translatable } from './i18n';
import { invoke } from '../host';
import { isDesktopApp } from '../shell/platform';
import { settingsKey } from './settingsKey';

export { settingsKey };

export const countdownChoices = [0, 3, 5, 10] as const;
export const recordSources = ['camera', 'screen', 'both', 'audio'] as const;
export const recordLayouts = ['side', 'above'] as const;
export const cameraResolutions = ['480p', '720p', '1080p', 'source'] as const;
export const videoMbpsChoices = [2.5, 5, 8, 12, 20] as const;
export const audioKbpsChoices = [64, 96, 128, 192] as const;
export const trashDaysChoices = [7, 30, 90] as const;
export const cameraCorners = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
export const takeKeeps = ['combined', 'separate'] as const;
export const takeLayouts = [
  'corner-br',
  'corner-bl',
  'corner-tr',
  'corner-tl',
  'beside-br',
  'beside-bl',
  'side-right',
  'side-left',
  'stack-above',
  'stack-below',
] as const;
export const takeCameraSizes = ['small', 'medium', 'large'] as const;
export const followLeadChoices = [0, 1, 2, 3] as const;
export const followHeadStartChoices = [0, 200, 350, 500, 700, 900, 1200, 1500] as const;
export const followCoastChoices = [500, 1000, 1500, 2000] as const;
export const followSettleChoices = [2000, 3000, 5000, 10000, 0] as const;
export const followNextLineChoices = [1, 0.9, 0.75, 0.5] as const;
export const crashReportChoices = ['ask', 'always', 'never'] as const;
export const cutCaptionChoices = ['shift', 'delete'] as const;
export const textSizes = [1, 1.15, 1.3, 1.5, 1.75, 2] as const;

/** The voice follower's own timing defaults; the pacer and this store agree on them. */
export const pacerDefaults = { lead: 1, headStartMs: 700, coastMs: 1000, settleMs: 3000 } as const;

type Of<T extends readonly unknown[]> = T[number];

export interface AppSettings {
  prompterWindow: boolean;
  prompterOnTop: boolean;
  prompterDisplay: string;
  prompterHidden: boolean;
  countdownSeconds: Of<typeof countdownChoices>;
  speechEngine: string | null;
  cameraDevice: string;
  microphoneDevice: string;
  recordSource: Of<typeof recordSources>;
  recordWithScript: boolean;
  recordLayout: Of<typeof recordLayouts>;
  cameraResolution: Of<typeof cameraResolutions>;
  cameraFps: number;
  videoMbps: Of<typeof videoMbpsChoices>;
  audioKbps: Of<typeof audioKbpsChoices>;
  voiceoverSound: boolean;
  trashDays: Of<typeof trashDaysChoices>;
  showCamera: boolean;
  cameraBubble: boolean;
  cameraCorner: Of<typeof cameraCorners>;
  takeKeep: Of<typeof takeKeeps>;
  takeLayout: Of<typeof takeLayouts>;
  takeCameraSize: Of<typeof takeCameraSizes>;
  syncNew: boolean;
  deviceName: string;
  followLead: Of<typeof followLeadChoices>;
  followHeadStartMs: Of<typeof followHeadStartChoices>;
  followCoastMs: Of<typeof followCoastChoices>;
  followSettleMs: Of<typeof followSettleChoices>;
  followNextLineAt: Of<typeof followNextLineChoices>;
  crashReports: Of<typeof crashReportChoices>;
  cutCaptions: Of<typeof cutCaptionChoices>;
  textSize: Of<typeof textSizes>;
  language: string;
}

export type SettingsKey = keyof AppSettings;

type Rule = 'bool' | 'text' | 'textOrNull' | 'language' | 'deviceName' | 'fps' | readonly unknown[];

// Table order is the stored order.
const rules: [SettingsKey, unknown, Rule][] = [
  ['prompterWindow', false, 'bool'],
  ['prompterOnTop', true, 'bool'],
  ['prompterDisplay', '', 'text'],
  ['prompterHidden', true, 'bool'],
  ['countdownSeconds', 5, countdownChoices],
  ['speechEngine', null, 'textOrNull'],
  ['cameraDevice', '', 'text'],
  ['microphoneDevice', '', 'text'],
  ['recordSource', 'camera', recordSources],
  ['recordWithScript', false, 'bool'],
  ['recordLayout', 'side', recordLayouts],
  ['cameraResolution', '1080p', cameraResolutions],
  ['cameraFps', 30, 'fps'],
  ['videoMbps', 8, videoMbpsChoices],
  ['audioKbps', 128, audioKbpsChoices],
  ['voiceoverSound', false, 'bool'],
  ['trashDays', 30, trashDaysChoices],
  ['showCamera', false, 'bool'],
  ['cameraBubble', false, 'bool'],
  ['cameraCorner', 'bottom-right', cameraCorners],
  ['takeKeep', 'combined', takeKeeps],
  ['takeLayout', 'corner-br', takeLayouts],
  ['takeCameraSize', 'medium', takeCameraSizes],
  ['syncNew', true, 'bool'],
  ['deviceName', '', 'deviceName'],
  ['followLead', pacerDefaults.lead, followLeadChoices],
  ['followHeadStartMs', pacerDefaults.headStartMs, followHeadStartChoices],
  ['followCoastMs', pacerDefaults.coastMs, followCoastChoices],
  ['followSettleMs', pacerDefaults.settleMs, followSettleChoices],
  ['followNextLineAt', 0.75, followNextLineChoices],
  ['crashReports', 'ask', crashReportChoices],
  ['cutCaptions', 'shift', cutCaptionChoices],
  ['textSize', 1, textSizes],
  ['language', 'auto', 'language'],
];

export const settingsKeys: readonly SettingsKey[] = rules.map(([k]) => k);

export const defaultSettings: Readonly<AppSettings> = Object.freeze(
  Object.fromEntries(rules.map(([k, d]) => [k, d])) as unknown as AppSettings,
);

export const followDefaults = Object.freeze({
  followLead: defaultSettings.followLead,
  followHeadStartMs: defaultSettings.followHeadStartMs,
  followCoastMs: defaultSettings.followCoastMs,
  followSettleMs: defaultSettings.followSettleMs,
  followNextLineAt: defaultSettings.followNextLineAt,
});

/** English labels of `recordSource`; show them through `translate`. */
export const recordSourceLabels: Readonly<Record<Of<typeof recordSources>, string>> = {
  camera: translatable('Camera'),
  screen: translatable('Screen'),
  both: translatable('Camera + screen'),
  audio: translatable('Microphone only'),
};

export const deviceNameLimit = 40;

/** First `limit` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair. */
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

function apply(rule: Rule, value: unknown, fallback: unknown): unknown {
  switch (rule) {
    case 'bool':
      return typeof value === 'boolean' ? value : fallback;
    case 'text':
      return typeof value === 'string' ? value : '';
    case 'textOrNull':
      return typeof value === 'string' && value !== '' ? value : null;
    case 'language':
      return typeof value === 'string' && value !== '' ? value : 'auto';
    case 'deviceName':
      return typeof value === 'string' ? cutUnits(value.trim(), deviceNameLimit) : '';
    case 'fps':
      return typeof value === 'number' && value >= 1 && value <= 60 ? Math.round(value) : fallback;
    default:
      return rule.includes(value) ? value : fallback;
  }
}

/** Any value in, a complete valid settings record out. */
export function sanitizeSettings(value: unknown): AppSettings {
  const from = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [key, fallback, rule] of rules) {
    const own = Object.prototype.hasOwnProperty.call(from, key) ? from[key] : undefined;
    out[key] = apply(rule, own, fallback);
  }
  return out as unknown as AppSettings;
}

/** What the page should hold from storage now: defaults when absent, unreadable or not JSON. */
export function loadStoredSettings(storage: Pick<Storage, 'getItem'> | undefined = localStorageOrUndefined()): AppSettings {
  try {
    const text = storage?.getItem(settingsKey) ?? null;
    return sanitizeSettings(text === null ? null : JSON.parse(text));
  } catch {
    return { ...defaultSettings };
  }
}

function localStorageOrUndefined(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The page's settings. Read fields directly; change them only through `setSettings`. */
export const appSettings: AppSettings = $state(loadStoredSettings());

function replaceAll(next: AppSettings): void {
  Object.assign(appSettings, next);
}

/** Changes any number of keys at once; a value that breaks its key's rule sets the default. */
export function setSettings(patch: Partial<Record<SettingsKey, unknown>>): void {
  const next = sanitizeSettings({ ...$state.snapshot(appSettings), ...patch });
  replaceAll(next);
  try {
    localStorageOrUndefined()?.setItem(settingsKey, JSON.stringify(next));
  } catch {
    // Quota or blocked storage: the change holds for this page only.
  }
}

/** Takes the stored object over again; used when another window wrote it. */
export function reloadSettings(): void {
  replaceAll(loadStoredSettings());
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key === settingsKey) reloadSettings();
  });
}

/** 1 inside the desktop application (its webview zooms); elsewhere the text size. */
export function layoutScale(): number {
  return isDesktopApp() ? 1 : appSettings.textSize;
}

/** True when `width` counts as narrower than `limit` at the current text size. */
export function isNarrower(width: number, limit: number): boolean {
  return width / layoutScale() < limit;
}

/** Starts applying `textSize` to this page and keeps following it. Returns the stop function. */
export function applyTextSize(): () => void {
  return $effect.root(() => {
    $effect(() => {
      const size = appSettings.textSize;
      if (isDesktopApp()) {
        invoke('plugin:webview|set_webview_zoom', { value: size }).catch((err: unknown) => {
          console.warn('Text size: no zoom', err);
        });
      } else if (typeof document !== 'undefined') {
        document.documentElement.style.fontSize = size === 1 ? '' : `${Math.round(size * 100)}%`;
      }
    });
  });
}

// Names other areas use for the same things.
export const updateAppSettings = setSettings;
export const isCompact = isNarrower;
