// What a project's steps mean: answers, expressions, a seeded walk from step to step, the exits
// a step can take and the single path a rendered video follows.
import { translatable, translate } from '../core/i18n';
import { hasOwn, own, setOwn } from './own';
import { sceneDuration } from './timeline';
import type { Expression, FlowNode, Interaction, InteractionNode, Project, SceneNode } from './types';
import { isInteraction, isScene } from './types';

export class FlowError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FlowError';
  }
}

const flowFail = (message: string): never => {
  throw new FlowError(message);
};

export const LOOPS = translatable('The steps loop without playing anything.');

export type Value = number | string | boolean;

export type Response =
  | { kind: 'multiple-choice'; choices: string[] }
  | { kind: 'fill-blank'; answers: Record<string, string> }
  | { kind: 'prompt' }
  | { kind: 'timeout' };

export interface Evaluation {
  outcomes: string[];
  correct?: boolean;
  value: Value;
}

export interface FlowState {
  at: string | null;
  vars: Record<string, Value>;
  score: number;
  counters: Record<string, number>;
  lastPick: Record<string, string>;
  answers: Record<string, { value: Value; correct?: boolean }>;
  visited: string[];
  trail: string[];
  rng: number;
}

export type FlowStep =
  | { kind: 'scene'; node: SceneNode; duration: number }
  | { kind: 'interaction'; node: InteractionNode; interaction: Interaction }
  | { kind: 'end' };

export interface FlowResult {
  state: FlowState;
  step: FlowStep;
  evaluation?: Evaluation;
}

export type FlowEvent = { kind: 'played' } | { kind: 'responded'; response: Response } | { kind: 'outcome'; outcome: string };

type MC = { kind: 'multiple-choice'; question: string; choices: { id: string; text: string; correct?: boolean }[]; multiple: boolean; scored: boolean };
type FB = { kind: 'fill-blank'; text: string; blanks: { id: string; accept: string[]; caseSensitive?: boolean }[] };
type PR = { kind: 'prompt'; text: string; button: string };

export const isKnownKind = (i: Interaction): boolean => i.kind === 'multiple-choice' || i.kind === 'fill-blank' || i.kind === 'prompt';

// --- Answers ---

export function outcomesOf(i: Interaction): string[] {
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    return [...(m.multiple ? [] : m.choices.map((c) => `choice:${c.id}`)), ...(m.scored ? ['correct', 'incorrect'] : []), 'answered', 'timeout'];
  }
  if (i.kind === 'fill-blank') return ['correct', 'incorrect', 'answered', 'timeout'];
  if (i.kind === 'prompt') return ['answered', 'timeout'];
  return ['answered'];
}

export function hasRightAnswer(i: Interaction): boolean {
  if (i.kind === 'fill-blank') return true;
  return i.kind === 'multiple-choice' && (i as MC).scored && (i as MC).choices.some((c) => c.correct === true);
}

const scoredQuestion = (i: Interaction): boolean => i.kind === 'fill-blank' || (i.kind === 'multiple-choice' && (i as MC).scored);

function normalAnswer(text: string, caseSensitive: boolean): string {
  const t = text.trim().replace(/\s+/g, ' ').replace(/[.!?,;:]+$/, '');
  return caseSensitive ? t : t.toLocaleLowerCase();
}

export function blanksInText(text: string): string[] {
  return [...text.matchAll(/\[\[([^\]]*)\]\]/g)].map((m) => m[1]);
}

export function evaluateAnswer(i: Interaction, r: Response): Evaluation {
  if (r.kind === 'timeout') {
    return scoredQuestion(i) && isKnownKind(i) ? { outcomes: ['timeout', 'incorrect'], correct: false, value: '' } : { outcomes: ['timeout', 'answered'], value: '' };
  }
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    const ids = new Set(m.choices.map((c) => c.id));
    let picked = r.kind === 'multiple-choice' && Array.isArray(r.choices) ? r.choices.filter((c) => ids.has(c)) : [];
    if (!m.multiple) picked = picked.slice(0, 1);
    const outcomes: string[] = [];
    if (picked.length === 1 && !m.multiple) outcomes.push(`choice:${picked[0]}`);
    let correct: boolean | undefined;
    if (m.scored) {
      const right = new Set(m.choices.filter((c) => c.correct === true).map((c) => c.id));
      const set = new Set(picked);
      correct = set.size === right.size && [...set].every((c) => right.has(c));
      outcomes.push(correct ? 'correct' : 'incorrect');
    }
    outcomes.push('answered');
    const value = m.multiple ? picked.join(',') : (picked[0] ?? '');
    return correct === undefined ? { outcomes, value } : { outcomes, correct, value };
  }
  if (i.kind === 'fill-blank') {
    const f = i as FB;
    const answers = r.kind === 'fill-blank' && r.answers !== null && typeof r.answers === 'object' ? r.answers : {};
    const given = f.blanks.map((b) => {
      const a = own(answers, b.id);
      return typeof a === 'string' ? a : '';
    });
    const correct = f.blanks.every((b, n) => {
      const cs = b.caseSensitive === true;
      const a = normalAnswer(given[n], cs);
      return b.accept.some((x) => normalAnswer(x, cs) === a);
    });
    return { outcomes: [correct ? 'correct' : 'incorrect', 'answered'], correct, value: given.length === 1 ? given[0] : given.join(' | ') };
  }
  return { outcomes: ['answered'], value: true };
}

export function sampleResponse(i: Interaction, answer: string): Response {
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    const right = m.choices.filter((c) => c.correct === true).map((c) => c.id);
    if (answer === 'correct' && m.scored && right.length > 0) return { kind: 'multiple-choice', choices: m.multiple ? right : [right[0]] };
    return { kind: 'multiple-choice', choices: m.choices.length > 0 ? [m.choices[0].id] : [] };
  }
  if (i.kind === 'fill-blank') {
    const answers: Record<string, string> = {};
    for (const b of (i as FB).blanks) setOwn(answers, b.id, b.accept[0] ?? '');
    return { kind: 'fill-blank', answers };
  }
  return { kind: 'prompt' };
}

export function interactionProblems(i: Interaction): string[] {
  const out: string[] = [];
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    if (m.question.trim() === '') out.push(translate('The question is empty.'));
    if (m.choices.length < 2) out.push(translate('Add at least two choices.'));
    if (new Set(m.choices.map((c) => c.id)).size !== m.choices.length) out.push(translate('Two of the choices are stored as one.'));
    const right = m.choices.filter((c) => c.correct === true).length;
    if (m.scored && right === 0) out.push(translate('No choice is marked right.'));
    if (m.scored && !m.multiple && right > 1) out.push(translate('Only one choice can be picked, but more than one is marked right.'));
  } else if (i.kind === 'fill-blank') {
    const f = i as FB;
    const inText = blanksInText(f.text);
    if (inText.length === 0) out.push(translate('The text has no blanks (write them as [[1]], [[2]] and so on).'));
    for (const id of inText) {
      const b = f.blanks.find((x) => x.id === id);
      if (!b || b.accept.every((a) => a.trim() === '')) out.push(translate('Blank [[{id}]] has no answers set.', [id]));
    }
    for (const b of f.blanks) if (!inText.includes(b.id)) out.push(translate("Blank [[{id}]] isn't in the text.", [b.id]));
  } else if (i.kind === 'prompt') {
    if ((i as PR).text.trim() === '') out.push(translate('The prompt has no text.'));
  }
  return out;
}

// --- Expressions ---

export interface Environment {
  vars: Record<string, Value>;
  score: number;
  random?: () => number;
}

const num = (v: Value): number => (typeof v === 'number' ? v : typeof v === 'boolean' ? (v ? 1 : 0) : Number.isFinite(Number(v)) && v.trim() !== '' ? Number(v) : 0);
const truthy = (v: Value): boolean => v === true || (typeof v === 'number' && v !== 0 && !Number.isNaN(v)) || (typeof v === 'string' && v !== '');

export function evaluateExpression(e: Expression, env: Environment): Value {
  if (hasOwn(e, 'value')) return (e as { value: Value }).value;
  if (hasOwn(e, 'variable')) {
    const id = (e as { variable: string }).variable;
    if (id === '$score') return env.score;
    const v = own(env.vars, id);
    return v === undefined ? flowFail(translate('There\'s no variable "{id}".', [id])) : v;
  }
  const { op, args } = e as { op: string; args: Expression[] };
  const arg = (n: number): Value => (args[n] === undefined ? flowFail(translate('"{op}" is missing a value.', [op])) : evaluateExpression(args[n], env));
  switch (op) {
    case '+': {
      const a = arg(0);
      const b = arg(1);
      return typeof a === 'number' && typeof b === 'number' ? a + b : `${a}${b}`;
    }
    case '-':
      return num(arg(0)) - num(arg(1));
    case '*':
      return num(arg(0)) * num(arg(1));
    case '/': {
      const d = num(arg(1));
      return d === 0 ? 0 : num(arg(0)) / d;
    }
    case '==':
      return arg(0) === arg(1);
    case '!=':
      return arg(0) !== arg(1);
    case '<':
    case '<=':
    case '>':
    case '>=': {
      const a = arg(0);
      const b = arg(1);
      const c = typeof a === 'number' && typeof b === 'number' ? a - b : String(a).localeCompare(String(b));
      return op === '<' ? c < 0 : op === '<=' ? c <= 0 : op === '>' ? c > 0 : c >= 0;
    }
    case 'and':
      return args.length === 0 ? true : args.every((_, n) => truthy(arg(n)));
    case 'or':
      return args.some((_, n) => truthy(arg(n)));
    case 'not':
      return !truthy(arg(0));
    case 'random': {
      const lo = Math.ceil(num(arg(0)));
      const hi = Math.floor(num(arg(1)));
      if (hi < lo) return lo;
      return lo + Math.floor((env.random ?? Math.random)() * (hi - lo + 1));
    }
    default:
      return flowFail(translate('Unknown operation "{op}".', [String(op)]));
  }
}

export function variablesUsed(e: Expression, out: Set<string> = new Set()): Set<string> {
  if (hasOwn(e, 'variable')) out.add((e as { variable: string }).variable);
  else if (hasOwn(e, 'op')) for (const a of (e as { args: Expression[] }).args) variablesUsed(a, out);
  return out;
}

// --- The random source: mulberry32, one per flow state ---

function nextRandom(state: FlowState): number {
  state.rng = (state.rng + 0x6d2b79f5) >>> 0;
  let t = state.rng;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

// --- Running ---

const KNOWN_TYPES = new Set(['scene', 'interaction', 'branch', 'random', 'set', 'repeat', 'end']);
export const isKnownType = (n: FlowNode): boolean => KNOWN_TYPES.has(n.type);

function nodeById(p: Project): Map<string, FlowNode> {
  const m = new Map<string, FlowNode>();
  for (const n of p.flow.nodes) if (!m.has(n.id)) m.set(n.id, n);
  return m;
}

function follow(n: FlowNode, outcomes: readonly string[]): string | null {
  for (const o of outcomes) {
    const to = own(n.exits, o);
    if (to !== undefined) return to;
  }
  return own(n.exits, 'next') ?? null;
}

function runFrom(p: Project, state: FlowState, id: string | null, nodes = nodeById(p)): FlowResult {
  let at = id;
  for (let guard = 0; guard < 10_000; guard++) {
    if (at === null) {
      state.at = null;
      return { state, step: { kind: 'end' } };
    }
    const n = nodes.get(at) ?? flowFail(translate("An exit leads to a step that doesn't exist."));
    state.trail.push(n.id);
    switch (n.type) {
      case 'scene':
        state.at = n.id;
        state.visited.push(n.id);
        return { state, step: { kind: 'scene', node: n as SceneNode, duration: sceneDuration(n as SceneNode) } };
      case 'interaction':
        state.at = n.id;
        state.visited.push(n.id);
        return { state, step: { kind: 'interaction', node: n as InteractionNode, interaction: (n as InteractionNode).interaction } };
      case 'end':
        state.at = null;
        return { state, step: { kind: 'end' } };
      case 'branch': {
        const env = { vars: state.vars, score: state.score, random: () => nextRandom(state) };
        const hit = (n as { cases: { id: string; when: Expression }[] }).cases.find((c) => truthy(evaluateExpression(c.when, env)));
        at = follow(n, [hit ? hit.id : 'else', ...(hit ? ['else'] : [])]);
        break;
      }
      case 'random': {
        let keys = Object.keys(n.exits);
        const last = own(state.lastPick, n.id);
        if ((n as { avoidRepeat?: boolean }).avoidRepeat && keys.length > 1 && last !== undefined) keys = keys.filter((k) => k !== last);
        if (keys.length === 0) {
          at = null;
          break;
        }
        const weights = keys.map((k) => {
          const w = own((n as { weights?: Record<string, number> }).weights, k);
          return Math.max(0, typeof w === 'number' && !Number.isNaN(w) ? w : 1);
        });
        const total = weights.reduce((a, b) => a + b, 0);
        let pick = keys[0];
        if (total > 0) {
          let x = nextRandom(state) * total;
          pick = keys[keys.length - 1];
          for (let k = 0; k < keys.length; k++) {
            x -= weights[k];
            if (x < 0) {
              pick = keys[k];
              break;
            }
          }
        }
        setOwn(state.lastPick, n.id, pick);
        at = own(n.exits, pick) ?? null;
        break;
      }
      case 'set': {
        const env = { vars: state.vars, score: state.score, random: () => nextRandom(state) };
        for (const a of (n as { assign: { variable: string; value: Expression }[] }).assign) setOwn(state.vars, a.variable, evaluateExpression(a.value, env));
        at = follow(n, []);
        break;
      }
      case 'repeat': {
        const count = own(state.counters, n.id) ?? 0;
        const times = (n as { times?: number }).times;
        if (typeof times === 'number' && count < times) {
          setOwn(state.counters, n.id, count + 1);
          at = follow(n, ['again']);
        } else {
          setOwn(state.counters, n.id, 0);
          at = follow(n, ['done']);
        }
        break;
      }
      default:
        at = own(n.exits, 'next') ?? null;
    }
  }
  return flowFail(translate(LOOPS));
}

export function initialState(p: Project, seed = 1): FlowState {
  const vars: Record<string, Value> = {};
  for (const v of p.flow.variables) setOwn(vars, v.id, v.initial);
  return { at: null, vars, score: 0, counters: {}, lastPick: {}, answers: {}, visited: [], trail: [], rng: seed >>> 0 || 1 };
}

export function startFlow(p: Project, seed = 1): FlowResult {
  return runFrom(p, initialState(p, seed), p.flow.start);
}

export function advanceFlow(p: Project, current: FlowState, event: FlowEvent): FlowResult {
  const state: FlowState = structuredClone(current);
  if (state.at === null) return flowFail(translate('The flow has ended.'));
  const nodes = nodeById(p);
  const n = nodes.get(state.at) ?? flowFail(translate("An exit leads to a step that doesn't exist."));
  if (n.type === 'scene') {
    if (event.kind !== 'played') flowFail(translate('This part is still playing.'));
    return runFrom(p, state, follow(n, []), nodes);
  }
  if (n.type === 'interaction') {
    const q = n as InteractionNode;
    if (event.kind === 'outcome') return runFrom(p, state, follow(q, [event.outcome]), nodes);
    if (event.kind !== 'responded') return flowFail(translate('This is waiting for an answer.'));
    const evaluation = evaluateAnswer(q.interaction, event.response);
    if (evaluation.correct === true) state.score += typeof q.points === 'number' ? q.points : 0;
    if (q.saveTo !== undefined) setOwn(state.vars, q.saveTo, evaluation.value);
    setOwn(state.answers, q.id, evaluation.correct === undefined ? { value: evaluation.value } : { value: evaluation.value, correct: evaluation.correct });
    return { ...runFrom(p, state, follow(q, evaluation.outcomes), nodes), evaluation };
  }
  return flowFail(translate("The flow isn't waiting here."));
}

// --- Exits ---

function responsesOf(q: InteractionNode): Response[] {
  const i = q.interaction;
  const out: Response[] = [sampleResponse(i, 'correct'), sampleResponse(i, 'first')];
  if (i.kind === 'multiple-choice') {
    for (const c of (i as MC).choices) out.push({ kind: 'multiple-choice', choices: [c.id] });
    out.push({ kind: 'multiple-choice', choices: [] });
  }
  if (i.kind === 'fill-blank') out.push({ kind: 'fill-blank', answers: {} });
  if (typeof q.timeLimit === 'number') out.push({ kind: 'timeout' });
  return out;
}

/** Each list of outcomes a step may follow, in its order of preference. */
function outcomeLists(n: FlowNode): string[][] {
  switch (n.type) {
    case 'interaction':
      return responsesOf(n as InteractionNode).map((r) => evaluateAnswer((n as InteractionNode).interaction, r).outcomes);
    case 'branch':
      return [...(n as { cases: { id: string }[] }).cases.map((c) => [c.id, 'else']), ['else']];
    case 'repeat':
      return [['again'], ['done']];
    case 'random':
      return Object.keys(n.exits).map((k) => [k]);
    default:
      return [[]];
  }
}

export function exitsOf(p: Project, n: FlowNode): { to: string[]; canEnd: boolean } {
  if (n.type === 'end') return { to: [], canEnd: true };
  const ids = new Set(p.flow.nodes.map((x) => x.id));
  const to: string[] = [];
  let canEnd = false;
  if (n.type === 'random') {
    for (const v of Object.values(n.exits)) if (ids.has(v) && !to.includes(v)) to.push(v);
    return { to, canEnd: to.length === 0 };
  }
  for (const list of outcomeLists(n)) {
    const target = follow(n, list);
    if (target !== null && ids.has(target)) {
      if (!to.includes(target)) to.push(target);
    } else canEnd = true;
  }
  return { to, canEnd };
}

export function reachableFrom(p: Project, id: string): Set<string> {
  const nodes = nodeById(p);
  const seen = new Set<string>();
  const queue = [id];
  while (queue.length > 0) {
    const at = queue.shift()!;
    const n = nodes.get(at);
    if (!n || seen.has(at)) continue;
    seen.add(at);
    for (const t of exitsOf(p, n).to) if (!seen.has(t)) queue.push(t);
  }
  return seen;
}

export function reachableUntil(p: Project, opts: { startWith: string; endWith: readonly string[] }): Set<string> {
  const nodes = nodeById(p);
  const seen = new Set<string>();
  const queue = [opts.startWith];
  while (queue.length > 0) {
    const at = queue.shift()!;
    const n = nodes.get(at);
    if (!n || seen.has(at)) continue;
    seen.add(at);
    if (opts.endWith.includes(at)) continue;
    for (const t of exitsOf(p, n).to) queue.push(t);
  }
  return seen;
}

export function pathsToEnd(p: Project, opts: { startWith: string; endWith: readonly string[] }): string[][] {
  const nodes = nodeById(p);
  const paths = new Map<string, string[]>();
  const out: string[][] = [];
  if (!nodes.has(opts.startWith)) return out;
  paths.set(opts.startWith, [opts.startWith]);
  const queue = [opts.startWith];
  while (queue.length > 0) {
    const at = queue.shift()!;
    const path = paths.get(at)!;
    if (opts.endWith.includes(at)) continue;
    const ex = exitsOf(p, nodes.get(at)!);
    if (ex.canEnd) out.push(path);
    for (const t of ex.to)
      if (!paths.has(t)) {
        paths.set(t, [...path, t]);
        queue.push(t);
      }
  }
  return out;
}

export function endsFrom(p: Project, id: string): string[] {
  return pathsToEnd(p, { startWith: id, endWith: [] }).map((path) => path[path.length - 1]);
}

// --- The video route ---

export function routeChoice(p: Project, n: FlowNode): string | null {
  const keys = Object.keys(n.exits);
  if (keys.length === 0) return null;
  const chosen = own(p.output.route, n.id);
  if (chosen !== undefined && hasOwn(n.exits, chosen)) return chosen;
  if (n.type === 'end') return null;
  if (isInteraction(n)) {
    const ev = evaluateAnswer(n.interaction, sampleResponse(n.interaction, 'correct'));
    return ev.outcomes.find((o) => hasOwn(n.exits, o)) ?? (hasOwn(n.exits, 'next') ? 'next' : null);
  }
  if (n.type === 'repeat' && hasOwn(n.exits, 'done')) return 'done';
  if (n.type === 'branch') {
    const c = (n as { cases: { id: string }[] }).cases.find((x) => hasOwn(n.exits, x.id));
    if (c) return c.id;
    return hasOwn(n.exits, 'else') ? 'else' : null;
  }
  return hasOwn(n.exits, 'next') ? 'next' : keys[0];
}

export function videoRoute(p: Project): { steps: string[]; edges: { from: string; outcome: string; to: string }[]; loopsAt: string | null } {
  const nodes = nodeById(p);
  const steps: string[] = [];
  const edges: { from: string; outcome: string; to: string }[] = [];
  let at: string | undefined = p.flow.start;
  while (at !== undefined && nodes.has(at)) {
    if (steps.includes(at)) return { steps, edges, loopsAt: at };
    steps.push(at);
    const n: FlowNode = nodes.get(at)!;
    const o = routeChoice(p, n);
    if (o === null) break;
    const to: string = own(n.exits, o)!;
    edges.push({ from: n.id, outcome: o, to });
    at = to;
  }
  return { steps, edges, loopsAt: null };
}

// --- Names ---

const KIND_NAMES: Record<string, string> = {
  'multiple-choice': translatable('Multiple choice'),
  'fill-blank': translatable('Fill in the blank'),
  prompt: translatable('Prompt'),
};
const TYPE_NAMES: Record<string, string> = {
  scene: translatable('Scene'),
  branch: translatable('Branch'),
  random: translatable('Random'),
  set: translatable('Set variable'),
  repeat: translatable('Repeat'),
  end: translatable('End'),
};

function plainName(n: FlowNode): string {
  if (typeof n.name === 'string' && n.name.trim() !== '') return n.name;
  if (isInteraction(n)) return translate(own(KIND_NAMES, n.interaction.kind) ?? 'Question');
  const t = own(TYPE_NAMES, n.type);
  return t ? translate(t) : translate('A step from a newer version');
}

export function stepNames(steps: readonly FlowNode[]): Map<string, string> {
  const plain = steps.map(plainName);
  const counts = new Map<string, number>();
  for (const n of plain) counts.set(n, (counts.get(n) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out = new Map<string, string>();
  steps.forEach((s, k) => {
    const name = plain[k];
    if ((counts.get(name) ?? 0) > 1) {
      const n = (seen.get(name) ?? 0) + 1;
      seen.set(name, n);
      if (!out.has(s.id)) out.set(s.id, `${name} ${n}`);
    } else if (!out.has(s.id)) out.set(s.id, name);
  });
  return out;
}

const OUTCOME_LABELS: Record<string, string> = {
  next: translatable('Next'),
  correct: translatable('Right'),
  incorrect: translatable('Wrong'),
  answered: translatable('Answered'),
  timeout: translatable("Time's up"),
  again: translatable('Again'),
  done: translatable('Done'),
  else: translatable('Otherwise'),
};

export function outcomeLabel(n: FlowNode | undefined, outcome: string): string {
  const fixed = own(OUTCOME_LABELS, outcome);
  if (fixed) return translate(fixed);
  if (outcome.startsWith('choice:')) {
    const id = outcome.slice(7);
    const c = isInteraction(n) && n.interaction.kind === 'multiple-choice' ? (n.interaction as MC).choices.find((x) => x.id === id) : undefined;
    return c ? `“${c.text}”` : translate("a choice that's gone");
  }
  if (n?.type === 'branch') return translate('If {id}', [outcome]);
  return outcome;
}
