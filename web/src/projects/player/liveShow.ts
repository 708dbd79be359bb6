// The time line of an interactive run, built as it plays: the flow engine is asked for the next
// step only a little ahead of the playhead, questions wait for their answer, and soundtrack
// runs open and close as their steps pass.
import { translate } from '../../core/i18n';
import type { Run, Show, Visit } from '../compose';
import { advanceFlow, FlowError, LOOPS, startFlow, type Evaluation, type FlowResult, type Response } from '../flow';
import type { InteractionNode, Project, SceneNode, StepTransition } from '../types';

const AHEAD = 10_000_000;
const MAX_ROUNDS = 500;

interface Pending {
  result: FlowResult;
  start: number;
  fadeIn?: Visit['fadeIn'];
  overlapIn?: Visit['overlapIn'];
}

const isBlend = (t: StepTransition | undefined): boolean => !!t && t.kind !== 'fade' && t.duration > 0;

export class LiveShow implements Show {
  visits: Visit[] = [];
  runs: Run[] = [];
  duration: number | null = null;
  waiting: InteractionNode | null = null;
  error: string | null = null;
  score = 0;

  private state: FlowResult['state'] | null = null;
  private pending: Pending | null = null;
  private keys = 0;
  private trailAt = 0;
  private open = new Map<string, Run>();
  private afterAnswer: Run[] = [];
  private now = 0;

  constructor(
    private readonly project: Project,
    seed = 1,
  ) {
    let r: FlowResult;
    try {
      r = startFlow(project, seed);
    } catch (e) {
      this.end(0, messageOf(e));
      return;
    }
    const into = r.step.kind === 'scene' ? r.step.node.transitionIn : undefined;
    this.pending = { result: r, start: 0, ...(into && into.duration > 0 ? { fadeIn: this.fade(into) } : {}) };
  }

  /** Works ahead until the next step starts more than 10 s after t. */
  extend(t: number): void {
    this.now = Math.max(this.now, t);
    let rounds = 0;
    while (this.pending && this.duration === null && !this.waiting && this.pending.start <= t + AHEAD) {
      if (++rounds > MAX_ROUNDS) {
        this.end(this.pending.start, translate(LOOPS));
        return;
      }
      const p = this.pending;
      this.pending = null;
      this.process(p);
    }
  }

  /** Answers the waiting question at t; the evaluation, or null when nothing waits. */
  respond(response: Response, t: number): Evaluation | null {
    const q = this.waiting;
    if (!q || !this.state) return null;
    this.now = Math.max(this.now, t);
    const visit = [...this.visits].reverse().find((v) => v.kind === 'question' && v.node === q.id && v.end == null);
    if (visit) visit.end = t;
    this.waiting = null;
    for (const run of this.afterAnswer.splice(0)) this.close(run, t);
    let r: FlowResult;
    try {
      r = advanceFlow(this.project, this.state, { kind: 'responded', response });
    } catch (e) {
      this.end(t, messageOf(e));
      return null;
    }
    this.score = r.state.score;
    const next = r.step.kind === 'scene' ? r.step : null;
    const into = next?.node.transitionIn;
    const pending: Pending = { result: r, start: t };
    if (into && isBlend(into)) {
      const d = Math.min(into.duration, next!.duration);
      if (d > 0) pending.overlapIn = { kind: into.kind, duration: d };
    } else if (into && into.duration > 0) pending.fadeIn = this.fade(into);
    this.pending = pending;
    return r.evaluation ?? null;
  }

  private fade(t: StepTransition) {
    return { duration: t.duration, color: t.color ?? this.project.settings.background };
  }

  private process(p: Pending): void {
    const r = p.result;
    this.state = r.state;
    this.score = r.state.score;
    const a = p.start;
    const adding = r.step.kind === 'end' ? null : r.step.node;
    const sceneEnd = r.step.kind === 'scene' ? a + r.step.duration : null;
    for (const id of r.state.trail.slice(this.trailAt)) {
      for (const st of this.project.soundtracks) {
        const run = this.open.get(st.id);
        if (run && st.endWith.includes(id)) {
          this.open.delete(st.id);
          if (adding?.id === id && sceneEnd !== null) this.close(run, sceneEnd);
          else if (adding?.id === id && r.step.kind === 'interaction') this.afterAnswer.push(run);
          else this.close(run, a);
        } else if (!run && st.startWith === id) {
          const opened: Run = { soundtrack: st.id, start: a, end: null };
          this.open.set(st.id, opened);
          this.runs.push(opened);
        }
      }
    }
    this.trailAt = r.state.trail.length;

    if (r.step.kind === 'end') return this.end(a);
    const key = String(this.keys++);
    if (r.step.kind === 'interaction') {
      const v: Visit = { kind: 'question', key, node: r.step.node.id, start: a, end: null };
      if (p.overlapIn) v.overlapIn = p.overlapIn;
      this.visits.push(v);
      this.waiting = r.step.node;
      return;
    }
    const scene: SceneNode = r.step.node;
    const v: Visit = { kind: 'scene', key, node: scene.id, start: a, duration: r.step.duration };
    if (p.fadeIn) v.fadeIn = p.fadeIn;
    if (p.overlapIn) v.overlapIn = p.overlapIn;
    this.visits.push(v);
    let next: FlowResult;
    try {
      next = advanceFlow(this.project, r.state, { kind: 'played' });
    } catch (e) {
      this.end(a + r.step.duration, messageOf(e));
      return;
    }
    const f = a + r.step.duration;
    const nextScene = next.step.kind === 'scene' ? next.step : null;
    const into = nextScene?.node.transitionIn;
    const out = scene.transitionOut;
    const blend = into && isBlend(into) ? into : out && isBlend(out) ? out : undefined;
    if (blend && next.step.kind !== 'end') {
      const limit = nextScene ? nextScene.duration : next.step.kind === 'interaction' ? Infinity : 0;
      const d = Math.min(blend.duration, r.step.duration, limit);
      if (d > 0) {
        this.pending = { result: next, start: f - d, overlapIn: { kind: blend.kind, duration: d } };
        return;
      }
    }
    if (!blend) {
      if (out && out.duration > 0) v.fadeOut = this.fade(out);
      this.pending = { result: next, start: f, ...(into && into.duration > 0 ? { fadeIn: this.fade(into) } : {}) };
      return;
    }
    this.pending = { result: next, start: f };
  }

  private close(run: Run, e: number): void {
    run.end = e;
    const st = this.project.soundtracks.find((s) => s.id === run.soundtrack);
    const fadeOut = st?.fadeOut ?? 0;
    if (fadeOut > 0 && e - fadeOut < this.now) run.fadeAfter = true;
  }

  private end(a: number, error?: string): void {
    this.duration = a;
    this.pending = null;
    this.waiting = null;
    if (error) this.error = error;
    for (const run of this.open.values()) this.close(run, a);
    this.open.clear();
    for (const run of this.afterAnswer.splice(0)) this.close(run, a);
    for (const v of this.visits) if (v.kind === 'question' && v.end == null) v.end = a;
  }
}

function messageOf(e: unknown): string {
  return e instanceof FlowError || e instanceof Error ? e.message : String(e);
}
