// The inspector's tabs by item kind, and its fixed choices.
import { translatable } from '../../core/i18n';
import { CAMERA_BOX } from '../starts';
import { plays, speedOf } from '../timeline';
import type { Box, Project, TimelineItem, TitleAnimationKind, VolumePoint } from '../types';

export type InspectorTab = 'text' | 'animation' | 'position' | 'timing' | 'sound' | 'picture' | 'transitions';

/** Text: text, animation, position, timing. Others: timing, sound (sounds, and clips with sound that aren't held), picture and position (not sounds), transitions. */
export function inspectorTabs(p: Project, item: TimelineItem): InspectorTab[] {
  if (item.kind === 'title') return ['text', 'animation', 'position', 'timing'];
  const tabs: InspectorTab[] = ['timing'];
  const asset = p.assets.find((a) => a.id === item.asset);
  const held = item.kind === 'clip' && speedOf(item) === 0;
  if (item.kind === 'sound' || (item.kind === 'clip' && !held && asset?.hasAudio !== false)) tabs.push('sound');
  if (item.kind !== 'sound') tabs.push('picture', 'position');
  if (plays(item) || item.kind === 'image') tabs.push('transitions');
  return tabs;
}

export const SPEEDS: readonly number[] = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];

export const SWATCHES: readonly string[] = ['#ffffff', '#000000', '#ffd60a', '#ff453a', '#ff9f0a', '#32d74b', '#0a84ff', '#bf5af2'];

export const POSITIONS: readonly { label: string; box: Partial<Box> | null }[] = [
  { label: translatable('Full frame'), box: null },
  { label: translatable('Corner: bottom right'), box: { ...CAMERA_BOX } },
  { label: translatable('Corner: bottom left'), box: { ...CAMERA_BOX, x: 0.03 } },
  { label: translatable('Corner: top right'), box: { ...CAMERA_BOX, y: 0.05 } },
  { label: translatable('Corner: top left'), box: { ...CAMERA_BOX, x: 0.03, y: 0.05 } },
];

/** The item's volume points with one at `at` (item time) set to `volume`, in time order. */
export function withVolumePoint(points: readonly VolumePoint[] | undefined, at: number, volume: number): VolumePoint[] {
  return [...(points ?? []).filter((p) => p.at !== at), { at, volume }].sort((a, b) => a.at - b.at);
}

/** The points without the one at `at`; undefined when none are left. */
export function withoutVolumePoint(points: readonly VolumePoint[] | undefined, at: number): VolumePoint[] | undefined {
  const left = (points ?? []).filter((p) => p.at !== at);
  return left.length > 0 ? left : undefined;
}

export type AnimationSide = 'in' | 'out';
export type Animate = NonNullable<TimelineItem['animate']>;

/** The choices for a title coming in and going out; the empty kind means no animation. */
export const ANIMATIONS: Readonly<Record<AnimationSide, readonly { kind: TitleAnimationKind | ''; label: string }[]>> = {
  in: [
    { kind: '', label: translatable('Just appears') },
    { kind: 'fade', label: translatable('Fades in') },
    { kind: 'rise', label: translatable('Rises into place') },
    { kind: 'left', label: translatable('Slides in from the left') },
    { kind: 'right', label: translatable('Slides in from the right') },
    { kind: 'pop', label: translatable('Pops in') },
    { kind: 'typewriter', label: translatable('Types in, letter by letter') },
    { kind: 'words', label: translatable('Word by word') },
  ],
  out: [
    { kind: '', label: translatable('Just disappears') },
    { kind: 'fade', label: translatable('Fades out') },
    { kind: 'rise', label: translatable('Sinks away') },
    { kind: 'left', label: translatable('Slides out to the left') },
    { kind: 'right', label: translatable('Slides out to the right') },
    { kind: 'pop', label: translatable('Pops out') },
    { kind: 'typewriter', label: translatable('Erases letter by letter') },
    { kind: 'words', label: translatable('Erases word by word') },
  ],
};

export const ANIMATION_LENGTH = 500_000;

/**
 * A title's animations with one side changed: a kind keeps the side's length (0.5 s for a new
 * one), a length keeps its kind; lengths stay within the item. Undefined when nothing animates.
 */
export function withAnimation(
  animate: Animate | undefined,
  side: AnimationSide,
  change: { kind?: TitleAnimationKind | ''; duration?: number },
  itemDuration: number,
): Animate | undefined {
  const out: Animate = { ...animate };
  const was = animate?.[side];
  const kind = change.kind === undefined ? was?.kind : change.kind || undefined;
  if (!kind) delete out[side];
  else {
    const duration = Math.round(Math.min(itemDuration, Math.max(0, change.duration ?? was?.duration ?? ANIMATION_LENGTH)));
    out[side] = { kind, duration };
  }
  return out.in || out.out ? out : undefined;
}
