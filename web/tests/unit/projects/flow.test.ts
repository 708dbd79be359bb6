import { describe, expect, it } from 'vitest';
import { checkProject } from '../../../src/projects/check';
import {
  FlowError,
  advanceFlow,
  evaluateAnswer,
  evaluateExpression,
  exitsOf,
  outcomeLabel,
  startFlow,
  stepNames,
  videoRoute,
  type FlowResult,
} from '../../../src/projects/flow';
import type { Expression, FlowNode, Interaction, Project } from '../../../src/projects/types';
import { S, clip, project, scene, track } from './fixtures';

const v = (value: number | string | boolean): Expression => ({ value });
const op = (o: string, ...args: Expression[]): Expression => ({ op: o, args });
const env = { vars: { x: 2 }, score: 3, random: () => 0.99 };
const sc = (id: string, exits: Record<string, string> = {}) => scene(id, [track(`${id}v`, [clip(`${id}c`, 0, S)])], [], exits);
const end = (id: string): FlowNode => ({ id, type: 'end', exits: {} });

const scenesPlayed = (p: Project, seed = 1, max = 20): string[] => {
  let r: FlowResult = startFlow(p, seed);
  const out: string[] = [];
  for (let n = 0; n < max && r.step.kind === 'scene'; n++) {
    out.push(r.step.node.id);
    r = advanceFlow(p, r.state, { kind: 'played' });
  }
  return out;
};

describe('expressions', () => {
  it.each<[string, Expression, unknown]>([
    ['random with 3 and 1', op('random', v(3), v(1)), 3],
    ['random 1..6 at the top of the source', op('random', v(1), v(6)), 6],
    ['division by zero', op('/', v(4), v(0)), 0],
    ['1 + "2"', op('+', v(1), v('2')), '12'],
    ['1 + 2', op('+', v(1), v(2)), 3],
    ['"5" * true', op('*', v('5'), v(true)), 5],
    ['"abc" - 1', op('-', v('abc'), v(1)), -1],
    ['text compared by locale', op('<', v('apple'), v('banana')), true],
    ['strict equality', op('==', v(1), v('1')), false],
    ['and over all', op('and', v(1), v('x'), v(0)), false],
    ['or over all', op('or', v(0), v(''), v('y')), true],
    ['the score', { variable: '$score' }, 3],
    ['a variable', { variable: 'x' }, 2],
  ])('%s', (_, e, expected) => expect(evaluateExpression(e, env)).toBe(expected));

  it.each<[Expression, string]>([
    [{ variable: 'nope' }, 'There\'s no variable "nope".'],
    [op('-', v(1)), '"-" is missing a value.'],
    [op('^', v(1), v(2)), 'Unknown operation "^".'],
    [{ variable: 'constructor' }, 'There\'s no variable "constructor".'],
  ])('%j fails with %s', (e, message) => {
    expect(() => evaluateExpression(e, env)).toThrow(new FlowError(message));
  });
});

describe('answers', () => {
  const mc = (multiple: boolean, scored: boolean): Interaction => ({ kind: 'multiple-choice', question: 'Q', choices: [{ id: 'a', text: 'A', correct: true }, { id: 'b', text: 'B' }, { id: 'c', text: 'C', correct: multiple }], multiple, scored });
  it.each<[string, Interaction, Parameters<typeof evaluateAnswer>[1], ReturnType<typeof evaluateAnswer>]>([
    ['a right single choice', mc(false, true), { kind: 'multiple-choice', choices: ['a', 'b'] }, { outcomes: ['choice:a', 'correct', 'answered'], correct: true, value: 'a' }],
    ['an unscored choice', mc(false, false), { kind: 'multiple-choice', choices: ['b'] }, { outcomes: ['choice:b', 'answered'], value: 'b' }],
    ['several picks', mc(true, true), { kind: 'multiple-choice', choices: ['c', 'a', 'zz'] }, { outcomes: ['correct', 'answered'], correct: true, value: 'c,a' }],
    ['no pick', mc(false, true), { kind: 'multiple-choice', choices: [] }, { outcomes: ['incorrect', 'answered'], correct: false, value: '' }],
    ['Paris!! with spaces', { kind: 'fill-blank', text: '[[1]]', blanks: [{ id: '1', accept: ['paris'] }] }, { kind: 'fill-blank', answers: { 1: '  Paris!! ' } }, { outcomes: ['correct', 'answered'], correct: true, value: '  Paris!! ' }],
    ['a case-sensitive blank', { kind: 'fill-blank', text: '[[1]] [[2]]', blanks: [{ id: '1', accept: ['Rome'], caseSensitive: true }, { id: '2', accept: ['x'] }] }, { kind: 'fill-blank', answers: { 1: 'rome', 2: 'X' } }, { outcomes: ['incorrect', 'answered'], correct: false, value: 'rome | X' }],
    ['a timeout on a scored question', mc(false, true), { kind: 'timeout' }, { outcomes: ['timeout', 'incorrect'], correct: false, value: '' }],
    ['a timeout on a prompt', { kind: 'prompt', text: 'x', button: 'Go' }, { kind: 'timeout' }, { outcomes: ['timeout', 'answered'], value: '' }],
    ['a kind from a newer version', { kind: 'poll' }, { kind: 'prompt' }, { outcomes: ['answered'], value: true }],
  ])('%s', (_, i, r, expected) => expect(evaluateAnswer(i, r)).toEqual(expected));
});

describe('running the flow', () => {
  it('a branch whose true case has no exit follows "else", and ends when that has none either', () => {
    const branch = (exits: Record<string, string>): FlowNode => ({ id: 'b', type: 'branch', cases: [{ id: 'case 1', when: v(true) }, { id: 'case 2', when: v(true) }], exits });
    expect(scenesPlayed(project([sc('s', { next: 'b' }), branch({ 'case 2': 'x', else: 'y' }), sc('x'), sc('y')]))).toEqual(['s', 'y']);
    expect(scenesPlayed(project([sc('s', { next: 'b' }), branch({ 'case 2': 'x' }), sc('x')]))).toEqual(['s']);
  });

  it('a random step whose paths all weigh 0 takes its first path', () => {
    for (const seed of [1, 2, 3, 99]) expect(scenesPlayed(project([{ id: 'r', type: 'random', weights: { 'path 1': 0, 'path 2': 0 }, exits: { 'path 1': 'a', 'path 2': 'b' } }, sc('a'), sc('b')]), seed)).toEqual(['a']);
  });

  it('with avoidRepeat and two paths the picks alternate; the same seed replays the same picks', () => {
    const p = project([{ id: 'r', type: 'random', avoidRepeat: true, exits: { 'path 1': 'a', 'path 2': 'b' } }, sc('a', { next: 'r' }), sc('b', { next: 'r' })]);
    const played = scenesPlayed(p, 7, 8);
    for (let n = 1; n < played.length; n++) expect(played[n]).not.toBe(played[n - 1]);
    expect(scenesPlayed(p, 7, 8)).toEqual(played);
  });

  it('a repeat of 2 plays its again target twice, then goes done and is ready again', () => {
    const p = project([sc('s', { next: 'rep' }), { id: 'rep', type: 'repeat', times: 2, exits: { again: 's', done: 'd' } }, sc('d', { next: 'rep2' }), { id: 'rep2', type: 'end', exits: {} }]);
    const played = scenesPlayed(p);
    expect(played).toEqual(['s', 's', 's', 'd']);
    let r = startFlow(p);
    while (r.step.kind === 'scene') r = advanceFlow(p, r.state, { kind: 'played' });
    expect(r.state.counters.rep).toBe(0);
  });

  it('two branches that lead to each other fail when reached, and the check reports the loop once', () => {
    const p = project([sc('s', { next: 'b1' }), { id: 'b1', type: 'branch', cases: [], exits: { else: 'b2' } }, { id: 'b2', type: 'branch', cases: [], exits: { else: 'b1' } }]);
    const r = startFlow(p);
    expect(() => advanceFlow(p, r.state, { kind: 'played' })).toThrow(new FlowError('The steps loop without playing anything.'));
    const loops = checkProject(p).filter((i) => i.message.includes('loop that never plays'));
    expect(loops).toEqual([{ severity: 'error', message: '"Branch 1" is in a loop that never plays anything.', ref: 'b1' }]);
  });

  it('an answer scores, saves and leads on; a scene refuses an answer; an ended flow refuses all', () => {
    const p = project([
      { id: 'q', type: 'interaction', interaction: { kind: 'fill-blank', text: '[[1]]', blanks: [{ id: '1', accept: ['x'] }] }, backdrop: 'hold', points: 2, saveTo: 'v', exits: { correct: 's', incorrect: 'e' } },
      sc('s'),
      end('e'),
    ]);
    p.flow.variables = [{ id: 'v', name: 'v', initial: '' }];
    const r0 = startFlow(p);
    expect(() => advanceFlow(p, r0.state, { kind: 'played' })).toThrow('This is waiting for an answer.');
    const r1 = advanceFlow(p, r0.state, { kind: 'responded', response: { kind: 'fill-blank', answers: { 1: 'X.' } } });
    expect([r1.state.score, r1.state.vars.v, r1.state.answers.q, r1.step.kind]).toEqual([2, 'X.', { value: 'X.', correct: true }, 'scene']);
    expect(r0.state.score).toBe(0);
    expect(() => advanceFlow(p, r1.state, { kind: 'outcome', outcome: 'x' })).toThrow('This part is still playing.');
    const r2 = advanceFlow(p, r1.state, { kind: 'played' });
    expect(() => advanceFlow(p, r2.state, { kind: 'played' })).toThrow('The flow has ended.');
  });

  it('an exit to a missing step fails with a sentence', () => {
    expect(() => startFlow(project([{ id: 'x', type: 'set', assign: [], exits: { next: 'gone' } }]))).toThrow("An exit leads to a step that doesn't exist.");
  });
});

describe('exits and the video route', () => {
  const q: FlowNode = { id: 'q', type: 'interaction', interaction: { kind: 'multiple-choice', question: 'Q', choices: [{ id: 'a', text: 'A', correct: true }, { id: 'b', text: 'B' }], multiple: false, scored: true }, backdrop: 'hold', exits: { correct: 'r', incorrect: 'w' } };
  it('a question leads wherever its sample answers lead', () => {
    const p = project([q, sc('r'), sc('w')]);
    expect(exitsOf(p, q)).toEqual({ to: ['r', 'w'], canEnd: false });
    expect(videoRoute(p)).toEqual({ steps: ['q', 'r'], edges: [{ from: 'q', outcome: 'correct', to: 'r' }], loopsAt: null });
  });

  it('the route follows the chosen exit and stops where a step comes round again', () => {
    const p = project([q, sc('r', { next: 'q' }), sc('w')]);
    expect(videoRoute(p).loopsAt).toBe('q');
    p.output.route = { q: 'incorrect' };
    expect(videoRoute(p).steps).toEqual(['q', 'w']);
  });
});

describe('names', () => {
  it('numbers names used twice, in step order', () => {
    const names = stepNames([{ id: 'a', type: 'branch', exits: {} }, { id: 'b', type: 'end', exits: {} }, { id: 'c', type: 'branch', exits: {} }, { id: 'd', type: 'warp', exits: {} }]);
    expect([...names.values()]).toEqual(['Branch 1', 'End', 'Branch 2', 'A step from a newer version']);
  });

  it.each([
    ['else', 'Otherwise'],
    ['timeout', "Time's up"],
    ['choice:a', '“A”'],
    ['choice:zz', "a choice that's gone"],
  ])('%s reads %s', (o, label) => {
    const n: FlowNode = { id: 'q', type: 'interaction', interaction: { kind: 'multiple-choice', question: '', choices: [{ id: 'a', text: 'A' }], multiple: false, scored: false }, backdrop: 'hold', exits: {} };
    expect(outcomeLabel(n, o)).toBe(label);
  });
});
