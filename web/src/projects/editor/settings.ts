// Project presets and length limits, as the New project dialog and Project settings offer them.
import { translate, translatable } from '../../core/i18n';
import type { OutputMode, Variable } from '../types';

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

/** "variable <n>", the lowest n not taken. */
export function newVariableName(vars: readonly Variable[]): string {
  let n = vars.length + 1;
  while (vars.some((v) => v.name === translate('variable {n}', [n]))) n++;
  return translate('variable {n}', [n]);
}

/** The output modes with their names and help, as Project settings and New project offer them. */
export const outputChoices = (): [OutputMode, string, string][] => [
  ['render', translate('Rendered video'), translate('Clips and images in order, exported as a video file.')],
  ['dynamic', translate('Interactive'), translate('Questions and branches, played in the app or from a shared link.')],
  ['both', translate('Both'), translate('Interactive, plus a video file of one path through the steps (the ones marked Video).')],
];
