// The inspector's tabs by item kind, and its fixed choices.
import { translatable } from '../../core/i18n';
import { CAMERA_BOX } from '../starts';
import { plays, speedOf } from '../timeline';
import type { Box, Project, TimelineItem, VolumePoint } from '../types';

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
