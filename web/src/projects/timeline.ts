// Timeline arithmetic: times, speeds, boxes, opacity and volume over an item's life. All µs.
import type { Box, ItemTransform, Keyframe, Project, SceneNode, TimelineItem, Track } from './types';

export const SPEED_MIN = 0.25;
export const SPEED_MAX = 4;
export const SNAP = 16_000;
export const FULL_FRAME: ItemTransform = { x: 0, y: 0, width: 1, height: 1, fit: 'contain' };

export const itemEnd = (i: TimelineItem): number => i.start + i.duration;
export const speedOf = (i: TimelineItem): number => (typeof i.speed === 'number' ? i.speed : 1);
export const plays = (i: TimelineItem): boolean => i.kind === 'clip' || i.kind === 'sound';

export function sceneTracks(scene: SceneNode): Track[] {
  return [...scene.timeline.video, ...scene.timeline.audio];
}

export function sceneDuration(scene: SceneNode): number {
  let d = 0;
  for (const t of sceneTracks(scene)) for (const i of t.items) d = Math.max(d, itemEnd(i));
  return d;
}

export function sourceAt(i: TimelineItem, t: number): number {
  return (i.sourceIn ?? 0) + Math.round((t - i.start) * speedOf(i));
}
export const sourceLength = (i: TimelineItem, len: number): number => Math.round(len * speedOf(i));
export function timelineLength(i: TimelineItem, len: number): number {
  const s = speedOf(i);
  return s === 0 ? Infinity : Math.round(len / s);
}
export const sourceEnd = (i: TimelineItem): number => (i.sourceIn ?? 0) + sourceLength(i, i.duration);

/** The file length behind a clip or sound, when known. */
export function fileLength(p: Project, i: TimelineItem): number | undefined {
  if (!plays(i) || i.asset === undefined) return undefined;
  const d = p.assets.find((a) => a.id === i.asset)?.duration;
  return typeof d === 'number' ? d : undefined;
}

const smooth = (f: number): number => f * f * (3 - 2 * f);

export function boxAt(i: TimelineItem, t: number): ItemTransform {
  const base = i.transform ?? FULL_FRAME;
  const points: { at: number; box: Box; ease?: string }[] = [{ at: 0, box: base }];
  for (const k of i.keyframes ?? []) if (k.box) points.push({ at: k.at, box: k.box, ease: k.ease });
  if (points.length === 1 || t <= 0) return base;
  const last = points[points.length - 1];
  if (t >= last.at) return { ...base, ...pick(last.box) };
  let j = 1;
  while (points[j].at < t) j++;
  const a = points[j - 1];
  const b = points[j];
  const f0 = b.at === a.at ? 1 : (t - a.at) / (b.at - a.at);
  const f = b.ease === 'linear' ? f0 : smooth(f0);
  const mix = (k: keyof Box) => a.box[k] + (b.box[k] - a.box[k]) * f;
  return { ...base, x: mix('x'), y: mix('y'), width: mix('width'), height: mix('height') };
}

const pick = (b: Box): Box => ({ x: b.x, y: b.y, width: b.width, height: b.height });

/** The opacity list with the smooth easing spelt out as seven extra points per segment. */
export function opacityPoints(i: TimelineItem): { at: number; v: number }[] {
  const raw: { at: number; v: number; linear: boolean }[] = [{ at: 0, v: i.opacity ?? 1, linear: true }];
  for (const k of i.keyframes ?? []) raw.push({ at: k.at, v: k.opacity ?? raw[raw.length - 1].v, linear: k.ease === 'linear' });
  const out: { at: number; v: number }[] = [{ at: raw[0].at, v: raw[0].v }];
  for (let j = 1; j < raw.length; j++) {
    const a = raw[j - 1];
    const b = raw[j];
    if (a.v !== b.v && !b.linear)
      for (let n = 1; n <= 7; n++) out.push({ at: Math.round(a.at + ((b.at - a.at) * n) / 8), v: a.v + (b.v - a.v) * smooth(n / 8) });
    out.push({ at: b.at, v: b.v });
  }
  return out;
}

function linearAt(points: readonly { at: number; v: number }[], t: number): number {
  if (t <= points[0].at) return points[0].v;
  for (let j = 1; j < points.length; j++) {
    const b = points[j];
    if (t <= b.at) {
      const a = points[j - 1];
      return b.at === a.at ? b.v : a.v + ((b.v - a.v) * (t - a.at)) / (b.at - a.at);
    }
  }
  return points[points.length - 1].v;
}

export const opacityAt = (i: TimelineItem, t: number): number => linearAt(opacityPoints(i), t);
export const opacityAnimated = (i: TimelineItem): boolean => (i.keyframes ?? []).some((k) => k.opacity !== undefined);

export function volumeAt(i: TimelineItem, t: number): number {
  return linearAt([{ at: 0, v: i.volume ?? 1 }, ...(i.volumeChanges ?? []).map((c) => ({ at: c.at, v: c.volume }))], t);
}

export function isSilentItem(i: TimelineItem): boolean {
  return i.volume === 0 && !(i.volumeChanges ?? []).some((c) => c.volume > 0);
}

const round2 = (v: number): number => Math.round(v * 100) / 100;

/** Cuts d µs off an item's front (d < 0 adds time in front) for keyframes and volume points. */
export function cutFront(i: TimelineItem, d: number): void {
  if (d === 0) return;
  if (d < 0) {
    if (i.keyframes) i.keyframes = i.keyframes.map((k) => ({ ...k, at: k.at - d }));
    if (i.volumeChanges) i.volumeChanges = i.volumeChanges.map((c) => ({ ...c, at: c.at - d }));
    return;
  }
  if (i.keyframes) {
    const animated = opacityAnimated(i);
    const box = boxAt(i, d);
    const op = animated ? opacityAt(i, d) : undefined;
    const kept: Keyframe[] = [];
    let carried = i.opacity ?? 1;
    for (const k of i.keyframes) {
      if (k.opacity !== undefined) carried = k.opacity;
      if (k.at <= d) continue;
      const moved: Keyframe = { ...k, at: k.at - d };
      if (animated) moved.opacity = carried;
      kept.push(moved);
    }
    if (i.transform || i.keyframes.some((k) => k.box)) i.transform = box;
    if (op !== undefined) i.opacity = Math.round(op * 1000) / 1000;
    if (kept.length > 0) i.keyframes = kept;
    else delete i.keyframes;
  }
  if (i.volumeChanges) {
    const v = round2(volumeAt(i, d));
    const kept = i.volumeChanges.filter((c) => c.at > d).map((c) => ({ ...c, at: c.at - d }));
    i.volume = v;
    if (kept.length > 0) i.volumeChanges = kept;
    else delete i.volumeChanges;
  }
}

export function clampFades(i: TimelineItem): void {
  if (i.fadeIn !== undefined) i.fadeIn = Math.max(0, Math.min(i.fadeIn, i.duration));
  if (i.fadeOut !== undefined) i.fadeOut = Math.max(0, Math.min(i.fadeOut, i.duration));
}

/** The piece [a, b) of an item, with the given id. */
export function piece(i: TimelineItem, a: number, b: number, id: string): TimelineItem {
  const p: TimelineItem = structuredClone(i);
  p.id = id;
  p.start = a;
  p.duration = b - a;
  if (plays(i)) p.sourceIn = sourceAt(i, a);
  cutFront(p, a - i.start);
  if (a !== i.start) delete p.fadeIn;
  if (b !== itemEnd(i)) delete p.fadeOut;
  if (p.animate) {
    if (a !== i.start) delete p.animate.in;
    if (b !== itemEnd(i)) delete p.animate.out;
    if (!p.animate.in && !p.animate.out) delete p.animate;
  }
  clampFades(p);
  return p;
}

/** Snaps a change at item time t to the item's own value or a keyframe within 16 ms. */
export function keyframeAt(i: TimelineItem, t: number): Keyframe | null {
  if (t < SNAP) return null;
  const list = (i.keyframes ??= []);
  const near = list.find((k) => Math.abs(k.at - t) <= SNAP);
  if (near) return near;
  const k: Keyframe = { at: t, box: pick(boxAt(i, t)), opacity: Math.round(opacityAt(i, t) * 1000) / 1000 };
  list.push(k);
  list.sort((a, b) => a.at - b.at);
  return k;
}

/** Volume automation that dips under the scene's other sound. */
export function duckUnder(i: TimelineItem, spans: readonly [number, number][], level = 0.25): TimelineItem {
  const out: TimelineItem = { ...i };
  delete out.volumeChanges;
  const volume = i.volume ?? 1;
  const low = round2(volume * level);
  const clipped = spans
    .map(([a, b]) => [Math.max(0, a), Math.min(i.duration, b)] as [number, number])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  const merged: [number, number][] = [];
  for (const s of clipped) {
    const last = merged[merged.length - 1];
    if (last && s[0] - last[1] <= 616_000) last[1] = Math.max(last[1], s[1]);
    else merged.push([...s]);
  }
  const points: { at: number; volume: number }[] = [];
  merged.forEach(([a, b], n) => {
    if (n === 0 && a < 316_000) out.volume = low;
    else points.push({ at: a - 300_000, volume }, { at: a, volume: low });
    if (b + 300_000 <= i.duration) points.push({ at: b, volume: low }, { at: b + 300_000, volume });
  });
  const kept = points.filter((p) => p.at > 0);
  if (kept.length > 0) out.volumeChanges = kept;
  return out;
}
