// The drawing tools' settings, kept in local storage "draw-settings": whatever is stored is
// merged over the defaults key by key (objects field by field), so a damaged or older entry
// never loses the rest.
export const DRAW_SETTINGS_KEY = 'draw-settings';

type Follow = 'fixed' | 'pen' | 'stroke';
type Pressure = 'size' | 'opacity' | 'both' | 'none';
export interface PaintTool { size: number; hardness: number; opacity: number; angle: number; roundness: number; follow: Follow; pressure: Pressure }
export interface RetouchTool { size: number; hardness: number; strength: number; pressure: boolean }
export interface DrawSettings {
  brush: PaintTool;
  eraser: PaintTool;
  smudge: RetouchTool;
  blur: RetouchTool;
  dodge: RetouchTool;
  burn: RetouchTool;
  fill: { tolerance: number; opacity: number; allLayers: boolean };
  color: string;
  recent: string[];
}

const paint = (size: number, hardness: number): PaintTool => ({ size, hardness, opacity: 1, angle: 0, roundness: 1, follow: 'fixed', pressure: 'size' });
const retouch = (strength: number): RetouchTool => ({ size: 60, hardness: 0.2, strength, pressure: true });

export const defaultDrawSettings = (): DrawSettings => ({
  brush: paint(12, 0.9),
  eraser: paint(40, 0.8),
  smudge: retouch(0.6),
  blur: retouch(0.5),
  dodge: retouch(0.35),
  burn: retouch(0.35),
  fill: { tolerance: 12, opacity: 1, allLayers: false },
  color: '#e5484d',
  recent: ['#000000', '#ffffff', '#e5484d', '#f5d90a', '#30a46c', '#0090ff', '#8e4ec6'],
});

const MAX_RECENT = 12;
const isColour = (c: unknown): c is string => typeof c === 'string' && /^#[0-9a-f]{6}$/i.test(c);

/** Stored values of the same type as the default replace it; anything else keeps the default. */
function mergeOver<T extends object>(base: T, stored: unknown): T {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return base;
  const out = { ...base } as Record<string, unknown>;
  for (const [key, value] of Object.entries(base)) {
    const s = (stored as Record<string, unknown>)[key];
    if (s === undefined) continue;
    if (value && typeof value === 'object' && !Array.isArray(value)) out[key] = mergeOver(value, s);
    else if (typeof s === typeof value && !Array.isArray(value) && (typeof s !== 'number' || Number.isFinite(s))) out[key] = s;
  }
  return out as T;
}

export function parseDrawSettings(text: string | null): DrawSettings {
  const base = defaultDrawSettings();
  let stored: unknown = null;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return base;
  }
  const merged = mergeOver(base, stored);
  const recent = (stored as { recent?: unknown } | null)?.recent;
  if (Array.isArray(recent)) merged.recent = recent.filter(isColour).slice(0, MAX_RECENT);
  if (!isColour(merged.color)) merged.color = base.color;
  return merged;
}

/** The recent colours with `colour` at their head, at most 12. */
export const withRecent = (recent: readonly string[], colour: string): string[] =>
  [colour, ...recent.filter((c) => c.toLowerCase() !== colour.toLowerCase())].slice(0, MAX_RECENT);

export const loadDrawSettings = (storage: Storage = localStorage): DrawSettings => parseDrawSettings(storage.getItem(DRAW_SETTINGS_KEY));
export const storeDrawSettings = (s: DrawSettings, storage: Storage = localStorage): void => storage.setItem(DRAW_SETTINGS_KEY, JSON.stringify(s));
