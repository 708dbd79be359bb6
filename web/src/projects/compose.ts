// The composition model: a show is visits on a time line, a scene is layers and sounds, and at
// any time the model says what shows, in which order, how strongly and where.
import { FlowError } from './flow';
import { own } from './own';
import {
  boxAt,
  isSilentItem,
  itemEnd,
  opacityAt,
  sceneDuration,
  sourceLength,
  speedOf,
  timelineLength,
  volumeAt,
} from './timeline';
import type { ItemTransform, ItemTransitionKind, Project, SceneNode, Soundtrack, TimelineItem, Track } from './types';

export interface Ramp {
  start: number;
  duration: number;
  dir: 'in' | 'out';
}

export function rampValue(r: Ramp, t: number): number {
  let f: number;
  if (r.duration <= 0) f = t >= r.start ? 1 : 0;
  else f = Math.min(1, Math.max(0, (t - r.start) / r.duration));
  return r.dir === 'in' ? f : 1 - f;
}

export interface TintRamp extends Ramp {
  color: string;
}

export interface Sweep {
  kind: ItemTransitionKind;
  side: 'in' | 'out';
  start: number;
  duration: number;
}

export interface Layer {
  item: TimelineItem;
  z: number;
  start: number;
  end: number;
  sourceIn: number;
  speed: number;
  alpha: Ramp[];
  tint: TintRamp[];
  sweeps: Sweep[];
}

export interface SoundEntry {
  key: string;
  asset: string;
  start: number;
  end: number;
  sourceIn: number;
  speed: number;
  volume: number;
  changes?: { at: number; volume: number }[];
  ramps: Ramp[];
  picture?: string;
}

export interface ScenePlan {
  duration: number;
  layers: Layer[];
  tracks: { layers: Layer[]; longest: number }[];
  clips: Layer[];
  sounds: SoundEntry[];
}

interface Parts {
  inExtend: number;
  outExtend: number;
  blend?: Ramp;
  tint: TintRamp[];
  sweeps: Sweep[];
  soundIn?: Ramp;
  soundOut?: Ramp;
}

/** What a track's transitions do to each of its items: the same rules as the FFmpeg export. */
function transitionParts(track: Track): Map<string, Parts> {
  const parts = new Map<string, Parts>();
  const get = (id: string) => {
    let p = parts.get(id);
    if (!p) parts.set(id, (p = { inExtend: 0, outExtend: 0, tint: [], sweeps: [] }));
    return p;
  };
  for (const tr of track.transitions) {
    const a = track.items.find((i) => i.id === tr.from);
    const b = track.items.find((i) => i.id === tr.to);
    if (!a || !b || itemEnd(a) !== b.start) continue;
    const c = b.start;
    const L = tr.duration;
    const pa = get(a.id);
    const pb = get(b.id);
    if (tr.kind === 'dip-black' || tr.kind === 'dip-white') {
      const color = tr.kind === 'dip-black' ? '#000000' : '#ffffff';
      pa.tint.push({ start: c - L / 2, duration: L / 2, dir: 'out', color });
      pb.tint.push({ start: c, duration: L / 2, dir: 'in', color });
      pa.soundOut = { start: c - L / 2, duration: L / 2, dir: 'out' };
      pb.soundIn = { start: c, duration: L / 2, dir: 'in' };
    } else {
      pa.outExtend = L / 2;
      pb.inExtend = L / 2;
      pa.soundOut = { start: c - L / 2, duration: L, dir: 'out' };
      pb.soundIn = { start: c - L / 2, duration: L, dir: 'in' };
      if (tr.kind === 'dissolve') pb.blend = { start: c - L / 2, duration: L, dir: 'in' };
      else {
        pa.sweeps.push({ kind: tr.kind, side: 'out', start: c - L / 2, duration: L });
        pb.sweeps.push({ kind: tr.kind, side: 'in', start: c - L / 2, duration: L });
      }
    }
  }
  return parts;
}

function soundEntry(item: TimelineItem, key: string, p: Parts | undefined, start: number, sourceIn: number, end: number, duration: number): SoundEntry | null {
  const ramps: Ramp[] = [];
  const s = Math.max(0, start);
  if (p?.soundIn) ramps.push({ ...p.soundIn, start: Math.max(p.soundIn.start, s) });
  else if (item.fadeIn) ramps.push({ start: s, duration: item.fadeIn, dir: 'in' });
  if (p?.soundOut) ramps.push({ ...p.soundOut, start: Math.max(p.soundOut.start, s) });
  else if (item.fadeOut) ramps.push({ start: end - item.fadeOut, duration: item.fadeOut, dir: 'out' });
  const e = Math.min(end, duration);
  if (e <= s) return null;
  const entry: SoundEntry = {
    key,
    asset: item.asset ?? '',
    start: s,
    end: e,
    sourceIn: sourceIn + (s > start ? sourceLength(item, s - start) : 0),
    speed: speedOf(item),
    volume: item.volume ?? 1,
    ramps,
  };
  if (item.volumeChanges) entry.changes = item.volumeChanges.map((c) => ({ at: c.at + item.start, volume: c.volume }));
  return entry;
}

export function scenePlan(scene: SceneNode, isSilent: (asset: string) => boolean): ScenePlan {
  const duration = sceneDuration(scene);
  const layers: Layer[] = [];
  const tracks: ScenePlan['tracks'] = [];
  const sounds: SoundEntry[] = [];
  let z = 0;
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    const parts = transitionParts(track);
    const own: Layer[] = [];
    for (const item of track.items) {
      const p = parts.get(item.id);
      let start = item.start - (p?.inExtend ?? 0);
      let sourceIn = (item.sourceIn ?? 0) - sourceLength(item, p?.inExtend ?? 0);
      if (sourceIn < 0 && (item.kind === 'clip' || item.kind === 'sound')) {
        start += timelineLength(item, -sourceIn);
        sourceIn = 0;
      }
      const end = Math.min(duration, itemEnd(item) + (p?.outExtend ?? 0));
      if (end <= start) continue;
      const alpha: Ramp[] = [];
      if (item.fadeIn) alpha.push({ start: item.start, duration: item.fadeIn, dir: 'in' });
      if (item.fadeOut) alpha.push({ start: itemEnd(item) - item.fadeOut, duration: item.fadeOut, dir: 'out' });
      if (p?.blend) alpha.push(p.blend);
      const layer: Layer = { item, z: z++, start, end, sourceIn, speed: speedOf(item), alpha, tint: p?.tint ?? [], sweeps: p?.sweeps ?? [] };
      own.push(layer);
      layers.push(layer);
      if (item.kind === 'clip' && !isSilentItem(item) && speedOf(item) > 0 && !isSilent(item.asset ?? '')) {
        const offset = item.audioOffset ?? 0;
        const e = soundEntry(item, offset ? `${item.id}+sound` : item.id, p, start + offset, sourceIn, end + offset, duration);
        if (e) {
          if (!offset) e.picture = item.id;
          sounds.push(e);
        }
      }
    }
    own.sort((a, b) => a.start - b.start);
    tracks.push({ layers: own, longest: own.reduce((m, l) => Math.max(m, l.end - l.start), 0) });
  }
  for (const track of scene.timeline.audio) {
    if (track.muted) continue;
    const parts = transitionParts(track);
    for (const item of track.items) {
      if (item.kind !== 'sound' || isSilentItem(item) || speedOf(item) <= 0 || isSilent(item.asset ?? '')) continue;
      const p = parts.get(item.id);
      const start = item.start - (p?.inExtend ?? 0);
      const e = soundEntry(item, item.id, p, start, Math.max(0, (item.sourceIn ?? 0) - sourceLength(item, p?.inExtend ?? 0)), itemEnd(item) + (p?.outExtend ?? 0), duration);
      if (e) sounds.push(e);
    }
  }
  return { duration, layers, tracks, clips: layers.filter((l) => l.item.kind === 'clip'), sounds };
}

export interface LayerAt {
  span: Layer;
  box: ItemTransform;
  alpha: number;
  tint: { color: string; amount: number } | null;
  sweep: { from: number; to: number; shift: number } | null;
  source: number;
}

function sweepAt(s: Sweep, t: number): { from: number; to: number; shift: number } {
  const p = Math.min(1, Math.max(0, s.duration <= 0 ? 1 : (t - s.start) / s.duration));
  switch (s.kind) {
    case 'wipe-left':
      return s.side === 'in' ? { from: 1 - p, to: 1, shift: 0 } : { from: 0, to: 1 - p, shift: 0 };
    case 'wipe-right':
      return s.side === 'in' ? { from: 0, to: p, shift: 0 } : { from: p, to: 1, shift: 0 };
    case 'slide-left':
      return { from: 0, to: 1, shift: s.side === 'in' ? 1 - p : -p };
    case 'slide-right':
      return { from: 0, to: 1, shift: s.side === 'in' ? p - 1 : p };
    default:
      return { from: 0, to: 1, shift: 0 };
  }
}

export function layersAt(plan: ScenePlan, t: number): LayerAt[] {
  const out: LayerAt[] = [];
  for (const track of plan.tracks) {
    const list = track.layers;
    // The last layer starting at or before t, then back as far as the longest layer reaches.
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].start <= t) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo - 1; i >= 0 && list[i].start >= t - track.longest; i--) {
      const l = list[i];
      if (t < l.start || t >= l.end) continue;
      const local = t - l.item.start;
      let alpha = opacityAt(l.item, local);
      for (const r of l.alpha) alpha *= rampValue(r, t);
      let tint: LayerAt['tint'] = null;
      for (const r of l.tint) {
        const amount = 1 - rampValue(r, t);
        if (amount > 0 && (!tint || amount > tint.amount)) tint = { color: r.color, amount };
      }
      let sweep: LayerAt['sweep'] = null;
      for (const s of l.sweeps) {
        if (t < s.start || t > s.start + s.duration) continue;
        const v = sweepAt(s, t);
        sweep = sweep ? { from: Math.max(sweep.from, v.from), to: Math.min(sweep.to, v.to), shift: sweep.shift + v.shift } : v;
      }
      if (sweep && sweep.from === 0 && sweep.to === 1 && sweep.shift === 0) sweep = null;
      out.push({ span: l, box: boxAt(l.item, local), alpha, tint, sweep, source: l.sourceIn + sourceLength(l.item, t - l.start) });
    }
  }
  return out.sort((a, b) => a.span.z - b.span.z);
}

export function soundGain(e: SoundEntry, t: number): number {
  if (t < e.start || t >= e.end) return 0;
  let v = e.changes ? volumeAt({ id: '', kind: 'sound', start: 0, duration: 0, volume: e.volume, volumeChanges: e.changes }, t) : e.volume;
  for (const r of e.ramps) v *= rampValue(r, t);
  return v;
}

// --- Shows ---

export interface Visit {
  kind: 'scene' | 'card' | 'question';
  key: string;
  node: string;
  start: number;
  duration?: number;
  end?: number | null;
  fadeIn?: { duration: number; color: string };
  fadeOut?: { duration: number; color: string };
  overlapIn?: { kind: string; duration: number };
  showAnswer?: boolean;
}

export interface Run {
  soundtrack: string;
  start: number;
  end: number | null;
  fadeAfter?: boolean;
}

export interface Show {
  visits: Visit[];
  runs: Run[];
  duration: number | null;
}

/** The pieces of a bake plan, as the renderers lay them out. */
export interface PlanPiece {
  kind: 'scene' | 'card';
  node: string;
  start: number;
  duration: number;
  fadeIn?: Visit['fadeIn'];
  fadeOut?: Visit['fadeOut'];
  overlapIn?: Visit['overlapIn'];
  showAnswer?: boolean;
}

export function showFromPlan(plan: { pieces: PlanPiece[]; soundtracks: Run[] }): Show {
  const visits: Visit[] = plan.pieces.map((p, n) => {
    const v: Visit = { kind: p.kind, key: String(n), node: p.node, start: p.start, duration: p.duration };
    if (p.fadeIn) v.fadeIn = p.fadeIn;
    if (p.fadeOut) v.fadeOut = p.fadeOut;
    if (p.overlapIn) v.overlapIn = p.overlapIn;
    if (p.showAnswer !== undefined) v.showAnswer = p.showAnswer;
    return v;
  });
  const end = visits.reduce((m, v) => Math.max(m, v.start + (v.duration ?? 0)), 0);
  return { visits, runs: plan.soundtracks.map((r) => ({ ...r })), duration: end };
}

const visitEnd = (v: Visit): number | null => (v.kind === 'question' ? (v.end ?? null) : v.start + (v.duration ?? 0));

export interface StackEntry {
  visit: Visit;
  at: number;
  held: boolean;
  blend: { kind: string; progress: number } | null;
  shift: number;
  fade: { color: string; amount: number } | null;
}

function fadeOf(v: Visit, t: number): StackEntry['fade'] {
  let fade: StackEntry['fade'] = null;
  if (v.fadeIn) {
    const amount = 1 - rampValue({ start: v.start, duration: v.fadeIn.duration, dir: 'in' }, t);
    if (amount > 0) fade = { color: v.fadeIn.color, amount };
  }
  const end = visitEnd(v);
  if (v.fadeOut && end !== null) {
    const amount = 1 - rampValue({ start: end - v.fadeOut.duration, duration: v.fadeOut.duration, dir: 'out' }, t);
    if (amount > 0 && (!fade || amount > fade.amount)) fade = { color: v.fadeOut.color, amount };
  }
  return fade;
}

/** What shows at t, bottom first. */
export function stackAt(show: Show, t: number, holdsBehind: (visit: Visit) => boolean): StackEntry[] {
  const visits = show.visits;
  let top = -1;
  for (let i = 0; i < visits.length; i++) if (visits[i].start <= t) top = i;
  if (top < 0) return [];
  const out: StackEntry[] = [];
  const seen = new Set<number>();
  let shiftBelow = 0;
  let i = top;
  while (i >= 0 && !seen.has(i)) {
    seen.add(i);
    const v = visits[i];
    const end = visitEnd(v);
    const held = v.kind !== 'question' && end !== null && t >= end;
    const at = held ? Math.max(0, (v.duration ?? 0) - 1) : t - v.start;
    let blend: StackEntry['blend'] = null;
    let below = -1;
    if (v.overlapIn && t < v.start + v.overlapIn.duration) {
      const progress = v.overlapIn.duration > 0 ? (t - v.start) / v.overlapIn.duration : 1;
      blend = { kind: v.overlapIn.kind, progress };
      below = i - 1;
    } else if (v.kind !== 'scene' && holdsBehind(v)) {
      for (let j = i - 1; j >= 0; j--)
        if (visits[j].kind === 'scene') {
          below = j;
          break;
        }
    }
    out.push({ visit: v, at, held, blend, shift: shiftBelow, fade: fadeOf(v, t) });
    shiftBelow = blend?.kind === 'slide-left' ? -blend.progress : blend?.kind === 'slide-right' ? blend.progress : 0;
    i = below;
  }
  return out.reverse();
}

export function visitGain(show: Show, entry: StackEntry, t: number): number {
  if (entry.held) return 0;
  const n = show.visits.indexOf(entry.visit);
  const next = show.visits[n + 1];
  let g = (1 - (entry.fade?.amount ?? 0)) * (entry.blend ? entry.blend.progress : 1);
  if (next?.overlapIn && t >= next.start && t < next.start + next.overlapIn.duration) g *= 1 - (t - next.start) / next.overlapIn.duration;
  return g;
}

export interface SoundtrackState {
  position: number;
  gain: number;
  playing: boolean;
  ended: boolean;
}

export function soundtrackState(
  st: Soundtrack,
  run: Run,
  show: Show,
  t: number,
  opts: { audible: (t: number) => boolean; length?: number },
): SoundtrackState | null {
  const fadeOut = st.fadeOut ?? 0;
  const hardEnd = run.end === null ? Infinity : run.end + (run.fadeAfter ? fadeOut : 0);
  if (t < run.start || t >= hardEnd) return null;
  const waiting = show.visits.filter((v) => v.kind !== 'scene' && v.start < t && v.start >= run.start);
  const waitingNow = waiting.some((v) => {
    const e = visitEnd(v);
    return e === null || t < e;
  });
  let paused = 0;
  if (st.whileWaiting === 'pause')
    for (const v of waiting) {
      const e = visitEnd(v);
      paused += Math.min(t, e === null ? t : e) - v.start;
    }
  let position = st.sourceIn + (t - run.start) - paused;
  let ended = false;
  const length = opts.length;
  if (length !== undefined && position >= length) {
    if (st.loop && length > st.sourceIn) position = st.sourceIn + ((position - st.sourceIn) % (length - st.sourceIn));
    else ended = true;
  }
  let gain = st.volume ?? 1;
  if (st.duck !== undefined && opts.audible(t)) gain *= st.duck;
  if (waitingNow && st.whileWaiting === 'quiet') gain *= st.duck ?? 0.3;
  if (st.fadeIn) {
    const span = run.end === null ? st.fadeIn : Math.min(st.fadeIn, run.end - run.start);
    gain *= rampValue({ start: run.start, duration: span, dir: 'in' }, t);
  }
  if (fadeOut && run.end !== null) gain *= rampValue({ start: run.fadeAfter ? run.end : run.end - fadeOut, duration: fadeOut, dir: 'out' }, t);
  const pausedNow = waitingNow && st.whileWaiting === 'pause';
  return { position, gain, playing: !ended && !pausedNow, ended };
}

export function soundtrackPictures(p: Project, show: Show, visit: Visit, t: number, playing: boolean) {
  const out: { soundtrack: string; asset: string; fit: 'cover' | 'contain'; position: number; playing: boolean }[] = [];
  for (const run of show.runs) {
    const st = p.soundtracks.find((s) => s.id === run.soundtrack);
    if (!st?.picture) continue;
    const vEnd = visitEnd(visit) ?? Infinity;
    if (run.start > visit.start || (run.end !== null && run.end < vEnd)) continue;
    const len = p.assets.find((a) => a.id === st.asset)?.duration;
    const state = soundtrackState(st, run, show, t, { audible: () => false, length: len });
    if (state) out.push({ soundtrack: st.id, asset: st.asset, fit: st.picture.fit, position: state.position, playing: playing && state.playing });
  }
  return out;
}

export function frameAt(p: Project, show: Show, t: number, soundingScenes: (t: number) => boolean = () => false) {
  const nodes = new Map(p.flow.nodes.map((n) => [n.id, n]));
  const holds = (v: Visit) => {
    const n = nodes.get(v.node) as { backdrop?: unknown } | undefined;
    return n?.backdrop === 'hold';
  };
  const stack = stackAt(show, t, holds).map((e) => ({
    key: e.visit.key,
    kind: e.visit.kind,
    node: e.visit.node,
    at: e.at,
    held: e.held,
    blend: e.blend,
    shift: e.shift,
    fade: e.fade,
    gain: visitGain(show, e, t),
    showAnswer: e.visit.showAnswer ?? false,
    under: e.visit.kind === 'scene' ? soundtrackPictures(p, show, e.visit, t, !e.held) : [],
  }));
  const soundtracks = [];
  for (const run of show.runs) {
    const st = p.soundtracks.find((s) => s.id === run.soundtrack);
    if (!st) continue;
    const state = soundtrackState(st, run, show, t, { audible: soundingScenes, length: p.assets.find((a) => a.id === st.asset)?.duration });
    if (state) soundtracks.push({ key: `${st.id}@${run.start}`, asset: st.asset, loop: st.loop, ...state });
  }
  return { stack, soundtracks };
}

export { FlowError, own };
