// Project model benchmark on a project of 200 steps and 500 timeline items, each measure as
// a ratio to a baseline timed in the same run:
//  - applyEdit with its normalising, to a structuredClone of the project (target ≤ 2);
//  - parseProject, to JSON.parse of the same text (target ≤ 2.5);
//  - serializeProject, to JSON.stringify(p, null, "\t") (target ≤ 1.2);
//  - checkProject, to one frame of 16.7 ms (target ≤ 0.6);
//  - frameAt and layersAt on a scene of 50 layers, to one frame (target ≤ 0.1);
//  - the editor's graph layout with its step words, to one frame (target ≤ 0.5).
//
//   npm --prefix web run bench:projects [-- --quick]
import { performance } from 'node:perf_hooks';
import { webModules } from '../support/desktopPage.mts';
import { bigProject } from './bigProject.mts';

const quick = process.argv.includes('--quick');
const REPS = quick ? 15 : 60;
const FRAME_MS = 1000 / 60;

const { server, load } = await webModules();
const { newProject, parseProject, serializeProject } = await load('/src/projects/projectFile.ts');
const { applyEdit } = await load('/src/projects/edit.ts');
const { checkProject } = await load('/src/projects/check.ts');
const { frameAt, layersAt, scenePlan, showFromPlan } = await load('/src/projects/compose.ts');
const { layoutGraph, stepWords } = await load('/src/projects/editor/graph.ts');

const S = 1_000_000;
const project = bigProject(newProject);
const text = serializeProject(project);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
const once = (fn: () => unknown) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};
/** Measured and baseline alternate, so that a shared machine's load falls on both alike. */
function pair(fn: () => unknown, base: (() => unknown) | number): [number, number] {
  for (let i = 0; i < 3; i++) (fn(), typeof base === 'function' && base());
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < REPS; i++) {
    a.push(once(fn));
    b.push(typeof base === 'function' ? once(base) : base);
  }
  return [median(a), median(b)];
}

const edit = { op: 'split', item: 's1c2', at: 5 * S };
const plan = scenePlan(project.flow.nodes[0], () => false);
const show = showFromPlan({ pieces: project.flow.nodes.filter((n: { type: string }) => n.type === 'scene').map((n: { id: string }, k: number) => ({ kind: 'scene', node: n.id, start: k * 10 * S, duration: 10 * S })), soundtracks: [] });

const rows = [
  ['applyEdit + normalise', ...pair(() => applyEdit(project, edit), () => structuredClone(project)), 'structuredClone', 2],
  ['parseProject', ...pair(() => parseProject(text), () => JSON.parse(text)), 'JSON.parse', 2.5],
  ['serializeProject', ...pair(() => serializeProject(project), () => JSON.stringify(project, null, '\t')), 'JSON.stringify(p, null, "\\t")', 1.2],
  ['checkProject', ...pair(() => checkProject(project), FRAME_MS), 'one frame', 0.6],
  ['frameAt + layersAt, 50 layers', ...pair(() => (frameAt(project, show, 1 * S), layersAt(plan, 1 * S)), FRAME_MS), 'one frame', 0.1],
  ['graph layout + step words', ...pair(() => stepWords(project, layoutGraph(project)), FRAME_MS), 'one frame', 0.5],
] as const;

console.log(`Project of ${project.flow.nodes.length} steps, ${project.flow.nodes.reduce((n: number, s: { timeline?: { video: { items: unknown[] }[] } }) => n + (s.timeline?.video.reduce((m, t) => m + t.items.length, 0) ?? 0), 0)} items, ${(text.length / 1024).toFixed(0)} KiB`);
for (const [what, ms, base, against, target] of rows) {
  const ratio = ms / base;
  console.log(`${what.padEnd(32)} ${ms.toFixed(3).padStart(8)} ms  / ${against.padEnd(30)} ${base.toFixed(3).padStart(8)} ms  = ${ratio.toFixed(2).padStart(6)}  (target ≤ ${target})${ratio > target ? '  OVER' : ''}`);
}
await server.close();
