// Project files are outside input: whatever a file holds, reading it gives a project or one of
// the four sentences, and what a project can be read as never crashes the engine or an edit.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { DAMAGED, FOREIGN, NEWER, NO_STEPS, ProjectFileError, parseProject, serializeProject } from '../../../src/projects/projectFile';
import { checkProject } from '../../../src/projects/check';
import { EditRefused, applyEdit, type ProjectEdit } from '../../../src/projects/edit';
import { FlowError, advanceFlow, startFlow, videoRoute } from '../../../src/projects/flow';
import type { Bake, Project, SceneNode } from '../../../src/projects/types';
import { bakePlan } from '../../../src/projects/render/plan';
import { cardSectionJob, joinJob, sceneSectionJob, soundtrackPictures, type SectionContext } from '../../../src/projects/render/graph';
import { GraphRefused } from '../../../src/projects/render/safe';
import { H264_ENCODERS } from '../../../src/media/encoders';
import { S, clip, deepFreeze, project, scene, track } from './fixtures';

const runs = Number(process.env.PROJECT_FUZZ_RUNS ?? 200);
const params = { numRuns: runs, seed: process.env.PROJECT_FUZZ_RUNS ? undefined : 20261214 };
const MESSAGES = [DAMAGED, FOREIGN, NEWER, NO_STEPS];

function readOrRefuse(text: string): Project | null {
  try {
    return parseProject(text);
  } catch (e) {
    expect(e).toBeInstanceOf(ProjectFileError);
    expect(MESSAGES).toContain((e as Error).message);
    return null;
  }
}

const rich = (): Project => {
  const p = project(
    [
      scene('s1', [track('v1', [clip('a', 0, 2 * S), clip('b', 2 * S, 3 * S, { speed: 2 })]), track('v2', [{ id: 't', kind: 'title', start: 0, duration: S, text: 'Hi', style: { font: 'system-ui', size: 0.05, weight: 400, align: 'center' } }])], [track('a1', [{ id: 'snd', kind: 'sound', asset: 'A', start: 0, duration: S, sourceIn: 0 }])], { next: 'q' }),
      { id: 'q', type: 'interaction', interaction: { kind: 'multiple-choice', question: 'Q?', choices: [{ id: 'c1', text: 'Yes', correct: true }, { id: 'c2', text: 'No' }], multiple: false, scored: true }, backdrop: 'hold', points: 1, exits: { correct: 'br', incorrect: 's1' } },
      { id: 'br', type: 'branch', cases: [{ id: 'case 1', when: { op: '>=', args: [{ variable: '$score' }, { value: 1 }] } }], exits: { 'case 1': 'r', else: 'e' } },
      { id: 'r', type: 'random', exits: { 'path 1': 'rep', 'path 2': 'e' } },
      { id: 'rep', type: 'repeat', times: 2, exits: { again: 'set', done: 'e' } },
      { id: 'set', type: 'set', assign: [{ variable: 'v', value: { op: '+', args: [{ variable: 'v' }, { value: 1 }] } }], exits: { next: 'rep' } },
      { id: 'e', type: 'end', exits: {} },
    ],
    { soundtracks: [{ id: 'st', asset: 'A', startWith: 's1', endWith: ['e'], sourceIn: 0, loop: true }] },
  );
  p.flow.variables = [{ id: 'v', name: 'v', initial: 0 }];
  p.output.mode = 'both';
  return p;
};

/** Mutations of a valid project: a member dropped, retyped or duplicated somewhere inside. */
const mutated = fc
  .tuple(fc.array(fc.tuple(fc.nat(), fc.constantFrom('drop', 'retype', 'duplicate', 'nest')), { minLength: 1, maxLength: 4 }), fc.jsonValue({ maxDepth: 2 }))
  .map(([changes, value]) => {
    const p = JSON.parse(serializeProject(rich())) as Record<string, unknown>;
    for (const [pick, how] of changes) {
      const holders: [Record<string, unknown> | unknown[], string | number][] = [];
      const walk = (v: unknown) => {
        if (Array.isArray(v)) v.forEach((x, i) => (holders.push([v, i]), walk(x)));
        else if (v && typeof v === 'object') for (const k of Object.keys(v)) holders.push([v as Record<string, unknown>, k]), walk((v as Record<string, unknown>)[k]);
      };
      walk(p);
      const [holder, key] = holders[pick % holders.length];
      const h = holder as Record<string | number, unknown>;
      if (how === 'drop') {
        if (Array.isArray(holder)) holder.splice(key as number, 1);
        else delete h[key];
      } else if (how === 'retype') h[key] = structuredClone(value);
      else if (how === 'duplicate') {
        if (Array.isArray(holder)) holder.push(structuredClone(holder[key as number]));
        else h[`${key}`] = structuredClone(h[key]);
      } else h[key] = { inner: h[key] };
    }
    return JSON.stringify(p);
  });

describe('reading anything', () => {
  it('strings, JSON and mutated projects give a project or one of the four sentences', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.json(), mutated), (t) => {
        readOrRefuse(t);
      }),
      params,
    );
  });

  it.each([
    ['nested 10^5 deep in an unknown member', (n: number) => serializeProject(rich()).replace('"soundtracks"', `"x": ${'['.repeat(n)}${']'.repeat(n)}, "soundtracks"`)],
    ['nested 10^5 deep with unclosed brackets', (n: number) => '['.repeat(n)],
    ['an expression nested 10^5 deep', (n: number) => {
      const p = rich();
      (p.flow.nodes[2] as { cases: { when: unknown }[] }).cases[0].when = 'DEEP';
      return serializeProject(p).replace('"DEEP"', `${'{"op":"not","args":['.repeat(n)}{"value":1}${']}'.repeat(n)}`);
    }],
  ])('%s', (_, make) => {
    expect(readOrRefuse(make(100_000))).toBeNull();
  });

  it('serialise → read is the identity, serialising is stable and unknown keys stay', () => {
    fc.assert(
      fc.property(mutated, fc.dictionary(fc.string().filter((k) => !(k in rich())), fc.jsonValue({ maxDepth: 3 })), (t, extra) => {
        const p = readOrRefuse(t);
        if (!p) return;
        Object.assign(p, extra);
        const once = serializeProject(p);
        const again = readOrRefuse(once)!;
        expect(serializeProject(again)).toBe(once);
        for (const k of Object.keys(extra)) expect(JSON.stringify(again[k])).toBe(JSON.stringify(p[k]));
      }),
      params,
    );
  });
});

const flowErrorsOnly = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    if (!(e instanceof FlowError)) throw e;
  }
};

describe('what a file can be read as never crashes the engine', () => {
  it('checkProject, videoRoute, startFlow and advanceFlow throw nothing but FlowError', () => {
    fc.assert(
      fc.property(mutated, fc.integer(), (t, seed) => {
        const p = readOrRefuse(t);
        if (!p) return;
        checkProject(p);
        videoRoute(p);
        flowErrorsOnly(() => {
          let r = startFlow(p, seed);
          for (let n = 0; n < 20 && r.step.kind !== 'end'; n++)
            r = advanceFlow(p, r.state, r.step.kind === 'scene' ? { kind: 'played' } : { kind: 'responded', response: { kind: 'multiple-choice', choices: ['c1'] } });
        });
      }),
      params,
    );
  });
});

const edits = fc.constantFrom<ProjectEdit>(
  { op: 'split', item: 'a', at: S },
  { op: 'trim', item: 'b', edge: 'start', to: 0, ripple: true },
  { op: 'speed', item: 'a', speed: 2, ripple: true },
  { op: 'remove', items: ['a', 't'], ripple: true },
  { op: 'remove-node', node: 'q' },
  { op: 'add-step', node: { id: 'n', type: 'end', exits: {} }, after: 'br' },
  { op: 'connect', from: 'r', outcome: 'path 3', to: 'nowhere' },
  { op: 'move', item: 'snd', start: 4 * S },
  { op: 'place', track: 'v1', item: clip('z', S / 2, S), ripple: false },
  { op: 'set-shape', shape: 'tall' },
  { op: 'split-scene', scene: 's1', at: S },
  { op: 'transition', from: 'a', spec: { kind: 'dissolve', duration: S } },
  { op: 'close-gap', track: 'v2', at: 3 * S },
  { op: 'detach-audio', item: 'a', sound: 'd' },
  { op: 'lower-under-speech', item: 'snd' },
  { op: 'update', item: 't', changes: { style: { font: 'x', size: 0.1, weight: 700, align: 'left', color: 'url(x)' } } },
  { op: 'nonsense' } as unknown as ProjectEdit,
);

describe('edits', () => {
  it('leave deep-frozen inputs alone and refuse with a sentence', () => {
    fc.assert(
      fc.property(fc.array(edits, { maxLength: 6 }), (list) => {
        let p = deepFreeze(rich());
        for (const e of list) {
          const before = serializeProject(p);
          try {
            p = deepFreeze(applyEdit(p, e));
          } catch (err) {
            expect(err).toBeInstanceOf(EditRefused);
            expect(serializeProject(p)).toBe(before);
          }
          const after = readOrRefuse(serializeProject(p));
          expect(after).not.toBeNull();
        }
      }),
      params,
    );
  });
});

describe('the export of whatever a file can be read as', () => {
  const paths: Bake['path'][] = [
    { kind: 'route' },
    { kind: 'steps', nodes: ['s1', 'q', 'gone', 'e'] },
    { kind: 'flow', seed: 7, outcomes: { q: 'incorrect' }, answer: 'correct', maxVisits: 3 },
  ];
  const refusalsOnly = (f: () => unknown) => {
    try {
      f();
    } catch (e) {
      if (!(e instanceof GraphRefused)) throw e;
    }
  };

  it('bakePlan never throws, and the section builders throw only their refusal', () => {
    fc.assert(
      fc.property(mutated, fc.constantFrom(...paths), (t, path) => {
        const p = readOrRefuse(t);
        if (!p) return;
        const bake = { ...(p.bakes[0] ?? rich().bakes[0]), path };
        const plan = bakePlan(p, bake);
        expect(plan.duration).toBeGreaterThanOrEqual(0);
        const ctx: SectionContext = {
          project: p,
          size: { width: 640, height: 360, fps: 30 },
          files: new Proxy({}, { get: () => '/m/file' }),
          silent: new Set(),
          image: (k) => `/w/${k}.png`,
          work: (n) => `/w/${n}`,
          encoder: H264_ENCODERS.find((e) => e.id === 'x264')!,
          videoKbps: 1000,
          audioKbps: 128,
        };
        plan.pieces.forEach((piece, i) =>
          refusalsOnly(() => {
            const node = p.flow.nodes.find((n) => n.id === piece.node);
            if (piece.kind === 'card') cardSectionJob(ctx, piece, 'card', '/w/held.mp4');
            else sceneSectionJob(ctx, node as SceneNode, piece, soundtrackPictures(p, plan, i));
          }),
        );
        refusalsOnly(() =>
          joinJob({ project: p, plan, sections: plan.pieces.map(() => '/w/s.mp4'), concatListPath: '/w/l.txt', fileOf: () => '/m/f', silent: new Set(), captions: [], encoder: ctx.encoder, videoKbps: 1, audioKbps: 1, fps: 30 }),
        );
      }),
      params,
    );
  });
});
