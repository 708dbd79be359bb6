// What a drag on the timeline does: move, reorder, trim or roll. Pure: the scene and the
// pointer's time in, one edit out.
import type { ProjectEdit } from '../edit';
import { itemEnd } from '../timeline';
import type { SceneNode, TimelineItem, Track } from '../types';
import { snapTime } from './time';

export type Grab = 'body' | 'start' | 'end';

export interface DragInput {
  scene: SceneNode;
  item: string;
  grab: Grab;
  /** The pointer's time, and the item time under it when the drag began. */
  time: number;
  offset: number;
  /** The track under the pointer, if any. */
  over?: string;
  playhead: number;
  pxPerSecond: number;
  fps: number;
}

function locate(scene: SceneNode, id: string): { track: Track; kind: 'video' | 'audio'; item: TimelineItem } | null {
  for (const kind of ['video', 'audio'] as const)
    for (const track of scene.timeline[kind]) {
      const item = track.items.find((i) => i.id === id);
      if (item) return { track, kind, item };
    }
  return null;
}

/** Snap targets: 0, the playhead, markers, and every other item's start and end. */
export function snapTargets(scene: SceneNode, except: string, playhead: number): number[] {
  const out = [0, playhead, ...scene.timeline.markers.map((m) => m.at)];
  for (const t of [...scene.timeline.video, ...scene.timeline.audio])
    for (const i of t.items) if (i.id !== except) out.push(i.start, itemEnd(i));
  return out;
}

/** The start nearest to `want` where an item of `length` fits on the track among the others. */
export function nearestFit(items: readonly TimelineItem[], want: number, length: number): number {
  const others = [...items].sort((a, b) => a.start - b.start);
  const gaps: [number, number][] = [];
  let at = 0;
  for (const o of others) {
    if (o.start > at) gaps.push([at, o.start]);
    at = Math.max(at, itemEnd(o));
  }
  gaps.push([at, Infinity]);
  let best = Math.max(0, want);
  let bestD = Infinity;
  for (const [a, b] of gaps) {
    if (b - a < length) continue;
    const s = Math.min(Math.max(want, a), b - length);
    const d = Math.abs(s - want);
    if (d < bestD) {
      bestD = d;
      best = s;
    }
  }
  return best;
}

/** The contiguous run (items touching end to start) that holds an item. */
function runOf(track: Track, item: TimelineItem): TimelineItem[] {
  const items = track.items;
  let lo = items.indexOf(item);
  let hi = lo;
  while (lo > 0 && itemEnd(items[lo - 1]) === items[lo].start) lo--;
  while (hi < items.length - 1 && itemEnd(items[hi]) === items[hi + 1].start) hi++;
  return items.slice(lo, hi + 1);
}

export function dragEdit(d: DragInput): ProjectEdit | null {
  const found = locate(d.scene, d.item);
  if (!found) return null;
  const { track, kind, item } = found;
  const snap = (t: number) => Math.max(0, snapTime(t, snapTargets(d.scene, item.id, d.playhead), d.pxPerSecond, d.fps));
  const others = track.items.filter((i) => i.id !== item.id);

  if (d.grab === 'body') {
    const over = d.over ? locateTrack(d.scene, d.over) : null;
    const start = snap(d.time - d.offset);
    if (over && over.track.id !== track.id && over.kind === kind && !over.track.locked)
      return { op: 'move', item: item.id, start: nearestFit(over.track.items, start, item.duration), track: over.track.id };
    const run = runOf(track, item);
    if (run.length > 1) {
      const k = run.indexOf(item);
      const prev = run[k - 1];
      const next = run[k + 1];
      if (prev && start < prev.start + prev.duration / 2) return { op: 'reorder', item: item.id, index: k - 1 };
      if (next && start + item.duration > next.start + next.duration / 2) return { op: 'reorder', item: item.id, index: k + 1 };
      if (start >= run[0].start && start + item.duration <= itemEnd(run[run.length - 1])) return null;
    }
    const at = nearestFit(others, start, item.duration);
    return at === item.start ? null : { op: 'move', item: item.id, start: at };
  }

  const to = snap(d.time);
  if (d.grab === 'start') {
    const prev = others.filter((i) => itemEnd(i) <= item.start).pop();
    if (prev && itemEnd(prev) === item.start) return { op: 'roll', item: prev.id, to };
    const bound = prev ? itemEnd(prev) : 0;
    return { op: 'trim', item: item.id, edge: 'start', to: Math.max(bound, Math.min(to, itemEnd(item) - 1)) };
  }
  const next = others.find((i) => i.start >= itemEnd(item));
  if (next && next.start === itemEnd(item)) return { op: 'roll', item: item.id, to };
  const bound = next ? next.start : Infinity;
  return { op: 'trim', item: item.id, edge: 'end', to: Math.min(bound, Math.max(to, item.start + 1)) };
}

function locateTrack(scene: SceneNode, id: string): { track: Track; kind: 'video' | 'audio' } | null {
  for (const kind of ['video', 'audio'] as const) {
    const track = scene.timeline[kind].find((t) => t.id === id);
    if (track) return { track, kind };
  }
  return null;
}
