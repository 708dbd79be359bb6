// The cut view's timeline: zoom, ticks, which part of a range a pointer grabs, and where a
// dragged edge snaps to.
import { roomFor, type Range, type Snap } from '../cutting/ranges';

export { MAX_ZOOM, tickLabel, tickStep } from './edits';

export const SNAP_PX = 8;
export type Grab = 'start' | 'end' | 'move';

/** Near an edge (8 px for a mouse, 16 for touch, at most a third of the range) moves that edge. */
export function grabAt(x: number, left: number, right: number, touch: boolean): Grab {
  const near = Math.min(touch ? 16 : 8, (right - left) / 3);
  if (x - left <= near) return 'start';
  if (right - x <= near) return 'end';
  return 'move';
}

/** Pixels a pointer travels before a press becomes a drag. */
export const dragThreshold = (touch: boolean): number => (touch ? 8 : 3);

export type RangeKind = 'cut' | 'mute';

/**
 * What a dragged range may do: its room (a cut is bounded by other cuts, a mute by cuts and
 * mutes) and the points it snaps to within 8 px — 0, the end, the playhead and other edges.
 */
export function dragLimits(
  kind: RangeKind,
  index: number,
  edits: { cuts: readonly Range[]; mutes: readonly Range[] },
  duration: number,
  playhead: number,
  pxPerSecond: number,
): { room: Range; snap: Snap } {
  const own = (kind === 'cut' ? edits.cuts : edits.mutes)[index];
  const others = kind === 'cut' ? edits.cuts.filter((_, i) => i !== index) : [...edits.cuts, ...edits.mutes.filter((_, i) => i !== index)];
  const edges = [...edits.cuts, ...edits.mutes].filter((r) => r !== own).flatMap((r) => [r.start, r.end]);
  return { room: roomFor(own, others, duration), snap: { to: [0, duration, playhead, ...edges], within: SNAP_PX / pxPerSecond } };
}
