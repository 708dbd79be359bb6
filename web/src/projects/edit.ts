// The one way a project changes: an edit record in, a new project or a refusal out. The input
// is never touched; the copy is normalised (item order, stale transitions, fitted images,
// colours) before it is handed back.
import { translatable, translate } from '../core/i18n';
import { hasOwn, newId, own, setOwn, SECOND } from './own';
import { shapeSize, sanitizeColours, type ShapeId } from './projectFile';
import {
  SPEED_MAX,
  SPEED_MIN,
  clampFades,
  cutFront,
  duckUnder,
  fileLength,
  isSilentItem,
  itemEnd,
  piece,
  plays,
  sceneDuration,
  sceneTracks,
  sourceLength,
  speedOf,
  timelineLength,
} from './timeline';
import type {
  Bake,
  CaptionCue,
  CaptionStyle,
  FlowNode,
  ItemTransform,
  ItemTransitionKind,
  Marker,
  Project,
  ProjectAsset,
  SceneNode,
  Soundtrack,
  TimelineItem,
  Track,
} from './types';
import { isScene } from './types';

export class EditRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'EditRefused';
  }
}

/** Throws the refusal; the text comes translated. */
const refuse = (message: string): never => {
  throw new EditRefused(message);
};

export type ProjectEdit =
  | { op: 'place'; track: string; item: TimelineItem; ripple?: boolean }
  | { op: 'move'; item: string; start: number; track?: string }
  | { op: 'reorder'; item: string; index: number }
  | { op: 'trim'; item: string; edge: 'start' | 'end'; to: number; ripple?: boolean }
  | { op: 'split'; item: string; at: number }
  | { op: 'split-all'; scene: string; at: number }
  | { op: 'roll'; item: string; to: number }
  | { op: 'slip'; item: string; sourceIn: number }
  | { op: 'speed'; item: string; speed: number; ripple?: boolean }
  | { op: 'remove'; items: string[]; ripple?: boolean }
  | { op: 'close-gap'; track: string; at: number }
  | { op: 'update'; item: string; changes: Partial<TimelineItem> }
  | { op: 'transition'; from: string; spec: { kind: ItemTransitionKind; duration: number } | null }
  | { op: 'insert-time'; scene: string; at: number; duration: number }
  | { op: 'remove-time'; scene: string; start: number; end: number }
  | { op: 'update-scene'; scene: string; changes: Partial<SceneNode> }
  | { op: 'put-marker'; scene: string; marker: Marker }
  | { op: 'remove-marker'; scene: string; marker: string }
  | { op: 'split-scene'; scene: string; at: number; id?: string }
  | { op: 'put-node'; node: FlowNode }
  | { op: 'add-step'; node: FlowNode; after: string | null; outcome?: string }
  | { op: 'remove-node'; node: string }
  | { op: 'connect'; from: string; outcome: string; to: string | null }
  | { op: 'set-start'; node: string }
  | { op: 'set-output'; mode: Project['output']['mode'] }
  | { op: 'set-shape'; shape: ShapeId }
  | { op: 'set-limit'; limit: { seconds: number; name: string } | null }
  | { op: 'set-route'; node: string; outcome: string | null }
  | { op: 'flow-options'; changes: Partial<Project['flow']> }
  | { op: 'put-asset'; asset: ProjectAsset }
  | { op: 'media-changed'; asset: string; probe?: { duration?: number; width?: number; height?: number } }
  | { op: 'media-checked'; node: string }
  | { op: 'asset-captions'; asset: string; language: string; cues: CaptionCue[] }
  | { op: 'caption-style'; captions: string; style: CaptionStyle | null }
  | { op: 'put-bake'; bake: Bake }
  | { op: 'add-track'; scene: string; kind: 'video' | 'audio'; id?: string; after?: string }
  | { op: 'update-track'; track: string; changes: Partial<Track> }
  | { op: 'remove-track'; track: string }
  | { op: 'detach-audio'; item: string; sound: string }
  | { op: 'lower-under-speech'; item: string }
  | { op: 'style-text'; track: string; style: TimelineItem['style'] }
  | { op: 'put-soundtrack'; soundtrack: Soundtrack }
  | { op: 'remove-soundtrack'; soundtrack: string }
  | { op: 'batch'; edits: ProjectEdit[] };

export const NO_SCENE = translatable("That scene doesn't exist.");
export const NO_TRACK = translatable("That track doesn't exist.");
export const NO_ITEM = translatable("That item doesn't exist.");
export const NO_STEP = translatable("That step doesn't exist.");
export const LOCKED = translatable('{track} is locked.');

// --- Finding things ---

interface Found {
  scene: SceneNode;
  track: Track;
  kind: 'video' | 'audio';
}

function scenes(p: Project): SceneNode[] {
  return p.flow.nodes.filter(isScene);
}

function findScene(p: Project, id: string): SceneNode {
  const s = p.flow.nodes.find((n) => n.id === id);
  return isScene(s) ? s : refuse(translate(NO_SCENE));
}

function findTrack(p: Project, id: string): Found {
  for (const scene of scenes(p)) {
    for (const track of scene.timeline.video) if (track.id === id) return { scene, track, kind: 'video' };
    for (const track of scene.timeline.audio) if (track.id === id) return { scene, track, kind: 'audio' };
  }
  return refuse(translate(NO_TRACK));
}

function findItem(p: Project, id: string): Found & { item: TimelineItem } {
  for (const scene of scenes(p))
    for (const kind of ['video', 'audio'] as const)
      for (const track of scene.timeline[kind]) {
        const item = track.items.find((i) => i.id === id);
        if (item) return { scene, track, kind, item };
      }
  return refuse(translate(NO_ITEM));
}

function unlocked(track: Track): void {
  if (track.locked) refuse(translate(LOCKED, [track.name]));
}

function node(p: Project, id: string): FlowNode {
  return p.flow.nodes.find((n) => n.id === id) ?? refuse(translate(NO_STEP));
}

function checkAgainst(p: Project, item: TimelineItem, kind: 'video' | 'audio'): void {
  if (kind === 'video' && item.kind === 'sound') refuse(translate('Audio goes on audio tracks.'));
  if (kind === 'audio' && item.kind !== 'sound') refuse(translate('Video and images go on video tracks.'));
  if (item.asset !== undefined && !p.assets.some((a) => a.id === item.asset)) refuse(translate("That media isn't in the project."));
  if ((item.kind === 'clip' || item.kind === 'image' || item.kind === 'sound') && item.asset === undefined) refuse(translate("That media isn't in the project."));
  if (!(item.duration > 0)) refuse(translate('An item needs a length.'));
}

/** Tracks a ripple edit moves: unlocked, and either named or not opted out. */
function rippleTracks(scene: SceneNode, named: ReadonlySet<string>): Track[] {
  return sceneTracks(scene).filter((t) => !t.locked && (named.has(t.id) || !t.ignoreRipple));
}

// --- Range arithmetic ---

function addItem(track: Track, item: TimelineItem): void {
  track.items.push(item);
  track.items.sort((a, b) => a.start - b.start);
}

/** Clears [s, e) on a track except one item: overlapping items keep their outside parts. */
function clearRange(track: Track, s: number, e: number, except?: string): void {
  const out: TimelineItem[] = [];
  for (const it of track.items) {
    if (it.id === except || itemEnd(it) <= s || it.start >= e) {
      out.push(it);
      continue;
    }
    const front = it.start < s;
    if (front) out.push(piece(it, it.start, s, it.id));
    if (itemEnd(it) > e) {
      const id = front ? newId() : it.id;
      out.push(piece(it, e, itemEnd(it), id));
      if (front) for (const tr of track.transitions) if (tr.from === it.id) tr.from = id;
    }
  }
  track.items = out;
}

function splitAt(track: Track, it: TimelineItem, at: number, rightId = newId()): TimelineItem {
  const left = piece(it, it.start, at, it.id);
  const right = piece(it, at, itemEnd(it), rightId);
  track.items = track.items.flatMap((x) => (x.id === it.id ? [left, right] : [x]));
  for (const tr of track.transitions) if (tr.from === it.id) tr.from = rightId;
  return right;
}

function sceneCues(p: Project, scene: SceneNode): CaptionCue[][] {
  return p.captions.map((c) => own(c.byScene, scene.id)).filter((x): x is CaptionCue[] => Array.isArray(x));
}

function insertTime(p: Project, scene: SceneNode, tracks: Track[], t: number, d: number): void {
  if (d <= 0) return;
  for (const track of tracks) {
    for (const it of [...track.items]) if (it.start < t && itemEnd(it) > t) splitAt(track, it, t);
    for (const it of track.items) if (it.start >= t) it.start += d;
  }
  for (const m of scene.timeline.markers) if (m.at >= t) m.at += d;
  for (const cues of sceneCues(p, scene))
    for (const c of cues) {
      if (c.start >= t) c.start += d;
      if (c.end > t) c.end += d;
    }
}

function removeTime(p: Project, scene: SceneNode, tracks: Track[], a: number, b: number): void {
  const d = b - a;
  if (d <= 0) return;
  for (const track of tracks) {
    const out: TimelineItem[] = [];
    for (const it of track.items) {
      const end = itemEnd(it);
      if (end <= a) out.push(it);
      else if (it.start >= b) out.push({ ...it, start: it.start - d });
      else if ((it.kind === 'image' || it.kind === 'title') && it.start <= a && end >= b) out.push({ ...it, duration: it.duration - d });
      else {
        const front = it.start < a;
        if (front) out.push(piece(it, it.start, a, it.id));
        if (end > b) {
          const id = front ? newId() : it.id;
          const right = piece(it, b, end, id);
          right.start = a;
          out.push(right);
          if (front) for (const tr of track.transitions) if (tr.from === it.id) tr.from = id;
        }
      }
    }
    track.items = out;
  }
  for (const m of scene.timeline.markers) m.at = m.at >= b ? m.at - d : m.at > a ? a : m.at;
  const map = (t: number) => (t >= b ? t - d : t > a ? a : t);
  for (const set of p.captions) {
    const cues = own(set.byScene, scene.id);
    if (!cues) continue;
    setOwn(
      set.byScene,
      scene.id,
      cues
        .filter((c) => !(c.start >= a && c.end <= b))
        .map((c) => ({ ...c, start: map(c.start), end: map(c.end) }))
        .filter((c) => c.end > c.start),
    );
  }
}

/** Room for a transition after an item: half of it comes from each side's spare media. */
export function transitionRoom(p: Project, track: Track, it: TimelineItem): number | null {
  const next = track.items.find((x) => x.id !== it.id && x.start === itemEnd(it));
  if (!next) return null;
  const len = fileLength(p, it);
  const a = plays(it) && len !== undefined ? timelineLength(it, len - (it.sourceIn ?? 0) - sourceLength(it, it.duration)) : Infinity;
  const b = plays(next) ? timelineLength(next, next.sourceIn ?? 0) : Infinity;
  return Math.max(0, Math.min(2 * Math.min(a, b), it.duration, next.duration));
}

function clampTransitions(p: Project, track: Track, itemId: string): void {
  track.transitions = track.transitions.flatMap((tr) => {
    if (tr.from !== itemId && tr.to !== itemId) return [tr];
    const from = track.items.find((i) => i.id === tr.from);
    const room = from ? transitionRoom(p, track, from) : null;
    if (!room) return [];
    return [{ ...tr, duration: Math.min(tr.duration, room) }];
  });
}

// --- Normalising ---

function normalise(p: Project): void {
  for (const scene of scenes(p)) {
    for (const track of sceneTracks(scene)) {
      track.items = track.items.filter((i) => i.duration > 0).sort((a, b) => a.start - b.start);
      const byId = new Map(track.items.map((i) => [i.id, i]));
      track.transitions = track.transitions.filter((tr) => {
        const a = byId.get(tr.from);
        const b = byId.get(tr.to);
        return a !== undefined && b !== undefined && itemEnd(a) === b.start;
      });
    }
    let t = 0;
    for (const track of sceneTracks(scene)) for (const i of track.items) if (plays(i)) t = Math.max(t, itemEnd(i));
    for (const track of scene.timeline.video)
      track.items.forEach((it, n) => {
        if (it.kind !== 'image' || !it.fitScene) return;
        const a = t > it.start ? t : it.start + 5 * SECOND;
        const next = track.items[n + 1];
        const end = Math.min(a, next ? next.start : Infinity);
        if (end - it.start > 0) it.duration = end - it.start;
        clampFades(it);
      });
  }
  sanitizeColours(p);
}

// --- Flow helpers ---

export function defaultExit(n: FlowNode): string {
  if (n.type === 'branch') return 'else';
  if (n.type === 'random') return 'path 1';
  if (n.type === 'repeat') return 'done';
  return 'next';
}

function firstFreeOutcome(parent: FlowNode): string {
  const ex = parent.exits;
  if (parent.type === 'branch') {
    const cases = (parent as { cases: { id: string; when: unknown }[] }).cases;
    const free = cases.find((c) => !hasOwn(ex, c.id));
    if (free) return free.id;
    if (!hasOwn(ex, 'else')) return 'else';
    let n = cases.length + 1;
    while (cases.some((c) => c.id === `case ${n}`)) n++;
    const id = `case ${n}`;
    cases.push({ id, when: { op: '>=', args: [{ variable: '$score' }, { value: 1 }] } });
    return id;
  }
  if (parent.type === 'random') {
    let n = Object.keys(ex).length + 1;
    while (hasOwn(ex, `path ${n}`)) n++;
    return `path ${n}`;
  }
  if (parent.type === 'repeat') return ['again', 'done'].find((o) => !hasOwn(ex, o)) ?? 'done';
  return 'next';
}

// --- The edits ---

type Apply = (p: Project, e: never) => void;

const ops: Record<string, Apply> = {
  place(p, e: { track: string; item: TimelineItem; ripple?: boolean }) {
    const { scene, track, kind } = findTrack(p, e.track);
    unlocked(track);
    const item = structuredClone(e.item);
    checkAgainst(p, item, kind);
    if (e.ripple) insertTime(p, scene, rippleTracks(scene, new Set([track.id])), item.start, item.duration);
    clearRange(track, item.start, itemEnd(item));
    addItem(track, item);
  },
  move(p, e: { item: string; start: number; track?: string }) {
    const from = findItem(p, e.item);
    unlocked(from.track);
    const to = e.track === undefined ? from : findTrack(p, e.track);
    unlocked(to.track);
    const item = { ...from.item, start: Math.max(0, Math.round(e.start)) };
    checkAgainst(p, item, to.kind);
    from.track.items = from.track.items.filter((i) => i.id !== item.id);
    clearRange(to.track, item.start, itemEnd(item));
    addItem(to.track, item);
  },
  reorder(p, e: { item: string; index: number }) {
    const { track, item } = findItem(p, e.item);
    unlocked(track);
    const items = track.items;
    let lo = items.indexOf(item);
    let hi = lo;
    while (lo > 0 && itemEnd(items[lo - 1]) === items[lo].start) lo--;
    while (hi < items.length - 1 && itemEnd(items[hi]) === items[hi + 1].start) hi++;
    const run = items.slice(lo, hi + 1).filter((i) => i !== item);
    run.splice(Math.max(0, Math.min(run.length, Math.round(e.index))), 0, item);
    let t = items[lo].start;
    for (const it of run) {
      it.start = t;
      t += it.duration;
    }
  },
  trim(p, e: { item: string; edge: 'start' | 'end'; to: number; ripple?: boolean }) {
    const { scene, track, item } = findItem(p, e.item);
    unlocked(track);
    const ripple = rippleTracks(scene, new Set([track.id]));
    const end = itemEnd(item);
    const to = Math.round(e.to);
    if (e.edge === 'start') {
      let bound = plays(item) ? item.start - timelineLength(item, item.sourceIn ?? 0) : -Infinity;
      if (!e.ripple) bound = Math.max(bound, 0);
      const pos = Math.min(Math.max(to, bound), end - 1);
      const m = pos - item.start;
      if (m === 0) return;
      if (e.ripple && m > 0) {
        removeTime(p, scene, ripple, item.start, pos);
      } else if (e.ripple) {
        insertTime(p, scene, ripple, item.start, -m);
        const it = track.items.find((i) => i.id === item.id)!;
        it.duration += -m;
        it.start = item.start;
        if (plays(it)) it.sourceIn = (it.sourceIn ?? 0) + sourceLength(it, m);
        cutFront(it, m);
      } else {
        const oldStart = item.start;
        item.start = pos;
        item.duration = end - pos;
        if (plays(item)) item.sourceIn = (item.sourceIn ?? 0) + sourceLength(item, m);
        cutFront(item, m);
        if (m < 0) clearRange(track, pos, oldStart, item.id);
      }
    } else {
      const len = fileLength(p, item);
      const bound = len !== undefined ? item.start + timelineLength(item, len - (item.sourceIn ?? 0)) : Infinity;
      const pos = Math.max(Math.min(to, bound), item.start + 1);
      const m = pos - end;
      if (m === 0) return;
      if (e.ripple && m < 0) removeTime(p, scene, ripple, pos, end);
      else if (e.ripple) {
        insertTime(p, scene, ripple, end, m);
        const it = track.items.find((i) => i.id === item.id)!;
        it.duration += m;
      } else {
        item.duration = pos - item.start;
        if (m > 0) clearRange(track, end, pos, item.id);
      }
    }
    const it = track.items.find((i) => i.id === item.id);
    if (it) {
      if (it.kind === 'image') delete it.fitScene;
      clampFades(it);
    }
  },
  split(p, e: { item: string; at: number; id?: string }) {
    const { track, item } = findItem(p, e.item);
    unlocked(track);
    const at = Math.round(e.at);
    if (!(at > item.start && at < itemEnd(item))) refuse(translate('Split somewhere inside the item.'));
    splitAt(track, item, at, e.id);
  },
  'split-all'(p, e: { scene: string; at: number }) {
    const scene = findScene(p, e.scene);
    const at = Math.round(e.at);
    let any = false;
    for (const track of sceneTracks(scene)) {
      if (track.locked) continue;
      for (const it of [...track.items])
        if (it.start < at && itemEnd(it) > at) {
          splitAt(track, it, at);
          any = true;
        }
    }
    if (!any) refuse(translate('Nothing plays there to cut.'));
  },
  roll(p, e: { item: string; to: number }) {
    const { track, item } = findItem(p, e.item);
    unlocked(track);
    const next = track.items.find((x) => x.id !== item.id && x.start === itemEnd(item));
    if (!next) return refuse(translate('A roll needs an item right after this one.'));
    const len = fileLength(p, item);
    const lo = Math.max(item.start + 1, plays(next) ? next.start - timelineLength(next, next.sourceIn ?? 0) : -Infinity);
    const hi = Math.min(itemEnd(next) - 1, len !== undefined ? item.start + timelineLength(item, len - (item.sourceIn ?? 0)) : Infinity);
    const cut = Math.min(Math.max(Math.round(e.to), lo), hi);
    const m = cut - itemEnd(item);
    if (m === 0) return;
    item.duration += m;
    next.start = cut;
    next.duration -= m;
    if (plays(next)) next.sourceIn = (next.sourceIn ?? 0) + sourceLength(next, m);
    cutFront(next, m);
    for (const it of [item, next]) {
      if (it.kind === 'image') delete it.fitScene;
      clampFades(it);
    }
    clampTransitions(p, track, item.id);
  },
  slip(p, e: { item: string; sourceIn: number }) {
    const { track, item } = findItem(p, e.item);
    unlocked(track);
    if (!plays(item)) refuse(translate('Only clips and audio play part of a file.'));
    const len = fileLength(p, item);
    const s = Math.max(0, len !== undefined ? Math.min(Math.round(e.sourceIn), len - 1) : Math.round(e.sourceIn));
    item.sourceIn = s;
    if (len !== undefined) item.duration = Math.max(1, Math.min(item.duration, timelineLength(item, len - s)));
    clampFades(item);
  },
  speed(p, e: { item: string; speed: number; ripple?: boolean }) {
    const { scene, track, item } = findItem(p, e.item);
    unlocked(track);
    if (!plays(item)) refuse(translate('Only clips and audio have a speed.'));
    const old = speedOf(item);
    if (old === 0) refuse(translate("A held frame doesn't play. Change its length instead."));
    if (!(e.speed >= SPEED_MIN && e.speed <= SPEED_MAX)) refuse(translate('The speed must be between {min}× and 4×.', [SPEED_MIN]));
    if (e.speed === old) return;
    const duration = Math.max(1, Math.round(sourceLength(item, item.duration) / e.speed));
    const diff = duration - item.duration;
    const ripple = rippleTracks(scene, new Set([track.id]));
    const oldEnd = itemEnd(item);
    if (e.ripple && diff > 0) insertTime(p, scene, ripple, oldEnd, diff);
    item.duration = duration;
    if (e.speed === 1) delete item.speed;
    else item.speed = e.speed;
    const k = old / e.speed;
    if (item.keyframes && item.kind === 'clip') item.keyframes = item.keyframes.map((kf) => ({ ...kf, at: Math.round(kf.at * k) }));
    if (item.volumeChanges) item.volumeChanges = item.volumeChanges.map((c) => ({ ...c, at: Math.round(c.at * k) }));
    clampFades(item);
    if (!e.ripple && diff > 0) clearRange(track, oldEnd, itemEnd(item), item.id);
    if (e.ripple && diff < 0) removeTime(p, scene, ripple, itemEnd(item), oldEnd);
    for (const t of sceneTracks(scene)) clampTransitions(p, t, item.id);
    for (const tr of track.transitions) if (tr.to === item.id) clampTransitions(p, track, tr.from);
  },
  remove(p, e: { items: string[]; ripple?: boolean }) {
    const spans = new Map<SceneNode, { tracks: Set<string>; spans: [number, number][] }>();
    for (const id of e.items) {
      const { scene, track, item } = findItem(p, id);
      unlocked(track);
      track.items = track.items.filter((i) => i.id !== id);
      const s = spans.get(scene) ?? { tracks: new Set(), spans: [] };
      s.tracks.add(track.id);
      s.spans.push([item.start, itemEnd(item)]);
      spans.set(scene, s);
    }
    if (!e.ripple) return;
    for (const [scene, s] of spans) {
      const merged: [number, number][] = [];
      for (const sp of s.spans.sort((a, b) => a[0] - b[0])) {
        const last = merged[merged.length - 1];
        if (last && sp[0] <= last[1]) last[1] = Math.max(last[1], sp[1]);
        else merged.push([...sp]);
      }
      const tracks = rippleTracks(scene, s.tracks);
      for (const [a, b] of merged.reverse()) removeTime(p, scene, tracks, a, b);
    }
  },
  'close-gap'(p, e: { track: string; at: number }) {
    const { scene, track } = findTrack(p, e.track);
    unlocked(track);
    const before = track.items.filter((i) => i.start <= e.at);
    const inside = track.items.some((i) => i.start <= e.at && itemEnd(i) > e.at);
    const next = track.items.find((i) => i.start > e.at);
    if (inside || !next) return refuse(translate("There's no gap there to close."));
    const a = before.reduce((m, i) => Math.max(m, itemEnd(i)), 0);
    const b = next.start;
    const tracks = rippleTracks(scene, new Set([track.id]));
    for (const t of tracks)
      if (t.items.some((i) => i.start < b && itemEnd(i) > a))
        refuse(translate('Something on {track} plays in that gap. Lock that track to close the gap on the others.', [t.name]));
    removeTime(p, scene, tracks, a, b);
  },
  update(p, e: { item: string; changes: Partial<TimelineItem> }) {
    const { track, item } = findItem(p, e.item);
    unlocked(track);
    const allowed: Record<string, readonly string[]> = {
      clip: ['transform', 'keyframes', 'opacity', 'volume', 'volumeChanges', 'audioOffset', 'fadeIn', 'fadeOut', 'look'],
      image: ['transform', 'keyframes', 'opacity', 'fadeIn', 'fadeOut', 'fitScene', 'look'],
      title: ['transform', 'keyframes', 'opacity', 'fadeIn', 'fadeOut', 'text', 'style', 'animate'],
      sound: ['volume', 'volumeChanges', 'fadeIn', 'fadeOut'],
    };
    const h = item as Record<string, unknown>;
    for (const key of own(allowed, item.kind) ?? []) {
      if (!hasOwn(e.changes, key)) continue;
      const v = structuredClone((e.changes as Record<string, unknown>)[key]);
      if (v === undefined) delete h[key];
      else h[key] = v;
    }
    if (item.fitScene === false) delete item.fitScene;
    if (h.look === null) delete h.look;
    if (item.animate && !item.animate.in && !item.animate.out) delete item.animate;
    for (const key of ['keyframes', 'volumeChanges'] as const) {
      const list = item[key] as { at: number }[] | undefined;
      if (!list) continue;
      const kept = list.filter((k) => k.at > 0).sort((a, b) => a.at - b.at);
      if (kept.length > 0) (item as Record<string, unknown>)[key] = kept;
      else delete item[key];
    }
    clampFades(item);
  },
  transition(p, e: { from: string; spec: { kind: ItemTransitionKind; duration: number } | null }) {
    const { track, item } = findItem(p, e.from);
    unlocked(track);
    const room = transitionRoom(p, track, item);
    if (room === null) return refuse(translate('A transition needs an item right after this one.'));
    track.transitions = track.transitions.filter((t) => t.from !== item.id);
    if (e.spec === null) return;
    if (e.spec.duration > room) refuse(translate("There's only enough media for a {room} s transition here.", [(room / SECOND).toFixed(1)]));
    const next = track.items.find((x) => x.id !== item.id && x.start === itemEnd(item))!;
    track.transitions.push({ id: newId(), from: item.id, to: next.id, kind: e.spec.kind, duration: Math.round(e.spec.duration) });
  },
  'insert-time'(p, e: { scene: string; at: number; duration: number }) {
    const scene = findScene(p, e.scene);
    insertTime(p, scene, rippleTracks(scene, new Set()), Math.round(e.at), Math.round(e.duration));
  },
  'remove-time'(p, e: { scene: string; start: number; end: number }) {
    const scene = findScene(p, e.scene);
    removeTime(p, scene, rippleTracks(scene, new Set()), Math.round(e.start), Math.round(e.end));
  },
  'update-scene'(p, e: { scene: string; changes: Partial<SceneNode> }) {
    const scene = findScene(p, e.scene) as Record<string, unknown>;
    for (const [k, v] of Object.entries(structuredClone(e.changes))) {
      if (k === 'id' || k === 'type') continue;
      if (v === undefined || v === null) delete scene[k];
      else scene[k] = v;
    }
  },
  'put-marker'(p, e: { scene: string; marker: Marker }) {
    const scene = findScene(p, e.scene);
    const m = { ...e.marker, at: Math.max(0, Math.round(e.marker.at)) };
    scene.timeline.markers = [...scene.timeline.markers.filter((x) => x.id !== m.id), m].sort((a, b) => a.at - b.at);
  },
  'remove-marker'(p, e: { scene: string; marker: string }) {
    const scene = findScene(p, e.scene);
    scene.timeline.markers = scene.timeline.markers.filter((x) => x.id !== e.marker);
  },
  'split-scene'(p, e: { scene: string; at: number; id?: string }) {
    const scene = findScene(p, e.scene);
    const at = Math.round(e.at);
    if (!(at > 0 && at < sceneDuration(scene))) refuse(translate('Split somewhere inside the scene.'));
    const copy: SceneNode = {
      id: e.id ?? newId(),
      type: 'scene',
      name: `${scene.name ?? translate('Scene')} (2)`,
      exits: { ...scene.exits },
      timeline: { video: [], audio: [], markers: [] },
    };
    for (const kind of ['video', 'audio'] as const)
      for (const track of scene.timeline[kind]) {
        const t: Track = { ...track, id: newId(), items: [], transitions: [] };
        for (const it of [...track.items]) if (it.start < at && itemEnd(it) > at) splitAt(track, it, at);
        const moving = new Set(track.items.filter((i) => i.start >= at).map((i) => i.id));
        t.items = track.items.filter((i) => moving.has(i.id)).map((i) => ({ ...i, start: i.start - at }));
        track.items = track.items.filter((i) => !moving.has(i.id));
        t.transitions = track.transitions.filter((tr) => moving.has(tr.from) && moving.has(tr.to));
        track.transitions = track.transitions.filter((tr) => !moving.has(tr.from) && !moving.has(tr.to));
        copy.timeline[kind].push(t);
      }
    copy.timeline.markers = scene.timeline.markers.filter((m) => m.at >= at).map((m) => ({ ...m, at: m.at - at }));
    scene.timeline.markers = scene.timeline.markers.filter((m) => m.at < at);
    for (const set of p.captions) {
      const cues = own(set.byScene, scene.id);
      if (!cues) continue;
      setOwn(set.byScene, scene.id, cues.filter((c) => c.start < at).map((c) => ({ ...c, end: Math.min(c.end, at) })));
      const later = cues.filter((c) => c.end > at).map((c) => ({ ...c, id: newId(), start: Math.max(c.start, at) - at, end: c.end - at }));
      if (later.length > 0) setOwn(set.byScene, copy.id, later);
    }
    if (scene.transitionOut) copy.transitionOut = scene.transitionOut;
    if (scene.captionsFrom) copy.captionsFrom = scene.captionsFrom;
    delete scene.transitionOut;
    scene.exits = { next: copy.id };
    for (const st of p.soundtracks) st.endWith = st.endWith.map((id) => (id === scene.id ? copy.id : id));
    const i = p.flow.nodes.indexOf(scene);
    p.flow.nodes.splice(i + 1, 0, copy);
  },
  'put-node'(p, e: { node: FlowNode }) {
    const n = structuredClone(e.node);
    const i = p.flow.nodes.findIndex((x) => x.id === n.id);
    if (i >= 0) p.flow.nodes[i] = n;
    else p.flow.nodes.push(n);
  },
  'add-step'(p, e: { node: FlowNode; after: string | null; outcome?: string }) {
    const n = structuredClone(e.node);
    n.exits ??= {};
    const noExits = Object.keys(n.exits).length === 0;
    if (e.after === null) {
      if (noExits && p.flow.nodes.some((x) => x.id === p.flow.start)) setOwn(n.exits, defaultExit(n), p.flow.start);
      p.flow.start = n.id;
      p.flow.nodes.push(n);
      return;
    }
    const parent = node(p, e.after);
    const outcome = e.outcome === undefined || (e.outcome === 'next' && parent.type === 'branch') ? firstFreeOutcome(parent) : e.outcome;
    const old = own(parent.exits, outcome);
    if (old !== undefined && noExits) setOwn(n.exits, defaultExit(n), old);
    setOwn(parent.exits, outcome, n.id);
    p.flow.nodes.push(n);
  },
  'remove-node'(p, e: { node: string }) {
    const gone = node(p, e.node);
    if (p.flow.nodes.length === 1) refuse(translate('A project needs at least one step.'));
    const nextRaw = own(gone.exits, 'next');
    const target = nextRaw !== undefined && nextRaw !== gone.id ? nextRaw : undefined;
    p.flow.nodes = p.flow.nodes.filter((n) => n !== gone);
    const parents = new Set<string>();
    for (const n of p.flow.nodes)
      for (const [k, v] of Object.entries(n.exits))
        if (v === gone.id) {
          parents.add(n.id);
          if (target !== undefined) setOwn(n.exits, k, target);
          else delete n.exits[k];
        }
    if (p.flow.start === gone.id) p.flow.start = target ?? p.flow.nodes[0].id;
    for (const set of p.captions) delete set.byScene[gone.id];
    delete p.output.route[gone.id];
    for (const st of p.soundtracks) {
      if (st.startWith === gone.id && target !== undefined) st.startWith = target;
      if (st.endWith.includes(gone.id)) {
        const rest = st.endWith.filter((id) => id !== gone.id);
        st.endWith = target !== undefined ? [...new Set([...rest, ...parents])] : rest;
      }
    }
  },
  connect(p, e: { from: string; outcome: string; to: string | null }) {
    const from = node(p, e.from);
    if (e.to === null) {
      delete from.exits[e.outcome];
      if (own(p.output.route, from.id) === e.outcome) delete p.output.route[from.id];
      return;
    }
    node(p, e.to);
    setOwn(from.exits, e.outcome, e.to);
  },
  'set-start'(p, e: { node: string }) {
    p.flow.start = node(p, e.node).id;
  },
  'set-output'(p, e: { mode: Project['output']['mode'] }) {
    p.output.mode = e.mode;
  },
  'set-limit'(p, e: { limit: { seconds: number; name: string } | null }) {
    if (e.limit === null) delete p.settings.limit;
    else p.settings.limit = { ...e.limit };
  },
  'set-route'(p, e: { node: string; outcome: string | null }) {
    const n = node(p, e.node);
    if (e.outcome === null) {
      delete p.output.route[n.id];
      return;
    }
    if (!hasOwn(n.exits, e.outcome)) refuse(translate("That exit isn't connected to anything."));
    setOwn(p.output.route, n.id, e.outcome);
  },
  'set-shape'(p, e: { shape: ShapeId }) {
    const size = shapeSize(e.shape);
    const old = p.settings;
    if (size.width === old.width && size.height === old.height) return;
    for (const scene of scenes(p))
      for (const track of scene.timeline.video)
        for (const it of track.items) {
          const mode = it.kind === 'title' ? 'text' : 'picture';
          if (it.transform) it.transform = { ...it.transform, ...refitBox(it.transform, old, size, mode) };
          if (it.keyframes) for (const k of it.keyframes) if (k.box) k.box = refitBox(k.box, old, size, mode);
        }
    for (const b of p.bakes) {
      const short = Math.min(b.video.width, b.video.height);
      const s = Math.min(size.width, size.height);
      b.video = { ...b.video, width: even((size.width * short) / s), height: even((size.height * short) / s) };
    }
    p.settings = { ...p.settings, width: size.width, height: size.height };
  },
  'flow-options'(p, e: { changes: Partial<Project['flow']> }) {
    for (const k of ['variables', 'viewer'] as const) if (e.changes[k] !== undefined) (p.flow as Record<string, unknown>)[k] = structuredClone(e.changes[k]);
  },
  'put-asset'(p, e: { asset: ProjectAsset }) {
    const a = structuredClone(e.asset);
    const i = p.assets.findIndex((x) => x.id === a.id);
    if (i >= 0) p.assets[i] = a;
    else p.assets.push(a);
  },
  'media-changed'(p, e: { asset: string; probe?: { duration?: number; width?: number; height?: number } }) {
    const a = p.assets.find((x) => x.id === e.asset);
    if (a && e.probe) for (const k of ['duration', 'width', 'height'] as const) if (typeof e.probe[k] === 'number') a[k] = e.probe[k];
    for (const scene of scenes(p)) {
      const uses = sceneTracks(scene).some((t) => t.items.some((i) => i.asset === e.asset));
      if (uses && !(scene.changedMedia ?? []).includes(e.asset)) scene.changedMedia = [...(scene.changedMedia ?? []), e.asset];
    }
  },
  'media-checked'(p, e: { node: string }) {
    delete (node(p, e.node) as SceneNode).changedMedia;
  },
  'asset-captions'(p, e: { asset: string; language: string; cues: CaptionCue[] }) {
    const lang = e.language.split(/[-_]/)[0].toLowerCase() || 'en';
    for (const set of p.captions) if (hasOwn(set.byAsset, e.asset) && (e.cues.length === 0 || set.language !== lang)) delete set.byAsset[e.asset];
    if (e.cues.length === 0) return;
    let set = p.captions.find((c) => c.language === lang);
    if (!set) {
      set = { id: newId(), language: lang, label: languageLabel(lang), byAsset: {}, byScene: {} };
      p.captions.push(set);
    }
    setOwn(set.byAsset, e.asset, structuredClone(e.cues));
  },
  'caption-style'(p, e: { captions: string; style: CaptionStyle | null }) {
    const set = p.captions.find((c) => c.id === e.captions) ?? refuse(translate("Those captions don't exist."));
    if (e.style === null) delete set.open;
    else set.open = structuredClone(e.style);
  },
  'put-bake'(p, e: { bake: Bake }) {
    const b = structuredClone(e.bake);
    const i = p.bakes.findIndex((x) => x.id === b.id);
    if (i >= 0) p.bakes[i] = b;
    else p.bakes.push(b);
  },
  'add-track'(p, e: { scene: string; kind: 'video' | 'audio'; id?: string; after?: string }) {
    const scene = findScene(p, e.scene);
    const letter = e.kind === 'video' ? 'V' : 'A';
    const names = new Set(sceneTracks(scene).map((t) => t.name));
    let n = 1;
    while (names.has(`${letter}${n}`)) n++;
    const list = scene.timeline[e.kind];
    const track: Track = { id: e.id ?? newId(), name: `${letter}${n}`, items: [], transitions: [] };
    if (e.after !== undefined) {
      const i = list.findIndex((t) => t.id === e.after);
      if (i < 0) refuse(translate("That isn't one of the scene's {kind} tracks.", [e.kind]));
      list.splice(i + 1, 0, track);
    } else list.push(track);
  },
  'update-track'(p, e: { track: string; changes: Partial<Track> }) {
    const { track, kind } = findTrack(p, e.track);
    if (kind === 'video' && e.changes.muted !== undefined) refuse(translate('Video tracks are hidden, not muted.'));
    if (kind === 'audio' && e.changes.hidden !== undefined) refuse(translate('Audio tracks are muted, not hidden.'));
    const h = track as Record<string, unknown>;
    for (const [k, v] of Object.entries(structuredClone(e.changes))) {
      if (k === 'id' || k === 'items' || k === 'transitions') continue;
      if (v === false || v === undefined || v === null) delete h[k];
      else h[k] = v;
    }
  },
  'remove-track'(p, e: { track: string }) {
    const { scene, track, kind } = findTrack(p, e.track);
    if (kind === 'video' && scene.timeline.video.length === 1) refuse(translate('A scene needs a video track.'));
    scene.timeline[kind] = scene.timeline[kind].filter((t) => t !== track);
  },
  'detach-audio'(p, e: { item: string; sound: string }) {
    const { scene, track, item } = findItem(p, e.item);
    unlocked(track);
    if (item.kind !== 'clip') refuse(translate('Only clips have sound to detach.'));
    if (p.assets.find((a) => a.id === item.asset)?.hasAudio === false) refuse(translate('This recording has no sound.'));
    if (speedOf(item) === 0) refuse(translate('A held frame has no sound.'));
    let start = item.start + (item.audioOffset ?? 0);
    let duration = item.duration;
    let sourceIn = item.sourceIn ?? 0;
    let cut = 0;
    if (start < 0) {
      cut = -start;
      duration -= cut;
      sourceIn += sourceLength(item, cut);
      start = 0;
    }
    if (duration <= 0) refuse(translate("There's no sound left to detach."));
    const sound: TimelineItem = { id: e.sound, kind: 'sound', asset: item.asset, start, duration, sourceIn };
    if (item.volume !== undefined && !(item.volume === 0 && !(item.volumeChanges ?? []).some((c) => c.volume > 0))) sound.volume = item.volume;
    if (item.volumeChanges) {
      sound.volumeChanges = item.volumeChanges;
      cutFront(sound, cut);
    }
    if (item.speed !== undefined) sound.speed = item.speed;
    if (item.fadeIn !== undefined) sound.fadeIn = item.fadeIn;
    if (item.fadeOut !== undefined) sound.fadeOut = item.fadeOut;
    clampFades(sound);
    item.volume = 0;
    delete item.volumeChanges;
    delete item.audioOffset;
    const end = start + duration;
    let target = scene.timeline.audio.find((t) => !t.locked && !t.muted && !t.items.some((i) => i.start < end && itemEnd(i) > start));
    if (!target) {
      const names = new Set(sceneTracks(scene).map((t) => t.name));
      let n = 1;
      while (names.has(`A${n}`)) n++;
      target = { id: newId(), name: `A${n}`, items: [], transitions: [] };
      scene.timeline.audio.push(target);
    }
    addItem(target, sound);
  },
  'lower-under-speech'(p, e: { item: string }) {
    const { scene, track, item } = findItem(p, e.item);
    unlocked(track);
    if (item.kind !== 'sound') refuse(translate('Only sounds can be lowered under speech.'));
    // Where the scene's other sound plays, in the sound's own time.
    const spans: [number, number][] = [];
    const hasSound = (i: TimelineItem) => p.assets.find((a) => a.id === i.asset)?.hasAudio !== false;
    for (const t of scene.timeline.video) {
      if (t.hidden) continue;
      for (const c of t.items) {
        if (c.kind !== 'clip' || isSilentItem(c) || !hasSound(c) || speedOf(c) <= 0) continue;
        const offset = c.audioOffset ?? 0;
        spans.push([c.start + offset - item.start, itemEnd(c) + offset - item.start]);
      }
    }
    for (const t of scene.timeline.audio) {
      if (t.muted) continue;
      for (const o of t.items) if (o !== item) spans.push([o.start - item.start, itemEnd(o) - item.start]);
    }
    const lowered = duckUnder(item, spans);
    if (lowered.volume === undefined) delete item.volume;
    else item.volume = lowered.volume;
    if (lowered.volumeChanges) item.volumeChanges = lowered.volumeChanges;
    else delete item.volumeChanges;
  },
  'style-text'(p, e: { track: string; style: TimelineItem['style'] }) {
    const { track } = findTrack(p, e.track);
    unlocked(track);
    const texts = track.items.filter((i) => i.kind === 'title');
    if (texts.length === 0) refuse(translate('{track} has no text.', [track.name]));
    for (const t of texts) t.style = structuredClone(e.style);
  },
  'put-soundtrack'(p, e: { soundtrack: Soundtrack }) {
    const st = structuredClone(e.soundtrack);
    const a = p.assets.find((x) => x.id === st.asset) ?? refuse(translate("That media isn't in the project."));
    if (st.picture && a.kind === 'audio') refuse(translate('"{name}" has no video.', [a.name]));
    if (!st.picture && (a.kind === 'image' || a.hasAudio === false)) refuse(translate('"{name}" has no sound.', [a.name]));
    node(p, st.startWith);
    const i = p.soundtracks.findIndex((x) => x.id === st.id);
    if (i >= 0) p.soundtracks[i] = st;
    else p.soundtracks.push(st);
  },
  'remove-soundtrack'(p, e: { soundtrack: string }) {
    p.soundtracks = p.soundtracks.filter((s) => s.id !== e.soundtrack);
  },
  batch(p, e: { edits: ProjectEdit[] }) {
    for (const sub of e.edits) run(p, sub);
  },
};

const even = (v: number): number => Math.max(2, 2 * Math.round(v / 2));
const r4 = (v: number): number => Math.round(v * 10_000) / 10_000;

/** Refits a box made for one frame size to another, keeping its look and its nearest edges. */
export function refitBox<B extends { x: number; y: number; width: number; height: number }>(
  b: B,
  from: { width: number; height: number },
  to: { width: number; height: number },
  mode: 'text' | 'picture',
): { x: number; y: number; width: number; height: number } {
  if (Math.abs(b.x) < 0.005 && Math.abs(b.y) < 0.005 && Math.abs(b.width - 1) < 0.01 && Math.abs(b.height - 1) < 0.01)
    return { x: b.x, y: b.y, width: b.width, height: b.height };
  const fs = Math.min(from.width, from.height);
  const ts = Math.min(to.width, to.height);
  // Sizes in units of each frame's short side.
  const w0 = (b.width * from.width) / fs;
  const h0 = (b.height * from.height) / fs;
  const fw = to.width / ts;
  const fh = to.height / ts;
  let w: number;
  let h: number;
  if (mode === 'picture') {
    const k = Math.sqrt((fw * fh) / ((from.width / fs) * (from.height / fs)));
    w = w0 * k;
    h = h0 * k;
    const shrink = Math.min(1, fw / w, fh / h);
    w *= shrink;
    h *= shrink;
  } else {
    w = Math.min(fw, b.width * fw);
    h = (w0 * h0) / w;
  }
  const axis = (pos: number, size: number, newSize: number, frame: number): number => {
    const c = pos + size / 2;
    let v: number;
    if (c < 0.4) v = pos;
    else if (c > 0.6) v = 1 - (1 - pos - size) - newSize;
    else v = c - newSize / 2;
    return r4(Math.min(Math.max(v, 0), Math.max(0, 1 - newSize)) + 0 * frame);
  };
  const nw = w / fw;
  const nh = h / fh;
  return { x: axis(b.x, b.width, nw, fw), y: axis(b.y, b.height, nh, fh), width: r4(nw), height: r4(nh) };
}

export function languageLabel(code: string): string {
  try {
    return new Intl.DisplayNames(['en'], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

function run(p: Project, e: ProjectEdit): void {
  const f = own(ops, (e as { op: string }).op);
  if (!f) refuse(translate("This change isn't known to this version of the app."));
  f!(p, e as never);
}

/** The project after an edit, or `EditRefused` with the sentence to show. */
export function applyEdit(project: Project, edit: ProjectEdit): Project {
  const p = structuredClone(project);
  run(p, edit);
  normalise(p);
  return p;
}

export type { ItemTransform };
