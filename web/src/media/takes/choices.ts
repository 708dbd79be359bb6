// The finish screen's choices: two files, or one video in one of three families of layouts,
// each family remembering the layout last picked in it.
import { translatable, translate } from '../../core/i18n';
import { LAYOUTS, takeLayouts, type LayoutGroup, type TakeLayout } from './layouts';

export type KeepChoice = 'separate' | LayoutGroup;

export const CHOICES: readonly { id: KeepChoice; label: string; tip: string }[] = [
  { id: 'separate', label: translatable('Two files'), tip: translatable('The screen and camera as separate files') },
  { id: 'corner', label: translatable('Corner'), tip: translatable('One video with the camera in a corner of the screen') },
  { id: 'beside', label: translatable('Side by side'), tip: translatable('One video with the camera beside the screen') },
  { id: 'tall', label: translatable('Tall'), tip: translatable('One tall video for phones, with the camera above or below the screen') },
];

/** Each family's layout at the start: its first, or the saved layout in its own family. */
export function startLayouts(saved: TakeLayout): Record<LayoutGroup, TakeLayout> {
  return { corner: 'corner-br', beside: 'beside-br', tall: 'stack-above', [LAYOUTS[saved].group]: saved };
}

/** The layouts of a family, ordered by their labels in the reader's language. */
export function layoutsOf(group: LayoutGroup): TakeLayout[] {
  return takeLayouts.filter((l) => LAYOUTS[l].group === group).sort((a, b) => translate(LAYOUTS[a].label).localeCompare(translate(LAYOUTS[b].label)));
}

/** The choice the screen opens with: the saved way of keeping, or two files without combining. */
export function startChoice(keep: 'combined' | 'separate', layout: TakeLayout, combine: boolean): KeepChoice {
  return combine && keep === 'combined' ? LAYOUTS[layout].group : 'separate';
}
