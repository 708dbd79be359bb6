// What the player lays out at one time: the composition model's answer turned into page
// element descriptions (boxes, CSS, media positions), kept free of the DOM so it can be tested.
import { sceneCaptions } from '../captions';
import { frameAt, layersAt, scenePlan, soundGain, type Layer, type ScenePlan, type Show, type Visit } from '../compose';
import { isColour } from '../own';
import { soundingScenes } from '../render/sound';
import { expandTitleAnimations } from '../titles';
import type { CaptionCue, FlowNode, InteractionNode, Project, SceneNode, TimelineItem } from '../types';
import { isInteraction, isScene } from '../types';

export interface MediaPlacement {
  /** Stable key of the element across frames. */
  key: string;
  asset: string;
  kind: 'video' | 'audio' | 'image';
  /** Seconds into the file. */
  position: number;
  speed: number;
  gain: number;
  playing: boolean;
  /** Seconds a playing element may drift before it is re-seeked. */
  tolerance: number;
  loop?: boolean;
}

export interface ItemView {
  key: string;
  item: TimelineItem;
  style: string;
  mediaStyle: string;
  tint: { color: string; amount: number } | null;
  media: MediaPlacement | null;
  /** Pixel size of a text item's box (text is drawn on a canvas). */
  textBox: { width: number; height: number } | null;
}

export interface VisitView {
  key: string;
  kind: Visit['kind'];
  node: FlowNode | undefined;
  style: string;
  background: string | null;
  under: (MediaPlacement & { fit: 'cover' | 'contain' })[];
  items: ItemView[];
  fade: { color: string; amount: number } | null;
  showAnswer: boolean;
  /** An unanswered question. */
  open: boolean;
  start: number;
  held: boolean;
}

export interface StageView {
  visits: VisitView[];
  sounds: MediaPlacement[];
  caption: string | null;
  top: { node: string; at: number; step: FlowNode | undefined } | null;
}

const pct = (v: number) => `${(v * 100).toFixed(3)}%`;
const css = (c: string | undefined, fallback: string) => (isColour(c) ? c : fallback);

/** Scene plans and caption cues, worked out once per scene. */
export class StageCache {
  private plans = new Map<string, ScenePlan>();
  private cues = new Map<string, CaptionCue[]>();
  constructor(
    private readonly project: Project,
    private readonly silent: (asset: string) => boolean = (a) => project.assets.find((x) => x.id === a)?.hasAudio === false,
  ) {}

  plan(scene: SceneNode): ScenePlan {
    let p = this.plans.get(scene.id);
    if (!p) this.plans.set(scene.id, (p = scenePlan(expandTitleAnimations(scene), this.silent)));
    return p;
  }

  captions(set: string, scene: string): CaptionCue[] {
    const k = `${set}\n${scene}`;
    let c = this.cues.get(k);
    if (!c) this.cues.set(k, (c = sceneCaptions(this.project, set, scene)));
    return c;
  }
}

function visitCss(e: { blend: { kind: string; progress: number } | null; shift: number }, z: number): string {
  const out = [`z-index:${z}`];
  let tx = e.shift;
  if (e.blend) {
    const p = Math.min(1, Math.max(0, e.blend.progress));
    if (e.blend.kind === 'dissolve') out.push(`opacity:${p.toFixed(4)}`);
    else if (e.blend.kind === 'wipe-left') out.push(`clip-path:inset(0 0 0 ${pct(1 - p)})`);
    else if (e.blend.kind === 'wipe-right') out.push(`clip-path:inset(0 ${pct(1 - p)} 0 0)`);
    else if (e.blend.kind === 'slide-left') tx += 1 - p;
    else if (e.blend.kind === 'slide-right') tx -= 1 - p;
  }
  if (tx !== 0) out.push(`transform:translateX(${pct(tx)})`);
  return out.join(';');
}

function itemViews(visit: string, plan: ScenePlan, at: number, gain: number, playing: boolean, W: number, H: number): ItemView[] {
  const out: ItemView[] = [];
  for (const l of layersAt(plan, at)) {
    if (l.alpha <= 0) continue;
    const item = l.span.item;
    const b = l.box;
    const style = [`left:${(b.x * W).toFixed(2)}px`, `top:${(b.y * H).toFixed(2)}px`, `width:${(b.width * W).toFixed(2)}px`, `height:${(b.height * H).toFixed(2)}px`, `opacity:${l.alpha.toFixed(4)}`, `z-index:${l.span.z}`];
    if (b.radius) style.push(`border-radius:${(b.radius * b.height * H).toFixed(2)}px`);
    if (l.sweep) style.push(`clip-path:inset(0 ${pct(1 - l.sweep.to)} 0 ${pct(l.sweep.from)})`, `transform:translateX(${pct(l.sweep.shift)})`);
    const turns = (((Math.round(Number(b.turns ?? 0)) % 4) + 4) % 4);
    const mt: string[] = [];
    if (turns) mt.push(`rotate(${turns * 90}deg)`);
    if (b.mirrored) mt.push('scaleX(-1)');
    const mediaStyle = [`object-fit:${b.fit === 'cover' ? 'cover' : 'contain'}`, ...(mt.length ? [`transform:${mt.join(' ')}`] : [])];
    const blur = item.look?.blur;
    if (typeof blur === 'number' && blur > 0) mediaStyle.push(`filter:blur(${((blur / 100) * 0.04 * Math.min(b.width * W, b.height * H)).toFixed(2)}px)`);
    let media: MediaPlacement | null = null;
    if (item.kind === 'clip' && item.asset) {
      const sound = plan.sounds.find((s) => s.picture === item.id);
      media = {
        key: `${visit}/${item.id}`,
        asset: item.asset,
        kind: 'video',
        position: l.source / 1_000_000,
        speed: l.span.speed || 1,
        gain: sound ? soundGain(sound, at) * gain : 0,
        playing: playing && l.span.speed > 0,
        tolerance: 0.25 * Math.max(1, l.span.speed),
      };
    } else if (item.kind === 'image' && item.asset)
      media = { key: `${visit}/${item.id}`, asset: item.asset, kind: 'image', position: 0, speed: 1, gain: 0, playing: false, tolerance: 0 };
    out.push({
      key: item.id,
      item,
      style: style.join(';'),
      mediaStyle: mediaStyle.join(';'),
      tint: l.tint,
      media,
      textBox: item.kind === 'title' ? { width: Math.max(1, Math.round(b.width * W)), height: Math.max(1, Math.round(b.height * H)) } : null,
    });
  }
  return out;
}

/** The stage at time t (µs). */
export function stageAt(
  project: Project,
  show: Show,
  t: number,
  opts: { cache: StageCache; playing: boolean; captionTrack: string; audibleOf?: (step: string) => [number, number][] },
): StageView {
  const nodes = new Map(project.flow.nodes.map((n) => [n.id, n]));
  const W = project.settings.width;
  const H = project.settings.height;
  const audible = soundingScenes(project, show, (n) => opts.audibleOf?.(n.id) ?? opts.cache.plan(n).sounds.map((s) => [s.start, s.end] as const));
  const frame = frameAt(project, show, t, audible);
  const visits: VisitView[] = [];
  const sounds: MediaPlacement[] = [];
  frame.stack.forEach((e, z) => {
    const node = nodes.get(e.node);
    const visit = show.visits.find((v) => v.key === e.key);
    const playing = opts.playing && !e.held;
    let items: ItemView[] = [];
    if (isScene(node)) {
      const plan = opts.cache.plan(node);
      items = itemViews(e.key, plan, e.at, e.gain, playing, W, H);
      if (!e.held)
        for (const s of plan.sounds) {
          if (s.picture) continue;
          const g = soundGain(s, e.at) * e.gain;
          if (e.at < s.start || e.at >= s.end) continue;
          sounds.push({ key: `${e.key}/${s.key}`, asset: s.asset, kind: 'audio', position: (s.sourceIn + (e.at - s.start) * s.speed) / 1_000_000, speed: s.speed, gain: g, playing, tolerance: 0.3 * Math.max(1, s.speed) });
        }
    }
    visits.push({
      key: e.key,
      kind: e.kind,
      node,
      style: visitCss(e, z),
      background: e.kind === 'scene' ? css(project.settings.background, '#000000') : null,
      under: e.under.map((u) => ({ key: `${e.key}/under/${u.soundtrack}`, asset: u.asset, kind: project.assets.find((a) => a.id === u.asset)?.kind === 'image' ? 'image' : 'video', position: u.position / 1_000_000, speed: 1, gain: 0, playing: u.playing, tolerance: 0.35, fit: u.fit })),
      items,
      fade: e.fade,
      showAnswer: e.showAnswer,
      open: e.kind === 'question' && visit?.end == null,
      start: visit?.start ?? 0,
      held: e.held,
    });
  });
  for (const st of frame.soundtracks)
    sounds.push({ key: `track/${st.key}`, asset: st.asset, kind: 'audio', position: st.position / 1_000_000, speed: 1, gain: st.gain, playing: opts.playing && st.playing, tolerance: 0.35, loop: st.loop });

  let caption: string | null = null;
  const set = project.captions.find((c) => c.id === opts.captionTrack);
  if (set && !set.open) {
    const top = [...frame.stack].reverse().find((e) => e.kind === 'scene' && !e.held);
    if (top) caption = opts.cache.captions(set.id, top.node).find((c) => c.start <= top.at && top.at < c.end)?.text ?? null;
  }
  const topEntry = frame.stack[frame.stack.length - 1];
  return {
    visits,
    sounds,
    caption,
    top: topEntry ? { node: topEntry.node, at: topEntry.at, step: nodes.get(topEntry.node) } : null,
  };
}

/** The backdrop CSS of a question visit: its colour or image, unless it holds the frame. */
export function questionBackdrop(node: InteractionNode | undefined): { color: string | null; image: string | null; dim: number } {
  if (!isInteraction(node) || node.backdrop === 'hold') return { color: null, image: null, dim: dimOf(node) };
  const b = node.backdrop as { color?: string; image?: string };
  return { color: b.color && isColour(b.color) ? b.color : null, image: typeof b.image === 'string' ? b.image : null, dim: dimOf(node) };
}

const dimOf = (node: InteractionNode | undefined) => {
  const d = node?.style?.dim;
  return typeof d === 'number' && Number.isFinite(d) ? Math.min(1, Math.max(0, d)) : 0;
};

export type { Layer };
