// The settings dialog's choices and the texts that follow the settings.
import { detectLanguage, formatLocale, languages, translate } from '../i18n';
import {
  audioKbpsChoices,
  cameraResolutions,
  countdownChoices,
  followCoastChoices,
  followHeadStartChoices,
  followLeadChoices,
  followNextLineChoices,
  followSettleChoices,
  textSizes,
  trashDaysChoices,
  videoMbpsChoices,
  type AppSettings,
} from '../settings.svelte';

export interface Choice<T> {
  value: T;
  label: string;
  disabled?: boolean;
}

const number = (n: number) => new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 3 }).format(n);

const list = <T>(values: readonly T[], label: (v: T) => string): Choice<T>[] => values.map((value) => ({ value, label: label(value) }));

export function languageChoices(preferred?: readonly string[]): Choice<string>[] {
  const auto = languages.find((l) => l.id === detectLanguage(preferred))?.name ?? 'English';
  return [
    { value: 'auto', label: translate('Automatic ({name})', [auto]) },
    ...languages.map((l) => ({ value: l.id as string, label: l.name })),
  ];
}

export const textSizeChoices = () =>
  list(textSizes, (s) => (s === 1 ? translate('Standard (100%)') : `${Math.round(s * 100)}%`));

export const textSizeHelp = (desktop: boolean) =>
  desktop
    ? translate(
        'Makes text, icons and buttons bigger. Screens rearrange to fit, as they would in a smaller window. Ctrl or ⌘ with + and − also zoom, until you close Quorvel.',
      )
    : translate('Makes text, icons and buttons bigger. Screens rearrange to fit.');

export const trashChoices = () => list(trashDaysChoices, (d) => translate('{n} days', [d]));

export const crashChoices = (): Choice<AppSettings['crashReports']>[] => [
  { value: 'ask', label: translate('Ask before sending a report') },
  { value: 'always', label: translate('Send a report without asking') },
  { value: 'never', label: translate("Don't keep or send reports") },
];

export const resolutionChoices = () =>
  list(cameraResolutions, (r) => (r === 'source' ? translate('Camera default') : r));
export const fpsChoices = () => list([24, 25, 30, 60] as const, (n) => translate('{n} fps', [n]));
export const videoMbpsList = () => list(videoMbpsChoices, (n) => translate('{n} Mb/s', [number(n)]));
export const audioKbpsList = () => list(audioKbpsChoices, (n) => translate('{n} kb/s', [n]));
export const countdownList = () =>
  list(countdownChoices, (n) => (n === 0 ? translate('Off') : translate('{n} seconds', [n])));

export const cutCaptionChoices = (): Choice<AppSettings['cutCaptions']>[] => [
  { value: 'shift', label: translate('Cut and shift captions') },
  { value: 'delete', label: translate('Delete captions') },
];

export function cutCaptionsHelp(value: AppSettings['cutCaptions']): string {
  return value === 'shift'
    ? translate(
        "When you save a cut, captions in the part you cut are removed and the rest move to stay in sync. If a cut takes only part of a caption, the words still said are kept, using the transcript's timings. The transcript is updated the same way, and both follow speed changes too.",
      )
    : translate(
        'Saving a cut or a speed change deletes the video\'s captions and transcript, since their timing would no longer match. You can make them again from the edited video.',
      );
}

/** Milliseconds as seconds: 350 → "0.35 s" ("0,35 s" in French). */
export const seconds = (ms: number) => `${number(ms / 1000)} s`;

export const followLeadList = () =>
  list(followLeadChoices, (n) =>
    n === 0 ? translate('Not at all') : n === 1 ? translate('Up to {n} word', [n]) : translate('Up to {n} words', [n]),
  );
export const headStartList = () => list(followHeadStartChoices, seconds);
export const coastList = () => list(followCoastChoices, seconds);
export const settleList = () => list(followSettleChoices, (ms) => (ms === 0 ? translate('Never') : seconds(ms)));
export const nextLineList = () =>
  list(followNextLineChoices, (v) =>
    v === 1
      ? translate('As you start it')
      : v === 0.9
        ? translate('Near the end of a line')
        : v === 0.75
          ? translate('Three-quarters along a line')
          : translate('Halfway along a line'),
  );

export interface EngineInfo {
  id: string;
  name: string;
  defaultMicOnly: boolean;
}

/** The Engine select's help. */
export function engineHelp(shown: EngineInfo | undefined, inBrowser: boolean, inPageHelp: string): string {
  if (inBrowser) return inPageHelp;
  if (shown?.defaultMicOnly) {
    return translate(
      'Used by voice follow and dictation. Windows speech recognition only uses the default microphone (Windows Settings › System › Sound › Input). Whisper can use any microphone.',
    );
  }
  return translate('Used by voice follow and dictation.');
}

export interface SyncView {
  /** Sync can run. */
  on: boolean;
  sharingOff: boolean;
  clouds: number;
  error: string | null;
}

export function syncNewHelp(s: SyncView): string {
  if (s.sharingOff) return translate('Your organization has turned off sharing from Quorvel.');
  if (s.on && s.clouds > 1) {
    return translate(
      'New recordings start with Sync to the cloud on. Since you have more than one cloud, new scripts and projects stay on this device until you choose Sync now and pick a cloud.',
    );
  }
  if (s.on) {
    return translate(
      'New recordings, scripts and projects go to the cloud and your other devices. Files that were already here sync when you choose Sync now.',
    );
  }
  return translate('With an account and storage, your library can be on all your devices.');
}

/** The sync error line while sync is on; null otherwise. */
export function syncErrorLine(s: SyncView): string | null {
  if (!s.on || !s.error) return null;
  return translate("Sync couldn't finish ({error}). Quorvel will try again in a few minutes.", [s.error.replace(/\.$/, '')]);
}

/** The follow keys hold their defaults. */
export function followAtDefaults(settings: AppSettings, defaults: Partial<AppSettings>): boolean {
  return (Object.keys(defaults) as (keyof AppSettings)[]).every((k) => settings[k] === defaults[k]);
}
