// The New project dialog's presets and the length of a sequence as it is put together.
import { translatable, translate } from '../../core/i18n';
import type { ShapeId } from '../projectFile';
import { assetOf, sequenceTimeline, type Probe, type SequenceTiming } from '../starts';
import { limitLength, type Limit } from './settings';

export interface ProjectPreset {
  id: string;
  label: string;
  shape: ShapeId | null;
  limit: Limit | null;
  help: string;
}

export const PROJECT_PRESETS: readonly ProjectPreset[] = [
  { id: 'youtube', label: translatable('YouTube video'), shape: 'wide', limit: null, help: translatable('Wide (16:9), any length. Also good for websites, classes and TVs.') },
  { id: 'shorts', label: translatable('YouTube Shorts'), shape: 'tall', limit: { seconds: 180, name: translatable('YouTube Shorts') }, help: translatable('Tall (9:16), up to 3 minutes.') },
  { id: 'reels', label: translatable('Instagram Reels'), shape: 'tall', limit: { seconds: 180, name: translatable('Instagram Reels') }, help: translatable('Tall (9:16), up to 3 minutes.') },
  { id: 'tiktok', label: translatable('TikTok'), shape: 'tall', limit: { seconds: 600, name: translatable('TikTok') }, help: translatable('Tall (9:16), up to 10 minutes.') },
  { id: 'post', label: translatable('Feed post'), shape: 'portrait', limit: null, help: translatable('Portrait (4:5), the largest size Instagram and Facebook feeds show.') },
  { id: 'square', label: translatable('Square'), shape: 'square', limit: null, help: translatable('Square (1:1). Works in any feed.') },
  { id: 'custom', label: translatable('Custom'), shape: null, limit: null, help: translatable('Pick the shape yourself.') },
];

export const limitNote = (l: Limit): string =>
  translate('Up to {length}. The editor warns you if it runs longer. You can change the shape and limit later in Project settings.', [limitLength(l.seconds)]);

/** A part of a sequence as the dialog knows it: its library path and what probing found. */
export interface SequencePart {
  path: string;
  name: string;
  probe: Probe;
}

/** µs the sequence's pictures last, laid out exactly as the project will be. */
export function sequenceLength(parts: readonly SequencePart[], music: SequencePart | null, timing: SequenceTiming): number {
  const timeline = sequenceTimeline({
    parts: parts.map((p) => assetOf(p.path, p.probe)),
    music: music ? assetOf(music.path, music.probe) : undefined,
    timing,
    keepClipSound: true,
    loop: false,
  });
  return timeline.video.reduce((m, t) => t.items.reduce((n, i) => Math.max(n, i.start + i.duration), m), 0);
}

/** Whether the music ends before the pictures do, so looping it means something. */
export const musicShorter = (music: SequencePart | null, length: number): boolean => !!music?.probe.duration && music.probe.duration < length;

export const tooLong = (length: number, limit: Limit | null): boolean => !!limit && length > limit.seconds * 1_000_000;
