// The prompter settings: how a script is shown and read. One record in local storage under
// "prompter.settings", separate from the application settings, always read through
// `sanitisePrompterSettings` so a value outside its accepted set never reaches a component.

import { translatable } from '../core/i18n';

export const prompterSettingsKey = 'prompter.settings';

/** The script's font size in CSS pixels at text scale 1. */
export const baseFontPx = 44;

export interface Range {
  min: number;
  max: number;
  step?: number;
}

export const textScaleRange = { min: 0.5, max: 2.75, step: 0.05 } as const;
export const stripDimRange = { min: 0.1, max: 1, step: 0.05 } as const;
export const stripShadeRange = { min: 0.06, max: 0.3, step: 0.02 } as const;
export const linesAboveRange = { min: 0, max: 5, step: 1 } as const;
export const lineLengthRange = { min: 45, max: 75, step: 5 } as const;
export const wpmRange = { min: 60, max: 260, step: 10 } as const;
export const besideShareRange = { min: 0.25, max: 0.8 } as const;

export type PrompterFont = 'standard' | 'opendyslexic' | 'lexend';
export type ReadingStrip = 'off' | 'after' | 'others' | 'line';
export type ReadingMode = 'voice' | 'timed';

/** Font keys in the order of the Font options; labels are English source texts. */
export const prompterFonts: Readonly<Record<PrompterFont, { label: string; family: string | null }>> = Object.freeze({
  standard: { label: translatable('Standard'), family: null },
  opendyslexic: { label: 'OpenDyslexic', family: "'OpenDyslexic', var(--font-ui)" },
  lexend: { label: 'Lexend', family: "'Lexend', var(--font-ui)" },
});

export const readingStripModes: readonly { value: ReadingStrip; label: string }[] = [
  { value: 'off', label: translatable('Off') },
  { value: 'after', label: translatable('Shade after the current line') },
  { value: 'others', label: translatable('Shade the other lines') },
  { value: 'line', label: translatable('Shade behind the current line') },
];

export interface PrompterSettings {
  scriptPath: string | null;
  textScale: number;
  font: PrompterFont;
  mirror: boolean;
  followRecording: boolean;
  mode: ReadingMode;
  wpm: number;
  readingStrip: ReadingStrip;
  stripDim: number;
  stripShade: number;
  linesAbove: number;
  lineLength: number | null;
  besideShare: number;
  clickerKeys: boolean;
  fullscreenCamera: boolean;
}

export const defaultPrompterSettings: Readonly<PrompterSettings> = Object.freeze({
  scriptPath: null,
  textScale: 1,
  font: 'standard',
  mirror: false,
  followRecording: true,
  mode: 'voice',
  wpm: 140,
  readingStrip: 'off',
  stripDim: 0.5,
  stripShade: 0.16,
  linesAbove: 1,
  lineLength: 60,
  besideShare: 0.55,
  clickerKeys: true,
  fullscreenCamera: true,
});

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, r: Range) => Math.min(r.max, Math.max(r.min, v));
const roundHalfUp = (v: number) => Math.floor(v + 0.5);

function number(v: unknown, r: Range, fallback: number): number {
  return isFiniteNumber(v) ? clamp(v, r) : fallback;
}

function flag(v: unknown, fallback: boolean): boolean {
  return typeof v === 'boolean' ? v : fallback;
}

/** Any value in, a complete record out; each key is judged on its own. */
export function sanitisePrompterSettings(value: unknown): PrompterSettings {
  const d = defaultPrompterSettings;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...d };
  const s = value as Record<string, unknown>;
  const own = (k: string) => (Object.prototype.hasOwnProperty.call(s, k) ? s[k] : undefined);

  let scale: unknown = own('textScale');
  if ((scale === null || scale === undefined) && isFiniteNumber(own('fontSize'))) scale = (own('fontSize') as number) / baseFontPx;
  const font = own('font');
  const strip = own('readingStrip');
  const lineLength = own('lineLength');
  return {
    scriptPath: typeof own('scriptPath') === 'string' ? (own('scriptPath') as string) : null,
    textScale: number(scale, textScaleRange, d.textScale),
    font: typeof font === 'string' && Object.prototype.hasOwnProperty.call(prompterFonts, font) ? (font as PrompterFont) : 'standard',
    mirror: flag(own('mirror'), d.mirror),
    followRecording: flag(own('followRecording'), d.followRecording),
    mode: own('mode') === 'timed' ? 'timed' : 'voice',
    wpm: number(own('wpm'), wpmRange, d.wpm),
    readingStrip:
      strip === true ? 'after' : readingStripModes.some((m) => m.value === strip) ? (strip as ReadingStrip) : 'off',
    stripDim: number(own('stripDim'), stripDimRange, d.stripDim),
    stripShade: number(own('stripShade'), stripShadeRange, d.stripShade),
    linesAbove: roundHalfUp(number(own('linesAbove'), linesAboveRange, d.linesAbove)),
    lineLength: lineLength === null ? null : roundHalfUp(number(lineLength, lineLengthRange, 60)),
    besideShare: number(own('besideShare'), besideShareRange, d.besideShare),
    clickerKeys: flag(own('clickerKeys'), d.clickerKeys),
    fullscreenCamera: flag(own('fullscreenCamera'), d.fullscreenCamera),
  };
}

function storage(): Storage | undefined {
  return typeof localStorage === 'undefined' ? undefined : localStorage;
}

export function loadPrompterSettings(): PrompterSettings {
  try {
    const text = storage()?.getItem(prompterSettingsKey) ?? null;
    return sanitisePrompterSettings(text === null ? null : JSON.parse(text));
  } catch {
    return { ...defaultPrompterSettings };
  }
}

/** Stores the record with its keys in table order; a storage failure is ignored. */
export function savePrompterSettings(settings: PrompterSettings): void {
  const ordered: Record<string, unknown> = {};
  for (const key of Object.keys(defaultPrompterSettings)) ordered[key] = settings[key as keyof PrompterSettings];
  try {
    storage()?.setItem(prompterSettingsKey, JSON.stringify(ordered));
  } catch {
    // Storage full or denied: the record holds in memory.
  }
}
