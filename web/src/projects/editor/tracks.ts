// The timeline's rows and item words, and where new items go.
import { translate } from '../../core/i18n';
import { stem } from '../../library/paths';
import { SECOND } from '../own';
import { itemEnd, plays, speedOf } from '../timeline';
import type { Project, SceneNode, TimelineItem, Track } from '../types';
import { formatTime } from './time';

export interface TrackRow {
  track: Track;
  kind: 'video' | 'audio';
  name: string;
}

/** Rows top to bottom: video tracks from the top one down, then audio tracks. */
export function trackRows(scene: SceneNode): TrackRow[] {
  const v = scene.timeline.video;
  const a = scene.timeline.audio;
  const name = (kind: 'video' | 'audio', n: number, count: number) =>
    kind === 'video'
      ? count === 1
        ? translate('Video track')
        : translate('Video track {n}', [n])
      : count === 1
        ? translate('Audio track')
        : translate('Audio track {n}', [n]);
  return [
    ...v.map((track, k) => ({ track, kind: 'video' as const, name: name('video', k + 1, v.length) })).reverse(),
    ...a.map((track, k) => ({ track, kind: 'audio' as const, name: name('audio', k + 1, a.length) })),
  ];
}

const MAX_NAME = 23;

/** An item's name: its text, its file's name without extension, or "Missing media". */
export function itemName(p: Project, item: TimelineItem): string {
  let name: string;
  if (item.kind === 'title') name = (item.text ?? '').split('\n')[0];
  else {
    const asset = p.assets.find((a) => a.id === item.asset);
    name = asset ? stem(asset.name) : translate('Missing media');
  }
  return name.length > MAX_NAME ? `${name.slice(0, MAX_NAME)}…` : name;
}

/** The words after an item's name: sound, speed or hold, then its span. */
export function itemNotes(item: TimelineItem): string {
  const notes: string[] = [];
  if (plays(item) && (item.volume === 0 || (item as { muted?: boolean }).muted)) notes.push(translate('(no sound)'));
  const speed = speedOf(item);
  if (item.kind === 'clip' && speed === 0) notes.push(translate('held frame'));
  else if (plays(item) && speed !== 1) notes.push(translate('at {speed}×', [speed]));
  notes.push(translate('{start} to {end}', [formatTime(item.start), formatTime(itemEnd(item))]));
  return notes.join(' ');
}

const free = (track: Track, start: number, end: number) => !track.locked && track.items.every((i) => itemEnd(i) <= start || i.start >= end);

/**
 * The track a new item goes on: the preferred one when free over its span, else the first
 * unlocked one free there (text goes above everything playing then), else null for a new top
 * track.
 */
export function placeTrack(scene: SceneNode, item: TimelineItem, preferred?: string): Track | null {
  const kind = item.kind === 'sound' ? 'audio' : 'video';
  const tracks = scene.timeline[kind];
  const end = itemEnd(item);
  const want = tracks.find((t) => t.id === preferred);
  if (want && free(want, item.start, end)) return want;
  if (item.kind === 'title') {
    let top = -1;
    tracks.forEach((t, k) => {
      if (t.items.some((i) => i.start < end && itemEnd(i) > item.start)) top = k;
    });
    return tracks.slice(top + 1).find((t) => free(t, item.start, end)) ?? null;
  }
  return tracks.find((t) => free(t, item.start, end)) ?? null;
}

/** The lowest free marker name, "Marker <n>". */
export function markerName(scene: SceneNode): string {
  const used = new Set(scene.timeline.markers.map((m) => m.name));
  let n = 1;
  while (used.has(translate('Marker {n}', [n]))) n++;
  return translate('Marker {n}', [n]);
}

export const FREEZE_LENGTH = 2 * SECOND;
