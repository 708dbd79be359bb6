// The flow graph's geometry and words: which exits a step offers, where every step sits, which
// edges loop back, and what a step says about itself to a screen reader. Pure functions of the
// project, so the graph redraws from the store alone.
import { formatList, translate, translatable } from '../../core/i18n';
import { isKnownType, outcomeLabel, routeChoice, stepNames, videoRoute } from '../flow';
import { hasOwn, own } from '../own';
import { sceneDuration } from '../timeline';
import type { FlowNode, Interaction, Project, SceneNode, TimelineItem } from '../types';
import { isInteraction, isScene } from '../types';
import { formatTime } from './time';

export const STEP_WIDTH = 216;
export const COLUMN_GAP = 332;
export const STEP_BASE = 56;
export const STEP_PAD = 8;
export const ROW_GAP = 60;
export const EXIT_ROW = 30;
export const EXIT_ROW_COARSE = 38;
/** The pseudo exit that adds a path to a random step. */
export const NEW_PATH = '+ new path';

export interface Exit {
  key: string;
  label: string;
  /** The step it leads to, when that step exists. */
  to?: string;
}

type MC = { kind: 'multiple-choice'; question: string; choices: { id: string; text: string }[]; multiple: boolean; scored: boolean };

function questionExits(i: Interaction): string[] {
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    if (m.scored) return ['correct', 'incorrect'];
    return m.multiple ? ['answered'] : m.choices.map((c) => `choice:${c.id}`);
  }
  if (i.kind === 'fill-blank') return ['correct', 'incorrect'];
  return ['answered'];
}

function choiceLabel(n: FlowNode, key: string): string {
  if (!isInteraction(n) || n.interaction.kind !== 'multiple-choice' || !key.startsWith('choice:')) return outcomeLabel(n, key);
  const choices = (n.interaction as MC).choices;
  const at = choices.findIndex((c) => c.id === key.slice(7));
  if (at < 0) return outcomeLabel(n, key);
  const text = choices[at].text.trim();
  return text !== '' ? text : translate('Choice {n}', [at + 1]);
}

/** The exits a step shows, in the output mode's terms; the rendered video's exit comes first. */
export function stepExits(p: Project, n: FlowNode, ids: ReadonlySet<string> = new Set(p.flow.nodes.map((x) => x.id))): Exit[] {
  const render = p.output.mode === 'render';
  let keys: string[];
  if (isScene(n) || n.type === 'set') keys = ['next'];
  else if (isInteraction(n)) {
    keys = render ? ['next'] : questionExits(n.interaction);
    if (!render && typeof n.timeLimit === 'number' && n.timeLimit > 0) keys.push('timeout');
  } else if (n.type === 'branch') keys = [...((n as { cases?: { id: string }[] }).cases ?? []).map((c) => c.id), 'else'];
  else if (n.type === 'random') keys = Object.keys(n.exits);
  else if (n.type === 'repeat') keys = ['again', 'done'];
  else if (n.type === 'end') keys = [];
  else keys = [];
  for (const k of Object.keys(n.exits)) if (!keys.includes(k)) keys.push(k);
  const route = routeChoice(p, n);
  if (route !== null && keys.includes(route)) keys = [route, ...keys.filter((k) => k !== route)];
  const others = keys.length > 1;
  const out: Exit[] = keys.map((key) => {
    const to = own(n.exits, key);
    const label = key === 'next' && others ? translate('Otherwise') : n.type === 'random' ? key : choiceLabel(n, key);
    return to !== undefined && ids.has(to) ? { key, label, to } : { key, label };
  });
  if (n.type === 'random') out.push({ key: NEW_PATH, label: translate('+ New path') });
  return out;
}

export interface Placed {
  id: string;
  column: number;
  row: number;
  x: number;
  y: number;
  width: number;
  height: number;
  exits: Exit[];
}

export interface Layout {
  steps: Map<string, Placed>;
  /** Edges as "<from>\u0000<exit key>". */
  back: Set<string>;
  /** Steps by column, then row. */
  order: string[];
  rows: number;
  width: number;
  height: number;
}

export const edgeKey = (from: string, key: string): string => `${from}\u0000${key}`;

/**
 * Columns by the longest forward path from the start, rows by runs along first exits; back
 * edges come from a depth-first walk (the start first, then every step not reached).
 */
export function layoutGraph(p: Project, coarse = false): Layout {
  const nodes = new Map<string, FlowNode>();
  for (const n of p.flow.nodes) if (!nodes.has(n.id)) nodes.set(n.id, n);
  const exits = new Map<string, Exit[]>();
  const edges = new Map<string, Exit[]>();
  const ids = new Set(nodes.keys());
  for (const n of nodes.values()) {
    const ex = stepExits(p, n, ids);
    exits.set(n.id, ex);
    edges.set(
      n.id,
      ex.filter((e) => e.to !== undefined),
    );
  }

  // Depth-first walk, iterative so that long chains don't run out of stack.
  const back = new Set<string>();
  const post: string[] = [];
  const state = new Map<string, 1 | 2>();
  const walk = (root: string) => {
    if (state.has(root)) return;
    const stack: { id: string; at: number }[] = [{ id: root, at: 0 }];
    state.set(root, 1);
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const out = edges.get(top.id)!;
      if (top.at < out.length) {
        const e = out[top.at++];
        const s = state.get(e.to!);
        if (s === 1) back.add(edgeKey(top.id, e.key));
        else if (s === undefined) {
          state.set(e.to!, 1);
          stack.push({ id: e.to!, at: 0 });
        }
      } else {
        state.set(top.id, 2);
        post.push(top.id);
        stack.pop();
      }
    }
  };
  const start = nodes.has(p.flow.start) ? p.flow.start : null;
  if (start !== null) walk(start);
  for (const id of nodes.keys()) walk(id);

  const column = new Map<string, number>();
  for (const id of nodes.keys()) column.set(id, 0);
  for (let k = post.length - 1; k >= 0; k--) {
    const id = post[k];
    for (const e of edges.get(id)!) {
      if (back.has(edgeKey(id, e.key))) continue;
      column.set(e.to!, Math.max(column.get(e.to!)!, column.get(id)! + 1));
    }
  }

  const row = new Map<string, number>();
  const spans: [number, number][][] = [];
  const fits = (r: number, a: number, b: number) => (spans[r] ?? []).every(([c, d]) => b < c || a > d);
  const layRun = (first: string, from: number) => {
    const run = [first];
    const inRun = new Set(run);
    for (;;) {
      const cur = run[run.length - 1];
      const next = edges.get(cur)![0]?.to;
      if (next === undefined || row.has(next) || inRun.has(next) || column.get(next)! <= column.get(cur)!) break;
      run.push(next);
      inRun.add(next);
    }
    const a = column.get(run[0])!;
    const b = column.get(run[run.length - 1])!;
    let r = from;
    while (!fits(r, a, b)) r++;
    (spans[r] ??= []).push([a, b]);
    for (const id of run) row.set(id, r);
    run.forEach((id, k) => {
      edges.get(id)!.forEach((e, n) => {
        if (n === 0 && k < run.length - 1) return;
        if (!row.has(e.to!)) layRun(e.to!, r + 1);
      });
    });
  };
  if (start !== null) layRun(start, 0);
  for (const id of nodes.keys()) {
    if (row.has(id)) continue;
    // Not reachable from the start: below everything laid out so far.
    layRun(id, spans.length);
  }

  const exitRow = coarse ? EXIT_ROW_COARSE : EXIT_ROW;
  const heightOf = (id: string) => STEP_BASE + exitRow * exits.get(id)!.length + STEP_PAD;
  const rowHeights: number[] = new Array(spans.length).fill(0);
  for (const [id, r] of row) rowHeights[r] = Math.max(rowHeights[r], heightOf(id));
  const rowTop: number[] = [];
  let y = 0;
  for (const h of rowHeights) {
    rowTop.push(y);
    y += h + ROW_GAP;
  }
  const steps = new Map<string, Placed>();
  let maxColumn = 0;
  for (const id of nodes.keys()) {
    const c = column.get(id)!;
    const r = row.get(id)!;
    maxColumn = Math.max(maxColumn, c);
    steps.set(id, { id, column: c, row: r, x: c * COLUMN_GAP, y: rowTop[r], width: STEP_WIDTH, height: heightOf(id), exits: exits.get(id)! });
  }
  const order = [...steps.values()].sort((a, b) => a.column - b.column || a.row - b.row).map((s) => s.id);
  return { steps, back, order, rows: spans.length, width: maxColumn * COLUMN_GAP + STEP_WIDTH, height: Math.max(0, y - ROW_GAP) };
}

// --- Moving the focus by keyboard ---

export type GraphMove = 'next' | 'back' | 'up' | 'down' | 'first' | 'last';

/** The step an arrow key moves to from `id`, or null when there is none that way. */
export function neighbour(layout: Layout, id: string, move: GraphMove): string | null {
  const at = layout.steps.get(id);
  if (!at) return layout.order[0] ?? null;
  if (move === 'first') return layout.order[0] ?? null;
  if (move === 'last') return layout.order[layout.order.length - 1] ?? null;
  if (move === 'next') return at.exits.find((e) => e.to !== undefined)?.to ?? null;
  if (move === 'back') {
    // The step before it in its run: same row, the nearest earlier column leading to it.
    let best: Placed | null = null;
    for (const s of layout.steps.values())
      if (s.row === at.row && s.column < at.column && (!best || s.column > best.column)) best = s;
    return best?.id ?? null;
  }
  const want = move === 'up' ? at.row - 1 : at.row + 1;
  let best: Placed | null = null;
  for (const s of layout.steps.values()) {
    if (s.row !== want) continue;
    const d = Math.abs(s.column - at.column);
    const bd = best ? Math.abs(best.column - at.column) : Infinity;
    if (d < bd || (d === bd && best && s.column < best.column)) best = s;
  }
  return best?.id ?? null;
}

// --- Edge drawing ---

/** An SVG path from an exit's handle to a step's left side. */
export function edgePath(from: { x: number; y: number }, to: { x: number; y: number }, backward: boolean, below: number, lane: number): string {
  if (!backward) {
    const c = Math.min(160, Math.max(60, Math.abs(to.x - from.x) / 2));
    return `M${from.x},${from.y} C${from.x + c},${from.y} ${to.x - c},${to.y} ${to.x},${to.y}`;
  }
  const drop = below + 24 + 8 * (lane % 3);
  return `M${from.x},${from.y} C${from.x + 40},${from.y} ${from.x + 40},${drop} ${from.x},${drop} L${to.x},${drop} C${to.x - 40},${drop} ${to.x - 40},${to.y} ${to.x},${to.y}`;
}

// --- What a step says ---

/** The item that stands for a scene: the earliest item of the lowest video track (listed first) that has items. */
export function firstItem(s: SceneNode): TimelineItem | null {
  for (const track of s.timeline.video) {
    const items = track.items;
    if (items.length > 0) return items.reduce((a, b) => (b.start < a.start ? b : a));
  }
  return null;
}

export type StepLook = 'video' | 'image' | 'audio' | 'question' | 'branch' | 'random' | 'set' | 'repeat' | 'end' | 'unknown';

export function stepLook(n: FlowNode): StepLook {
  if (isScene(n)) {
    const first = firstItem(n);
    if (first) return first.kind === 'clip' ? 'video' : 'image';
    return n.timeline.audio.some((t) => t.items.length > 0) ? 'audio' : 'video';
  }
  if (isInteraction(n)) return 'question';
  if (!isKnownType(n)) return 'unknown';
  return n.type as StepLook;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? translate(one, [n]) : translate(many, [n]));

export function stepSummary(n: FlowNode): string {
  if (!isKnownType(n)) return translate('Made by a newer version');
  if (isScene(n)) {
    const d = sceneDuration(n);
    return d > 0 ? formatTime(d) : translate('Empty');
  }
  if (isInteraction(n)) {
    const i = n.interaction as { question?: unknown; text?: unknown };
    const text = typeof i.question === 'string' ? i.question : typeof i.text === 'string' ? i.text : '';
    return text.trim() !== '' ? text.trim() : translate('No question yet');
  }
  switch (n.type) {
    case 'branch':
      return plural(((n as { cases?: unknown[] }).cases ?? []).length, translatable('{n} case'), translatable('{n} cases'));
    case 'random':
      return translate('{n} paths', [Object.keys(n.exits).length]);
    case 'set':
      return plural(((n as { assign?: unknown[] }).assign ?? []).length, translatable('{n} change'), translatable('{n} changes'));
    case 'repeat':
      return `${(n as { times?: number }).times ?? 1}×`;
    default:
      return '';
  }
}

/** "a, b and c" as the step descriptions write lists. */
export function joinNames(names: readonly string[]): string {
  // One name needs no list formatter (making one costs more than the rest of a step's words).
  return names.length <= 1 ? names.join('') : formatList(names);
}

export interface StepWords {
  name: string;
  label: string;
  description: string;
  onRoute: boolean;
}

/** Names, accessible labels and descriptions of every step. */
export function stepWords(p: Project, layout: Layout): Map<string, StepWords> {
  const names = stepNames(p.flow.nodes);
  const name = (id: string) => names.get(id) ?? translate('a step');
  const route = p.output.mode === 'both' ? new Set(videoRoute(p).steps) : new Set<string>();
  const before = new Map<string, string[]>();
  for (const n of p.flow.nodes)
    for (const e of layout.steps.get(n.id)?.exits ?? [])
      if (e.to !== undefined) {
        const list = before.get(e.to) ?? [];
        if (!list.includes(n.id)) list.push(n.id);
        before.set(e.to, list);
      }
  const out = new Map<string, StepWords>();
  for (const n of p.flow.nodes) {
    if (out.has(n.id)) continue;
    const flags: string[] = [];
    if (n.id === p.flow.start) flags.push(translate('(first step)'));
    if (route.has(n.id)) flags.push(translate('(in the video)'));
    if (isScene(n) && (n.changedMedia ?? []).length > 0) flags.push(translate('(media changed)'));
    const label = `${[name(n.id), ...flags].join(' ')}: ${stepSummary(n)}`;
    const exits = (layout.steps.get(n.id)?.exits ?? []).filter((e) => e.key !== NEW_PATH && hasOwn(n.exits, e.key));
    let goes: string;
    if (exits.length === 0) goes = translate('Nothing comes after this step.');
    else if (exits.length === 1 && exits[0].key === 'next') goes = translate('Goes on to {step}.', [name(own(n.exits, 'next')!)]);
    else goes = exits.map((e) => translate('{exit}: {step}.', [e.label, e.to !== undefined ? name(e.to) : translate('a step')])).join(' ');
    const from = before.get(n.id) ?? [];
    const description = from.length > 0 ? `${goes} ${translate('Comes after {list}.', [joinNames(from.map(name))])}` : goes;
    out.set(n.id, { name: name(n.id), label, description, onRoute: route.has(n.id) });
  }
  return out;
}
