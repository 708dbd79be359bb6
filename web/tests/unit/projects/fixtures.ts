// Small projects for the tests: built by hand so that every id is readable in a failure.
import { newProject } from '../../../src/projects/projectFile';
import type { FlowNode, Project, ProjectAsset, SceneNode, TimelineItem, Track } from '../../../src/projects/types';

export const S = 1_000_000;

export function track(id: string, items: TimelineItem[] = [], extra: Partial<Track> = {}): Track {
  return { id, name: id, items, transitions: [], ...extra };
}

export function scene(id: string, video: Track[] = [track(`${id}-v1`)], audio: Track[] = [], exits: Record<string, string> = {}): SceneNode {
  return { id, type: 'scene', name: id, exits, timeline: { video, audio, markers: [] } };
}

export function clip(id: string, start: number, duration: number, extra: Partial<TimelineItem> = {}): TimelineItem {
  return { id, kind: 'clip', asset: 'A', start, duration, sourceIn: 0, ...extra };
}

export const video = (id: string, duration?: number, extra: Partial<ProjectAsset> = {}): ProjectAsset => ({
  id,
  kind: 'video',
  name: `${id}.mp4`,
  local: { path: `Recordings/Video/${id}.mp4` },
  hasAudio: true,
  ...(duration === undefined ? {} : { duration }),
  ...extra,
});

/** A project of the given steps (the first is the start) with a 60 s video asset "A". */
export function project(nodes: FlowNode[], extra: Partial<Project> = {}): Project {
  const p = newProject('Test');
  p.id = 'P';
  p.updatedAt = '2026-01-01T00:00:00.000Z';
  p.bakes[0].id = 'B';
  p.flow.nodes = nodes;
  p.flow.start = nodes[0].id;
  p.assets = [video('A', 60 * S)];
  return { ...p, ...extra };
}

export function deepFreeze<T>(v: T): T {
  if (v && typeof v === 'object') {
    for (const k of Object.keys(v)) deepFreeze((v as Record<string, unknown>)[k]);
    Object.freeze(v);
  }
  return v;
}
