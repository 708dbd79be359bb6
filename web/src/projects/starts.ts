// Starting timelines: from one library file, from a recorded take, or a sequence of parts.
import { translate } from '../core/i18n';
import { baseName, joinPath, mediaKindOf, stem } from '../library/paths';
import { trackOffsetsMs, type TakeManifest } from '../media/takes/takeFile';
import { newId, SECOND } from './own';
import type { AssetKind, ProjectAsset, SceneNode, Timeline, TimelineItem } from './types';

export interface Probe {
  kind: AssetKind;
  duration?: number;
  width?: number;
  height?: number;
  hasAudio?: boolean;
}

export function assetOf(path: string, probe: Probe): ProjectAsset {
  const a: ProjectAsset = { id: newId(), kind: probe.kind, name: baseName(path), local: { path } };
  if (probe.duration !== undefined && Number.isFinite(probe.duration)) a.duration = Math.round(probe.duration);
  if (probe.width) a.width = probe.width;
  if (probe.height) a.height = probe.height;
  if (probe.kind === 'video') a.hasAudio = probe.hasAudio ?? true;
  return a;
}

/** The kind of a file by extension, before anything reads it. */
export function kindByName(path: string): AssetKind {
  const k = mediaKindOf(path);
  return k === 'image' ? 'image' : k === 'audio' ? 'audio' : 'video';
}

const track = (name: string, items: TimelineItem[] = []) => ({ id: newId(), name, items, transitions: [] });

export function timelineFor(asset: ProjectAsset): Timeline {
  if (asset.kind === 'image')
    return { video: [track('V1', [{ id: newId(), kind: 'image', asset: asset.id, start: 0, duration: 5 * SECOND, fitScene: true }])], audio: [], markers: [] };
  const duration = asset.duration && asset.duration > 0 ? asset.duration : 5 * SECOND;
  if (asset.kind === 'audio')
    return { video: [track('V1')], audio: [track('A1', [{ id: newId(), kind: 'sound', asset: asset.id, start: 0, duration, sourceIn: 0 }])], markers: [] };
  return { video: [track('V1', [{ id: newId(), kind: 'clip', asset: asset.id, start: 0, duration, sourceIn: 0 }])], audio: [], markers: [] };
}

export const CAMERA_BOX = { x: 0.72, y: 0.7, width: 0.25, height: 0.25, fit: 'cover' as const, radius: 0.06 };

/** A scene of a take: one clip per track, the camera in its corner on a track of its own. */
export function sceneOfTake(dir: string, manifest: TakeManifest, reuse: (path: string) => ProjectAsset | undefined): { scene: SceneNode; assets: ProjectAsset[] } {
  const offsets = trackOffsetsMs(manifest);
  const hasCamera = manifest.tracks.some((t) => t.role === 'camera');
  const tracks = hasCamera ? [track('V1'), track('V2')] : [track('V1')];
  const assets: ProjectAsset[] = [];
  manifest.tracks.forEach((t, n) => {
    const path = joinPath(dir, t.file);
    let asset = reuse(path) ?? assets.find((a) => a.local.path === path);
    if (!asset) {
      asset = { id: newId(), kind: 'video', name: t.file, local: { path }, duration: Math.round(t.durationMs * 1000), hasAudio: t.audio };
      assets.push(asset);
    }
    const item: TimelineItem = { id: newId(), kind: 'clip', asset: asset.id, start: Math.round(offsets[n] * 1000), duration: Math.max(1, Math.round(t.durationMs * 1000)), sourceIn: 0 };
    if (t.role === 'camera' && hasCamera) {
      item.transform = { ...CAMERA_BOX };
      tracks[1].items.push(item);
    } else tracks[0].items.push(item);
  });
  for (const t of tracks) t.items.sort((a, b) => a.start - b.start);
  // Two clips on one track must not overlap: later ones wait for the earlier to end.
  for (const t of tracks)
    for (let i = 1; i < t.items.length; i++) {
      const prev = t.items[i - 1];
      if (t.items[i].start < prev.start + prev.duration) t.items[i].start = prev.start + prev.duration;
    }
  const scene: SceneNode = { id: newId(), type: 'scene', name: baseName(dir) || translate('Scene'), exits: {}, timeline: { video: tracks, audio: [], markers: [] } };
  return { scene, assets };
}

export type SequenceTiming = { kind: 'whole' } | { kind: 'each'; seconds: number } | { kind: 'music' };

export interface Sequence {
  parts: ProjectAsset[];
  music?: ProjectAsset;
  timing: SequenceTiming;
  keepClipSound: boolean;
  loop: boolean;
}

export function sequenceTimeline(seq: Sequence): Timeline {
  const own = (a: ProjectAsset) => (a.kind === 'image' ? 5 * SECOND : a.duration && a.duration > 0 ? a.duration : 5 * SECOND);
  const musicLen = seq.music?.duration && seq.music.duration > 0 ? seq.music.duration : undefined;
  const each =
    seq.timing.kind === 'each'
      ? Math.round(seq.timing.seconds * SECOND)
      : seq.timing.kind === 'music' && musicLen && seq.parts.length > 0
        ? Math.floor(musicLen / seq.parts.length)
        : undefined;
  const items: TimelineItem[] = [];
  let t = 0;
  for (const a of seq.parts) {
    let d = each ?? own(a);
    if (a.kind === 'video' && each !== undefined && a.duration) d = Math.min(d, a.duration);
    if (d <= 0) continue;
    const item: TimelineItem =
      a.kind === 'image' ? { id: newId(), kind: 'image', asset: a.id, start: t, duration: d } : { id: newId(), kind: 'clip', asset: a.id, start: t, duration: d, sourceIn: 0 };
    if (a.kind === 'video' && !seq.keepClipSound) item.volume = 0;
    if (a.kind !== 'audio') items.push(item);
    t += d;
  }
  const audio: TimelineItem[] = [];
  if (seq.music && musicLen) {
    for (let offset = 0; offset < t; offset += musicLen) {
      audio.push({ id: newId(), kind: 'sound', asset: seq.music.id, start: offset, duration: Math.min(t - offset, musicLen), sourceIn: 0 });
      if (!seq.loop) break;
    }
  }
  return { video: [track('V1', items)], audio: audio.length > 0 ? [track('A1', audio)] : [], markers: [] };
}

export const stemOf = stem;
