import { describe, expect, it } from 'vitest';
import { bakePlan } from '../../../../src/projects/render/plan';
import type { Bake, FlowNode, InteractionNode, Project, SceneNode, StepTransition } from '../../../../src/projects/types';
import { S, clip, project, scene, track } from '../fixtures';

const sceneOf = (id: string, seconds: number, exits: Record<string, string> = {}, extra: Partial<SceneNode> = {}): SceneNode => ({
  ...scene(id, [track(`${id}-v`, [clip(`${id}-c`, 0, seconds * S)])], [], exits),
  ...extra,
});
const wipe = (seconds: number): StepTransition => ({ kind: 'wipe-left', duration: seconds * S });
const prompt = (id: string, exits: Record<string, string> = {}, extra: Partial<InteractionNode> = {}): InteractionNode => ({
  id,
  type: 'interaction',
  interaction: { kind: 'prompt', text: 'Ready?', button: 'Go' },
  backdrop: 'hold',
  exits,
  card: { question: 5 * S, answer: 4 * S },
  ...extra,
});
const choice = (id: string, exits: Record<string, string>): InteractionNode => ({
  id,
  type: 'interaction',
  interaction: { kind: 'multiple-choice', question: 'Q', choices: [{ id: 'a', text: 'A', correct: true }, { id: 'b', text: 'B' }], multiple: false, scored: true },
  backdrop: 'hold',
  exits,
  card: { question: 3 * S, answer: 2 * S },
});

function withBake(nodes: FlowNode[], path: Bake['path'], extra: Partial<Project> = {}): { p: Project; b: Bake } {
  const p = project(nodes, extra);
  const b = { ...p.bakes[0], path };
  return { p, b };
}

describe('bakePlan', () => {
  it('a lone scene with a 1 s dissolve in fades in from the background', () => {
    const { p, b } = withBake([sceneOf('a', 3, {}, { transitionIn: { kind: 'dissolve', duration: S } })], { kind: 'route' });
    p.settings.background = '#102030';
    const plan = bakePlan(p, b);
    expect(plan.pieces).toEqual([{ kind: 'scene', node: 'a', start: 0, duration: 3 * S, fadeIn: { duration: S, color: '#102030' } }]);
    expect(plan.duration).toBe(3 * S);
  });

  it('a 2 s wipe between scenes of 4 s and 3 s overlaps them: 5 s, the second at 2 s', () => {
    const { p, b } = withBake([sceneOf('a', 4, { next: 'b' }), sceneOf('b', 3, {}, { transitionIn: wipe(2) })], { kind: 'route' });
    const plan = bakePlan(p, b);
    expect(plan.pieces.map((x) => [x.node, x.start, x.overlapIn])).toEqual([
      ['a', 0, undefined],
      ['b', 2 * S, { kind: 'wipe-left', duration: 2 * S }],
    ]);
    expect(plan.duration).toBe(5 * S);
  });

  it('an overlap never outlasts the shorter piece', () => {
    const { p, b } = withBake([sceneOf('a', 1, { next: 'b' }), sceneOf('b', 3, {}, { transitionIn: wipe(2) })], { kind: 'route' });
    expect(bakePlan(p, b).pieces[1].overlapIn).toEqual({ kind: 'wipe-left', duration: S });
  });

  it.each([
    ['a prompt (no right answer) gives only its question card', prompt('q'), [[5 * S, false]]],
    ['a question with a right answer gives question and answer cards', choice('q', {}), [[3 * S, false], [2 * S, true]]],
    ['a question baked as "skip" gives nothing', { ...prompt('q'), baked: 'skip' } as InteractionNode, []],
  ])('%s', (_, q, cards) => {
    const { p, b } = withBake([q], { kind: 'steps', nodes: ['q'] });
    expect(bakePlan(p, b).pieces.map((x) => [x.duration, x.kind === 'card' && x.showAnswer])).toEqual(cards);
  });

  it('the route warns where it loops back and stops there', () => {
    const { p, b } = withBake([sceneOf('a', 1, { next: 'b' }), sceneOf('b', 1, { next: 'a' })], { kind: 'route' });
    const plan = bakePlan(p, b);
    expect(plan.pieces.map((x) => x.node)).toEqual(['a', 'b']);
    expect(plan.warnings).toEqual(['The steps marked Video loop back to "a", so the video stops there.']);
  });

  it('listed steps warn about deleted steps and steps with nothing to show', () => {
    const end: FlowNode = { id: 'e', type: 'end', name: 'Finish', exits: {} };
    const { p, b } = withBake([sceneOf('a', 1), end], { kind: 'steps', nodes: ['a', 'gone', 'e'] });
    expect(bakePlan(p, b).warnings).toEqual(['A step was deleted.', '"Finish" has nothing to show.']);
  });

  it('the flow follows the bake\'s chosen outcomes and stops a repeating step', () => {
    const nodes = [choice('q', { correct: 'r', incorrect: 'w' }), sceneOf('r', 1, { next: 'q' }), sceneOf('w', 2)];
    const chosen = withBake(nodes, { kind: 'flow', seed: 1, outcomes: { q: 'incorrect' }, answer: 'correct', maxVisits: 3 });
    expect(bakePlan(chosen.p, chosen.b).pieces.map((x) => x.node)).toEqual(['q', 'q', 'w']);
    const looping = withBake(nodes, { kind: 'flow', seed: 1, outcomes: {}, answer: 'correct', maxVisits: 2 });
    const plan = bakePlan(looping.p, looping.b);
    expect(plan.warnings).toEqual(['Stopped at "q", which repeated more than 2 times.']);
    expect(plan.pieces.filter((x) => x.node === 'r')).toHaveLength(2);
  });

  it('soundtrack spans run from their start step to the end of an end step, with the cards inside as waits', () => {
    const nodes = [sceneOf('a', 2, { next: 'q' }), prompt('q', { next: 'b' }), sceneOf('b', 3, { next: 'c' }), sceneOf('c', 1)];
    const { p, b } = withBake(nodes, { kind: 'route' });
    p.soundtracks = [
      { id: 'm', asset: 'A', startWith: 'a', endWith: ['b'], sourceIn: 0, loop: false },
      { id: 'n', asset: 'A', startWith: 'b', endWith: [], sourceIn: 0, loop: false },
    ];
    expect(bakePlan(p, b).soundtracks).toEqual([
      { soundtrack: 'm', start: 0, end: 10 * S, waits: [{ start: 2 * S, end: 7 * S }] },
      { soundtrack: 'n', start: 7 * S, end: 11 * S, waits: [] },
    ]);
  });
});
