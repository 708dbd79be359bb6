// The choices of a project's export settings.
import { translate } from '../../core/i18n';
import type { LibraryEntry } from '../../library/types';
import { even } from '../projectFile';
import type { Bake } from '../types';
import { nameMatches } from '../../media/takes/takes';

export const SIZES: readonly number[] = [2160, 1440, 1080, 720, 480];
export const FRAME_RATES: readonly number[] = [24, 25, 30, 50, 60];

/** The frame size whose short side is `p`, in the project's shape. */
export function bakeSize(frame: { width: number; height: number }, p: number): { width: number; height: number } {
  const r = frame.width / frame.height;
  return r >= 1 ? { width: even(p * r), height: even(p) } : { width: even(p), height: even(p / r) };
}

/** What the video does with the project's questions, in a line. */
export function questionsSummary(interactions: Bake['interactions']): string {
  if (interactions.mode !== 'card') return translate('Left out of the video');
  const q = formatSeconds(interactions.card.question);
  const a = interactions.card.answer;
  return a ? translate('The question shows on a card for {q}, then the answer for {a}', [q, formatSeconds(a)]) : translate('The question shows on a card for {q}', [q]);
}

const formatSeconds = (us: number) => translate('{n} s', [Math.round(us / 100_000) / 10]);

/** The earlier exports of a file name ("<name>.mp4", "<name> (2).webm" …), newest first. */
export function earlierExports(entries: readonly LibraryEntry[], name: string): LibraryEntry[] {
  return entries.filter((e) => e.kind === 'file' && /\.(?:mp4|webm)$/.test(e.name) && nameMatches(name, e.name)).sort((a, b) => (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0));
}
