import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { analyseAnswers, choiceLetter, projectQuestions, readAnswer, rowsPerAnswer, rowsPerViewer, type RawAnswer } from '../../../../src/online/share/analysis';
import { answersCsv } from '../../../../src/online/share/answers';
import type { FlowNode, Project } from '../../../../src/projects/types';

const mc: FlowNode = {
  id: 'capital',
  type: 'interaction',
  points: 5,
  backdrop: 'hold',
  interaction: { kind: 'multiple-choice', question: 'Capital of France?', choices: [{ id: 'p', text: 'Paris', correct: true }, { id: 'r', text: 'Rome' }], multiple: false, scored: true },
  exits: { correct: 'fill', incorrect: 'fill' },
};
const fill: FlowNode = {
  id: 'fill',
  type: 'interaction',
  backdrop: 'hold',
  interaction: { kind: 'fill-blank', text: 'The [[a]] is on the [[b]].', blanks: [{ id: 'a', accept: ['cat'] }, { id: 'b', accept: ['mat', 'rug'] }] },
  exits: {},
};
const prompt: FlowNode = { id: 'note', type: 'interaction', name: 'Think', backdrop: 'hold', interaction: { kind: 'prompt', text: 'Think about it', button: 'OK' }, exits: { answered: 'capital' } };
const unjudged: FlowNode = {
  id: 'poll',
  type: 'interaction',
  backdrop: 'hold',
  interaction: { kind: 'multiple-choice', question: 'Favourite?', choices: [{ id: 'x', text: 'X' }], multiple: true, scored: false },
  exits: {},
};
const project = { flow: { start: 'note', nodes: [unjudged, fill, mc, prompt], variables: [], viewer: { seek: 'free', chapters: false } } } as unknown as Project;

let clock = 1_000;
const answer = (viewerId: string, stepId: string, value: unknown, revision = 1): RawAnswer => ({ id: `a${clock}`, viewerId, revision, stepId, value, createdAt: (clock += 1000) });
const pick = (...choices: string[]) => ({ response: { kind: 'multiple-choice', choices } });
const typed = (answers: Record<string, unknown>) => ({ response: { kind: 'fill-blank', answers } });

describe('questions of a project', () => {
  it('numbers interaction steps depth-first from the start, first exit first, then the rest', () => {
    const qs = projectQuestions(project);
    expect(qs.map((q) => [q.number, q.stepId, q.kind, q.text, q.judged])).toEqual([
      [1, 'note', 'prompt', 'Think about it', false],
      [2, 'capital', 'multiple-choice', 'Capital of France?', true],
      [3, 'fill', 'fill-blank', 'The ___ is on the ___.', true],
      [4, 'poll', 'multiple-choice', 'Favourite?', false],
    ]);
  });

  it.each([
    ['blank without an accepted answer', { kind: 'fill-blank', text: '[[a]]', blanks: [{ id: 'a', accept: ['  '] }] }, false],
    ['scored choice without a right one', { kind: 'multiple-choice', question: '', choices: [{ id: 'a', text: 'A' }], multiple: false, scored: true }, false],
    ['unknown kind', { kind: 'slider' }, false],
  ])('a %s is not judged', (_, interaction, judged) => {
    const p = { flow: { start: 's', nodes: [{ id: 's', type: 'interaction', name: 'Step', backdrop: 'hold', interaction, exits: {} }], variables: [], viewer: {} } } as unknown as Project;
    expect(projectQuestions(p)[0].judged).toBe(judged);
  });
});

describe('analysing answers', () => {
  it('counts a second try once in the figures and twice in the file', () => {
    clock = 1_000;
    const answers = [
      answer('v1', 'capital', pick('r')),
      answer('v2', 'capital', { ...pick('p'), name: '  Ana ' }),
      answer('v1', 'capital', pick('p')),
      answer('v1', '$end', { score: 5, runId: 'x' }),
    ];
    const a = analyseAnswers(answers, project);
    const q = a.questions.find((f) => f.question.stepId === 'capital')!;
    expect([q.viewers, q.tries, q.right, q.wrong]).toEqual([2, 3, 2, 0]);
    expect(q.choices.map((c) => [c.letter, c.text, c.picks, c.correct])).toEqual([
      ['A', 'Paris', 2, true],
      ['B', 'Rome', 0, false],
    ]);
    const rows = rowsPerAnswer(a).slice(1).filter((r) => r[0] === 1);
    expect(rows.map((r) => [r[4], r[5], r[6], r[7], r[8]])).toEqual([
      ['Rome', false, 0, 1, false],
      ['Paris', true, 5, 2, true],
    ]);
    expect(a.viewers.map((v) => [v.viewer.label, v.viewer.finished, v.right, v.judged, v.points])).toEqual([
      ['Viewer 1', true, 1, 1, 5],
      ['Ana', false, 1, 1, 5],
    ]);
    expect(a.totals).toEqual({ versions: 1, viewers: 2, finished: 1, answers: 3, averageRight: 1 });
  });

  it('keeps viewer numbers from every version when one version is chosen', () => {
    clock = 1_000;
    const answers = [answer('v1', 'capital', pick('p'), 1), answer('v2', 'capital', pick('p'), 1), answer('v3', 'capital', pick('r'), 2), answer('v1', 'capital', pick('r'), 2)];
    const a = analyseAnswers(answers, project, 2);
    expect(a.versions).toEqual([1, 2]);
    expect(a.viewers.map((v) => v.viewer.label)).toEqual(['Viewer 3', 'Viewer 1']);
    expect(a.totals.answers).toBe(2);
  });

  it('orders answers by time, ties by id', () => {
    const answers: RawAnswer[] = [
      { id: 'b', viewerId: 'second', revision: 1, stepId: 'note', value: {}, createdAt: 5 },
      { id: 'a', viewerId: 'first', revision: 1, stepId: 'note', value: {}, createdAt: 5 },
    ];
    expect(analyseAnswers(answers, project).tries.map((t) => t.viewer.number)).toEqual([1, 2]);
    expect(analyseAnswers(answers.reverse(), project).tries.map((t) => t.viewer.number)).toEqual([1, 2]);
  });

  it('groups each blank of a fill-in question and judges it against that blank', () => {
    clock = 1_000;
    const answers = [
      answer('v1', 'fill', typed({ a: 'Cat', b: 'rug' })),
      answer('v2', 'fill', typed({ a: 'cat ', b: 'floor' })),
      answer('v3', 'fill', typed({ a: '', b: 'mat' })),
      answer('v4', 'fill', typed({ a: 7, b: 'Mat' })),
    ];
    const a = analyseAnswers(answers, project);
    const q = a.questions.find((f) => f.question.stepId === 'fill')!;
    expect(q.blanks.map((b) => [b.label, b.empty, b.groups.map((g) => [g.label, g.correct, g.count])])).toEqual([
      ['Blank 1', 2, [['Cat', true, 2]]],
      ['Blank 2', 0, [['mat', true, 2], ['rug', true, 1], ['floor', false, 1]]],
    ]);
    expect([q.right, q.wrong]).toEqual([1, 3]);
    expect(a.tries[0].text).toBe('1: Cat; 2: rug');
  });

  it.each([
    ['a timeout', { response: { kind: 'timeout' } }, '(time ran out)', null, true],
    ['a prompt', { response: { kind: 'prompt' } }, '(answered)', null, false],
    ['a value that is not an object', 'oops', '', null, false],
    ['a response without a text kind', { response: { kind: 3 } }, '', null, false],
  ])('reads %s', (_, value, text, correct, timeout) => {
    const t = analyseAnswers([{ id: '1', viewerId: 'v', revision: 1, stepId: 'note', value, createdAt: 1 }], project).tries[0];
    expect([t.text, t.correct, t.timeout]).toEqual([text, correct, timeout]);
  });

  it('without a project numbers questions by the answers and trusts their outcome and points', () => {
    clock = 1_000;
    const answers = [
      answer('v1', 'gone', { ...pick('z'), outcome: 'correct', points: 3 }),
      answer('v1', 'other', { response: { kind: 'fill-blank', answers: { k: 'x' } }, outcome: 'incorrect', points: 'lots' }),
    ];
    const a = analyseAnswers(answers, null);
    expect(a.questions.map((f) => [f.question.number, f.question.kind, f.question.inProject])).toEqual([
      [1, 'multiple-choice', false],
      [2, 'fill-blank', false],
    ]);
    expect(a.tries.map((t) => [t.correct, t.points])).toEqual([
      [true, 3],
      [false, 0],
    ]);
    expect(a.questions[0].choices.map((c) => [c.letter, c.text])).toEqual([['A', 'z']]);
    expect(rowsPerAnswer(a)[1][3]).toBe('(no longer in the project)');
    expect(rowsPerViewer(a, false)[0]).toEqual(['Viewer', 'Name', 'First answer', 'Last answer', 'Q1', 'Q1 right', 'Q2', 'Q2 right']);
  });

  it('lays out a row per viewer with long question texts cut', () => {
    clock = 1_000;
    const long = { ...mc, interaction: { ...(mc.interaction as object), question: `${'word '.repeat(12)}   and    more words here` } } as FlowNode;
    const p = { flow: { ...project.flow, nodes: [long], start: 'capital' } } as unknown as Project;
    const a = analyseAnswers([answer('v1', 'capital', pick('p')), answer('v1', '$end', {})], p);
    const [head, row] = rowsPerViewer(a, true);
    expect(head.slice(4)).toEqual(['Finished', 'Right', 'Out of', 'Points', `Q1: ${'word '.repeat(11)}word…`, 'Q1 right']);
    expect(row.slice(4)).toEqual([true, 1, 1, 5, 'Paris', true]);
    expect(answersCsv([head, row]).split('\r\n')[1]).toMatch(/^1,,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,.*,yes,1,1,5,Paris,yes$/);
  });

  it('never throws on what the service sends (property)', () => {
    fc.assert(
      fc.property(
        fc.array(
          fc.oneof(
            fc.anything(),
            fc.record({
              id: fc.string(),
              viewerId: fc.constantFrom('a', 'b'),
              stepId: fc.constantFrom('capital', 'fill', 'note', 'poll', '$end', 'gone', '__proto__'),
              revision: fc.constantFrom(1, 2, 'x'),
              createdAt: fc.integer(),
              value: fc.oneof(fc.anything(), fc.record({ response: fc.oneof(fc.anything(), fc.record({ kind: fc.constantFrom('multiple-choice', 'fill-blank', 'timeout'), choices: fc.anything(), answers: fc.anything() })), outcome: fc.anything(), points: fc.anything() })),
            }),
          ),
          { maxLength: 20 },
        ),
        (raw) => {
        const answers = raw.map(readAnswer).filter((a): a is RawAnswer => a !== null);
        const a = analyseAnswers(answers, project);
        expect(a.tries.length).toBeLessThanOrEqual(answers.length);
        rowsPerViewer(a, true);
        },
      ),
    );
  });
});

describe('choice letters', () => {
  it.each([
    [1, 'A'],
    [26, 'Z'],
    [27, 'AA'],
    [52, 'AZ'],
    [53, 'BA'],
  ])('choice %i is %s', (n, letter) => expect(choiceLetter(n)).toBe(letter));
});
