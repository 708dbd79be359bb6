import { describe, expect, it } from 'vitest';
import { edgeKey, layoutGraph, neighbour, stepExits, stepWords, STEP_BASE, EXIT_ROW, STEP_PAD, ROW_GAP, COLUMN_GAP } from '../../../src/projects/editor/graph';
import type { FlowNode, InteractionNode, OutputMode } from '../../../src/projects/types';
import { project, scene, S, clip, track } from './fixtures';

const s = (id: string, exits: Record<string, string> = {}): FlowNode => scene(id, undefined, undefined, exits);
const q = (id: string, choices: string[], extra: Partial<InteractionNode> = {}, exits: Record<string, string> = {}): InteractionNode => ({
  id,
  type: 'interaction',
  exits,
  backdrop: 'hold',
  interaction: { kind: 'multiple-choice', question: 'Where?', choices: choices.map((t, n) => ({ id: `c${n + 1}`, text: t })), multiple: false, scored: false },
  ...extra,
});
const rep = (id: string, exits: Record<string, string>): FlowNode => ({ id, type: 'repeat', times: 2, exits });

const cells = (nodes: FlowNode[], mode: OutputMode = 'dynamic') => {
  const p = project(nodes);
  p.output.mode = mode;
  const l = layoutGraph(p);
  return {
    at: Object.fromEntries([...l.steps.values()].map((x) => [x.id, [x.column, x.row]])),
    back: [...l.back].map((k) => k.replace('\u0000', '.')).sort(),
    layout: l,
  };
};

describe('graph layout', () => {
  it.each([
    ['a straight chain', [s('a', { next: 'b' }), s('b', { next: 'c' }), s('c')], { a: [0, 0], b: [1, 0], c: [2, 0] }, []],
    [
      'a fork that meets again takes the longest path for the join',
      [q('a', ['x', 'y'], {}, { 'choice:c1': 'b', 'choice:c2': 'c' }), s('b', { next: 'd' }), s('c', { next: 'd' }), s('d')],
      { a: [0, 0], b: [1, 0], d: [2, 0], c: [1, 1] },
      [],
    ],
    [
      'a loop back marks the edge; the video\'s exit (done) leads the run',
      [s('a', { next: 'r' }), rep('r', { again: 'a', done: 'e' }), s('e')],
      { a: [0, 0], r: [1, 0], e: [2, 0] },
      ['r.again'],
    ],
    ['a step that leads to itself', [s('a', { next: 'a' })], { a: [0, 0] }, ['a.next']],
    [
      'an unreachable step goes below all rows',
      [s('a', { next: 'b' }), s('b'), s('lost', { next: 'b' })],
      { a: [0, 0], b: [1, 0], lost: [0, 1] },
      [],
    ],
    [
      'runs that would overlap take the next free row',
      [q('a', ['x', 'y', 'z'], {}, { 'choice:c1': 'b', 'choice:c2': 'c', 'choice:c3': 'd' }), s('b'), s('c', { next: 'f' }), s('d'), s('f')],
      { a: [0, 0], b: [1, 0], c: [1, 1], f: [2, 1], d: [1, 2] },
      [],
    ],
  ] as const)('%s', (_, nodes, at, back) => {
    const got = cells(nodes as unknown as FlowNode[]);
    expect(got.at).toEqual(at);
    expect(got.back).toEqual(back);
  });

  it('gives steps their pixel sizes and stacks rows by their tallest step', () => {
    const { layout } = cells([q('a', ['x', 'y', 'z'], {}, { 'choice:c1': 'b' }), s('b', { next: 'c' }), s('c')]);
    const a = layout.steps.get('a')!;
    expect([a.x, a.width, a.height]).toEqual([0, 216, STEP_BASE + 3 * EXIT_ROW + STEP_PAD]);
    expect(layout.steps.get('c')!.x).toBe(2 * COLUMN_GAP);
    const coarse = layoutGraph(project([s('a')]), true).steps.get('a')!;
    expect(coarse.height).toBe(56 + 38 + 8);
    const two = cells([q('a', ['x', 'y'], {}, { 'choice:c1': 'b', 'choice:c2': 'c' }), s('b'), s('c')]).layout;
    expect(two.steps.get('c')!.y).toBe(STEP_BASE + 2 * EXIT_ROW + STEP_PAD + ROW_GAP);
  });

  it('lays out a long chain without running out of stack', () => {
    const nodes = Array.from({ length: 3000 }, (_, n) => s(`n${n}`, n < 2999 ? { next: `n${n + 1}` } : {}));
    const { layout } = cells(nodes);
    expect(layout.steps.get('n2999')!.column).toBe(2999);
    expect(layout.rows).toBe(1);
  });
});

describe('exits a step offers', () => {
  const labels = (n: FlowNode, mode: OutputMode = 'dynamic', more: FlowNode[] = []) => {
    const p = project([n, ...more]);
    p.output.mode = mode;
    return stepExits(p, n).map((e) => e.label);
  };

  it.each([
    ['a path question has an exit per choice', q('a', ['Left', '', 'Right']), 'dynamic', ['Left', 'Choice 2', 'Right']],
    ['and "Time\'s up" when timed', q('a', ['Left', 'Mid', 'Right'], { timeLimit: 10 * S }), 'dynamic', ['Left', 'Mid', 'Right', "Time's up"]],
    ['a question in render output goes on only', q('a', ['Left', 'Right'], { timeLimit: 10 * S }), 'render', ['Next']],
    ['a repeat', rep('a', {}), 'dynamic', ['Again', 'Done']],
    ['an exit in use that the kind lacks is kept, and "next" reads "Otherwise"', rep('a', { next: 'b' }), 'dynamic', ['Otherwise', 'Again', 'Done']],
    ['a random step offers a new path', { id: 'a', type: 'random', exits: { 'path 1': 'b' } } as FlowNode, 'dynamic', ['path 1', '+ New path']],
    ['an end has none', { id: 'a', type: 'end', exits: {} } as FlowNode, 'dynamic', []],
  ] as const)('%s', (_, n, mode, want) => {
    expect(labels(n as FlowNode, mode, [s('b')])).toEqual(want);
  });

  it("puts the video's exit first", () => {
    const n: FlowNode = { id: 'a', type: 'branch', cases: [{ id: 'one', when: { value: true } }], exits: { else: 'b', one: 'b' } };
    const p = project([n, s('b')]);
    p.output.route = { a: 'else' };
    expect(stepExits(p, n).map((e) => e.key)).toEqual(['else', 'one']);
  });
});

describe('moving the focus', () => {
  const nodes = [q('a', ['x', 'y'], {}, { 'choice:c1': 'b', 'choice:c2': 'c' }), s('b', { next: 'd' }), s('c'), s('d')];
  const { layout } = cells(nodes as FlowNode[]);
  it.each([
    ['a', 'next', 'b'],
    ['b', 'next', 'd'],
    ['d', 'back', 'b'],
    ['b', 'down', 'c'],
    ['c', 'up', 'b'],
    ['d', 'down', 'c'],
    ['a', 'up', null],
    ['c', 'first', 'a'],
    ['a', 'last', 'd'],
  ] as const)('%s %s → %s', (from, move, to) => {
    expect(neighbour(layout, from, move)).toBe(to);
  });
});

describe('what a step says', () => {
  it('names flags and summary, and where it goes and comes from', () => {
    const p = project([q('a', ['Left', 'Right'], {}, { 'choice:c1': 'b', 'choice:c2': 'c' }), scene('b', [track('v', [clip('i', 0, 2.5 * S)])], [], { next: 'c' }), s('c')]);
    p.output.mode = 'both';
    const words = stepWords(p, layoutGraph(p));
    expect(words.get('a')!.label).toBe('Multiple choice (first step) (in the video): Where?');
    expect(words.get('a')!.description).toBe('Left: b. Right: c.');
    expect(words.get('b')!.label).toBe('b (in the video): 0:02.5');
    expect(words.get('b')!.description).toBe('Goes on to c. Comes after Multiple choice.');
    expect(words.get('c')!.description).toBe('Nothing comes after this step. Comes after Multiple choice and b.');
  });
});

it('marks back edges by the exit', () => {
  expect(edgeKey('a', 'next')).toBe('a\u0000next');
});
