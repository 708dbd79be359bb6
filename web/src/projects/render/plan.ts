// The bake plan: the path a bake takes through the flow, laid out as the pieces of one video
// (scene sections and question cards) with their transitions and the background-track spans.
// Both renderers, the publish page and the length estimate read it.
import { translatable, translate } from '../../core/i18n';
import { advanceFlow, FlowError, hasRightAnswer, sampleResponse, startFlow, stepNames, videoRoute, type FlowResult } from '../flow';
import { own } from '../own';
import { sceneDuration } from '../timeline';
import type { Bake, FlowNode, Interaction, InteractionNode, Project, SceneNode, StepTransition } from '../types';
import { isInteraction, isScene } from '../types';

export const LOOPS_BACK = translatable('The steps marked Video loop back to "{step}", so the video stops there.');
export const NOTHING_TO_SHOW = translatable('"{step}" has nothing to show.');
export const REPEATED = translatable('Stopped at "{step}", which repeated more than {n} times.');
export const STEP_DELETED = translatable('A step was deleted.');
export const NEVER_ENDS = translatable('Stopped because the steps never reached an end.');

export interface Fade {
  duration: number;
  color: string;
}

export interface Overlap {
  kind: string;
  duration: number;
}

interface PieceBase {
  node: string;
  /** µs on the video; pieces overlapping the one before start that much earlier. */
  start: number;
  duration: number;
  fadeIn?: Fade;
  fadeOut?: Fade;
  overlapIn?: Overlap;
}

export interface ScenePiece extends PieceBase {
  kind: 'scene';
}

export interface CardPiece extends PieceBase {
  kind: 'card';
  interaction: Interaction;
  showAnswer: boolean;
}

export type Piece = ScenePiece | CardPiece;

export interface SoundtrackSpan {
  soundtrack: string;
  start: number;
  end: number;
  /** The card spans inside this one. */
  waits: { start: number; end: number }[];
}

export interface Plan {
  pieces: Piece[];
  warnings: string[];
  duration: number;
  soundtracks: SoundtrackSpan[];
}

/** A step passed on the path: the pieces it gave, [from, to) (empty for steps that play nothing). */
interface Range {
  node: string;
  from: number;
  to: number;
}

type Draft = Omit<ScenePiece, 'start'> | Omit<CardPiece, 'start'>;

const MAX_ROUNDS = 10_000;

export function bakePlan(project: Project, bake: Bake): Plan {
  const nodes = new Map<string, FlowNode>();
  for (const n of project.flow.nodes) if (!nodes.has(n.id)) nodes.set(n.id, n);
  const names = stepNames(project.flow.nodes);
  const nameOf = (id: string) => names.get(id) ?? id;
  const drafts: Draft[] = [];
  const ranges: Range[] = [];
  const warnings: string[] = [];

  const pass = (id: string) => ranges.push({ node: id, from: drafts.length, to: drafts.length });
  const play = (n: FlowNode): boolean => {
    const from = drafts.length;
    if (isScene(n)) drafts.push({ kind: 'scene', node: n.id, duration: sceneDuration(n) });
    else if (isInteraction(n)) drafts.push(...cards(n, bake));
    else return false;
    ranges.push({ node: n.id, from, to: drafts.length });
    return true;
  };

  const path = bake.path;
  if (path.kind === 'route') {
    const route = videoRoute(project);
    for (const id of route.steps) {
      const n = nodes.get(id)!;
      if (!play(n)) pass(id);
    }
    if (route.loopsAt !== null) warnings.push(translate(LOOPS_BACK, [nameOf(route.loopsAt)]));
  } else if (path.kind === 'steps') {
    for (const id of path.nodes) {
      const n = nodes.get(id);
      if (!n) warnings.push(translate(STEP_DELETED));
      else if (!play(n)) {
        warnings.push(translate(NOTHING_TO_SHOW, [nameOf(id)]));
        pass(id);
      }
    }
  } else {
    runFlow(project, bake, path, { play, pass, warn: (w) => warnings.push(w), nodes });
  }

  const { pieces, duration } = placePieces(project, drafts, nodes);
  // Ranges count drafts; drafts of no length are not pieces, so move the indexes onto the pieces.
  const kept = [0];
  for (const d of drafts) kept.push(kept[kept.length - 1] + (d.duration > 0 ? 1 : 0));
  const onPieces = ranges.map((r) => ({ node: r.node, from: kept[r.from], to: kept[r.to] }));
  return { pieces, warnings, duration, soundtracks: soundtrackSpans(project, pieces, onPieces, duration) };
}

function cards(n: InteractionNode, bake: Bake): Omit<CardPiece, 'start'>[] {
  const mode = n.baked ?? bake.interactions.mode;
  if (mode !== 'card') return [];
  const times = n.card ?? bake.interactions.card;
  const out: Omit<CardPiece, 'start'>[] = [];
  const q = finite(times?.question);
  if (q > 0) out.push({ kind: 'card', node: n.id, interaction: n.interaction, duration: q, showAnswer: false });
  const a = finite(times?.answer);
  if (a > 0 && hasRightAnswer(n.interaction)) out.push({ kind: 'card', node: n.id, interaction: n.interaction, duration: a, showAnswer: true });
  return out;
}

const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 0);

function runFlow(
  project: Project,
  bake: Bake,
  path: Extract<Bake['path'], { kind: 'flow' }>,
  at: { play: (n: FlowNode) => boolean; pass: (id: string) => void; warn: (w: string) => void; nodes: Map<string, FlowNode> },
) {
  const visits = new Map<string, number>();
  const maxVisits = Number.isFinite(path.maxVisits) && path.maxVisits > 0 ? path.maxVisits : 1;
  let seen = 0;
  let r: FlowResult;
  try {
    r = startFlow(project, path.seed);
  } catch (e) {
    if (e instanceof FlowError) return at.warn(e.message);
    throw e;
  }
  for (let round = 0; ; round++) {
    if (round >= MAX_ROUNDS) return at.warn(translate(NEVER_ENDS));
    const trail = r.state.trail;
    const playing = r.step.kind === 'end' ? null : r.step.node.id;
    // Steps the flow went through without playing them.
    for (let i = seen; i < trail.length; i++) if (!(i === trail.length - 1 && playing !== null)) at.pass(trail[i]);
    seen = trail.length;
    if (r.step.kind === 'end' || playing === null) return;
    const count = (visits.get(playing) ?? 0) + 1;
    visits.set(playing, count);
    if (count > maxVisits) return at.warn(translate(REPEATED, [playing, maxVisits]));
    at.play(r.step.node);
    try {
      if (r.step.kind === 'scene') r = advanceFlow(project, r.state, { kind: 'played' });
      else {
        const chosen = own(path.outcomes, playing);
        r =
          chosen !== undefined
            ? advanceFlow(project, r.state, { kind: 'outcome', outcome: chosen })
            : advanceFlow(project, r.state, { kind: 'responded', response: sampleResponse(r.step.interaction, path.answer) });
      }
    } catch (e) {
      if (e instanceof FlowError) return at.warn(e.message);
      throw e;
    }
  }
}

const isBlend = (t: StepTransition | undefined): t is StepTransition => !!t && t.kind !== 'fade' && finite(t.duration) > 0;

function placePieces(project: Project, drafts: Draft[], nodes: Map<string, FlowNode>): { pieces: Piece[]; duration: number } {
  const list = drafts.filter((d) => d.duration > 0).map((d) => ({ ...d }) as Piece);
  const sceneOf = (p: Piece | undefined): SceneNode | undefined => {
    if (!p || p.kind !== 'scene') return undefined;
    const n = nodes.get(p.node);
    return isScene(n) ? n : undefined;
  };
  const fadeOf = (t: StepTransition | undefined): Fade | undefined =>
    t && finite(t.duration) > 0 ? { duration: finite(t.duration), color: t.color ?? project.settings.background } : undefined;
  for (let i = 0; i <= list.length; i++) {
    const before = list[i - 1];
    const after = list[i];
    const out = sceneOf(before)?.transitionOut;
    const into = sceneOf(after)?.transitionIn;
    const blend = isBlend(into) ? into : isBlend(out) ? out : undefined;
    if (blend && before && after) {
      const d = Math.min(finite(blend.duration), before.duration, after.duration);
      if (d > 0) {
        after.overlapIn = { kind: blend.kind, duration: d };
        continue;
      }
    }
    const fo = fadeOf(out);
    const fi = fadeOf(into);
    if (before && fo) before.fadeOut = fo;
    if (after && fi) after.fadeIn = fi;
  }
  let t = 0;
  for (const p of list) {
    t -= p.overlapIn?.duration ?? 0;
    p.start = t;
    t += p.duration;
  }
  return { pieces: list, duration: Math.max(0, t) };
}

function soundtrackSpans(project: Project, pieces: Piece[], ranges: Range[], total: number): SoundtrackSpan[] {
  const startOf = (k: number) => (k < pieces.length ? pieces[k].start : total);
  const endOf = (k: number) => pieces[k - 1].start + pieces[k - 1].duration;
  const times = ranges.map((r) => ({ node: r.node, start: startOf(r.from), end: r.from === r.to ? startOf(r.from) : endOf(r.to) }));
  const spans: SoundtrackSpan[] = [];
  for (const st of project.soundtracks) {
    let open: number | null = null;
    for (const r of times) {
      if (open !== null && st.endWith.includes(r.node)) {
        spans.push({ soundtrack: st.id, start: open, end: r.end, waits: [] });
        open = null;
        continue;
      }
      if (open === null && r.node === st.startWith) open = r.start;
    }
    if (open !== null) spans.push({ soundtrack: st.id, start: open, end: total, waits: [] });
  }
  for (const s of spans)
    s.waits = pieces
      .filter((p) => p.kind === 'card' && p.start >= s.start && p.start + p.duration <= s.end)
      .map((p) => ({ start: p.start, end: p.start + p.duration }));
  return spans.sort((a, b) => a.start - b.start);
}
