// The in-page export's sound: the show sampled every few milliseconds into entries of one file
// each (so ducking, fades and visit blends become gain curves), and the pitch-keeping stretch
// used for clips played at another speed.
import { frameAt, soundGain, type ScenePlan, type Show } from '../compose';
import type { Project, SceneNode } from '../types';
import { isScene } from '../types';

export const SOUND_STEP = 5_000;

export interface SoundPlanEntry {
  key: string;
  asset: string;
  /** µs on the show. */
  at: number;
  /** µs into the file. */
  offset: number;
  speed: number;
  duration: number;
  /** One gain per step from `at`. */
  gains: number[];
}

/** True at show times where a scene visit plays sound (what soundtracks duck under). */
export function soundingScenes(project: Project, show: Show, spansOf: (scene: SceneNode) => readonly (readonly [number, number])[]): (t: number) => boolean {
  const nodes = new Map(project.flow.nodes.map((n) => [n.id, n]));
  return (t) => {
    for (const v of show.visits) {
      if (v.kind !== 'scene' || t < v.start || t >= v.start + (v.duration ?? 0)) continue;
      const n = nodes.get(v.node);
      if (!isScene(n)) continue;
      const at = t - v.start;
      if (spansOf(n).some(([a, b]) => at >= a && at < b)) return true;
    }
    return false;
  };
}

/** The show's sound as entries sampled every `step` µs over `duration`. */
export function soundPlan(project: Project, show: Show, planOf: (scene: SceneNode) => ScenePlan, duration: number, step = SOUND_STEP): SoundPlanEntry[] {
  const nodes = new Map(project.flow.nodes.map((n) => [n.id, n]));
  const sounding = soundingScenes(project, show, (s) => planOf(s).sounds.map((e) => [e.start, e.end] as const));
  const done: SoundPlanEntry[] = [];
  let open = new Map<string, SoundPlanEntry>();
  for (let t = 0; t < duration; t += step) {
    const now = new Map<string, SoundPlanEntry>();
    const sample = (slot: string, asset: string, position: number, speed: number, gain: number) => {
      const e = open.get(slot);
      const expected = e ? e.offset + e.gains.length * step * e.speed : 0;
      if (e && e.asset === asset && e.speed === speed && Math.abs(position - expected) <= (step * speed) / 2) {
        e.gains.push(gain);
        e.duration += step;
        now.set(slot, e);
        open.delete(slot);
      } else now.set(slot, { key: slot, asset, at: t, offset: position, speed, duration: step, gains: [gain] });
    };
    const frame = frameAt(project, show, t, sounding);
    for (const v of frame.stack) {
      const n = nodes.get(v.node);
      if (v.kind !== 'scene' || v.held || !isScene(n)) continue;
      for (const s of planOf(n).sounds) {
        if (v.at < s.start || v.at >= s.end) continue;
        const speed = s.speed || 1;
        sample(`${v.key}/${s.key}`, s.asset, s.sourceIn + (v.at - s.start) * speed, speed, soundGain(s, v.at) * v.gain);
      }
    }
    for (const st of frame.soundtracks) if (st.playing) sample(`track/${st.key}`, st.asset, st.position, 1, st.gain);
    for (const e of open.values()) done.push(e);
    open = now;
  }
  done.push(...open.values());
  for (const e of done) e.duration = Math.min(e.duration, duration - e.at);
  return done.filter((e) => e.duration > 0 && e.gains.some((g) => g > 0)).sort((a, b) => a.at - b.at || (a.key < b.key ? -1 : 1));
}

/**
 * The channels played at `speed` with their pitch kept: Hann-windowed grains of 30 ms laid every
 * 15 ms, each taken where it best continues the previous one within ±10 ms of its nominal place.
 */
export function stretch(channels: readonly Float32Array[], rate: number, speed: number): Float32Array[] {
  const length = channels[0]?.length ?? 0;
  const outLength = Math.max(0, Math.round(length / speed));
  const hop = Math.max(16, Math.round(0.015 * rate));
  const grain = 2 * hop;
  const reach = Math.max(4, Math.round(0.01 * rate));
  const window = new Float32Array(grain);
  for (let i = 0; i < grain; i++) window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / grain);
  const mono = new Float32Array(length);
  for (const c of channels) for (let i = 0; i < length; i++) mono[i] += c[i] / channels.length;
  const last = Math.max(0, length - grain);
  // Similarity of the grain at `at` to the continuation of the previous grain, over one hop.
  const likeness = (target: number, at: number) => {
    let s = 0;
    for (let i = 0; i < hop; i++) s += mono[target + i] * mono[at + i];
    return s;
  };
  const out = channels.map(() => new Float32Array(outLength + grain));
  const weight = new Float32Array(outLength + grain);
  let previous = -1;
  for (let k = 0; k * hop < outLength; k++) {
    const nominal = Math.min(last, Math.round(k * hop * speed));
    let best = nominal;
    const target = previous + hop;
    if (previous >= 0 && target + hop <= length) {
      const lo = Math.max(0, nominal - reach);
      const hi = Math.min(last, nominal + reach);
      let top = -Infinity;
      for (let at = lo; at <= hi; at += 4) {
        const v = likeness(target, at);
        if (v > top) [top, best] = [v, at];
      }
      for (let at = Math.max(lo, best - 3); at <= Math.min(hi, best + 3); at++) {
        const v = likeness(target, at);
        if (v > top) [top, best] = [v, at];
      }
    }
    const to = k * hop;
    for (let ch = 0; ch < channels.length; ch++) {
      const src = channels[ch];
      const dst = out[ch];
      for (let i = 0; i < grain && best + i < length; i++) dst[to + i] += src[best + i] * window[i];
    }
    for (let i = 0; i < grain; i++) weight[to + i] += window[i];
    previous = best;
  }
  return out.map((c) => {
    const r = c.subarray(0, outLength);
    for (let i = 0; i < outLength; i++) if (weight[i] > 1e-3) r[i] /= Math.max(weight[i], 0.5);
    return r.slice();
  });
}
