// Project presets and length limits, as the New project dialog and Project settings offer them.
import { translate, translatable } from '../../core/i18n';
import type { ShapeId } from '../projectFile';
import type { Variable } from '../types';

export interface Limit {
  seconds: number;
  name: string;
}

export const LIMITS: readonly Limit[] = [
  { seconds: 60, name: translatable('a one-minute video') },
  { seconds: 180, name: translatable('YouTube Shorts and Instagram Reels') },
  { seconds: 600, name: translatable('TikTok') },
];

/** "<n> seconds", "1 minute" or "<n> minutes". */
export function limitLength(seconds: number): string {
  if (seconds % 60 !== 0) return translate('{n} seconds', [seconds]);
  return seconds === 60 ? translate('1 minute') : translate('{n} minutes', [seconds / 60]);
}

export const limitLabel = (l: Limit): string => translate('{length} ({site})', [limitLength(l.seconds), translate(l.name)]);

export interface Preset {
  id: string;
  label: string;
  shape: ShapeId | null;
  limit: Limit | null;
  help: string;
}

export const PRESETS: readonly Preset[] = [
  { id: 'youtube', label: translatable('YouTube video'), shape: 'wide', limit: null, help: translatable('Wide (16:9), any length. Also good for websites, classes and TVs.') },
  { id: 'shorts', label: translatable('YouTube Shorts'), shape: 'tall', limit: { seconds: 180, name: translatable('YouTube Shorts') }, help: translatable('Tall (9:16), up to 3 minutes.') },
  { id: 'reels', label: translatable('Instagram Reels'), shape: 'tall', limit: { seconds: 180, name: translatable('Instagram Reels') }, help: translatable('Tall (9:16), up to 3 minutes.') },
  { id: 'tiktok', label: translatable('TikTok'), shape: 'tall', limit: { seconds: 600, name: translatable('TikTok') }, help: translatable('Tall (9:16), up to 10 minutes.') },
  { id: 'post', label: translatable('Feed post'), shape: 'portrait', limit: null, help: translatable('Portrait (4:5), the largest size Instagram and Facebook feeds show.') },
  { id: 'square', label: translatable('Square'), shape: 'square', limit: null, help: translatable('Square (1:1). Works in any feed.') },
  { id: 'custom', label: translatable('Custom'), shape: null, limit: null, help: translatable('Pick the shape yourself.') },
];

/** "variable <n>", the lowest n not taken. */
export function newVariableName(vars: readonly Variable[]): string {
  let n = vars.length + 1;
  while (vars.some((v) => v.name === translate('variable {n}', [n]))) n++;
  return translate('variable {n}', [n]);
}
