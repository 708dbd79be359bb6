// Selection and sync-filter benchmark: the work the library browser does per redraw while
// ticking in a large section (a tree of 1,000 folders holding 30,000 items), as ratios to a
// plain walk over the same tree in this process:
//  - every row's tick test (`countsTicked`) with 1, 100 and 1,000 ticked paths;
//  - toggling one item inside a ticked folder (`togglePath`) and "All" (`toggleGroup`);
//  - keeping the ticks in step with the trees (`shownPaths` + `pruneTicked`);
//  - `describeTicked` with counts for 100 ticked folders;
//  - narrowing the tree by the cloud filter (`filterSectionTree`).
//
//   npm --prefix web run bench:selection
import { performance } from 'node:perf_hooks';
import { webModules } from '../support/desktopPage.mts';

const { server, load } = await webModules();
const { countsTicked, togglePath, toggleGroup, describeTicked } = await load('/src/library/ui/selection.ts');
const { shownPaths, pruneTicked } = await load('/src/library/ui/bulk.ts');
const { filterSectionTree } = await load('/src/library/ui/syncControls.ts');

type Item = { path: string; name: string; kind: string };
type Group = { path: string; name: string; items: Item[]; folders: Group[] };

const FOLDERS = 1000;
const PER = 30;
const root: Group = { path: 'Recordings/Video', name: 'Video', items: [], folders: [] };
for (let f = 0; f < FOLDERS; f++) {
  const path = `${root.path}/F${f}`;
  const g: Group = { path, name: `F${f}`, items: [], folders: [] };
  for (let i = 0; i < PER; i++) g.items.push({ path: `${path}/v${i}.mp4`, name: `v${i}`, kind: 'video' });
  root.folders.push(g);
}
const allPaths: string[] = [];
for (const g of root.folders) {
  allPaths.push(g.path);
  for (const i of g.items) allPaths.push(i.path);
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
function timeMs(fn: () => unknown, reps = 7): number {
  fn();
  const runs: number[] = [];
  for (let r = 0; r < reps; r++) {
    const t = performance.now();
    fn();
    runs.push(performance.now() - t);
  }
  return median(runs);
}

// Baseline: visiting every path of the tree once.
let sink = 0;
const base = timeMs(() => {
  for (const g of root.folders) {
    sink += g.path.length;
    for (const i of g.items) sink += i.path.length;
  }
});

const ticks = (n: number) => new Set(root.folders.slice(0, n).map((g) => g.path));
const rows: [string, number][] = [];
for (const n of [1, 100, 1000]) {
  const t = ticks(n);
  rows.push([`tick test of ${allPaths.length} rows, ${n} ticked`, timeMs(() => allPaths.forEach((p) => (sink += countsTicked(t, p) ? 1 : 0)))]);
}
const t100 = ticks(100);
rows.push(['untick one item inside a ticked folder', timeMs(() => togglePath(t100, `${root.path}/F5/v3.mp4`, root))]);
rows.push(['"All" over 1,000 folders', timeMs(() => toggleGroup(t100, root))]);
rows.push(['shown paths + prune 100 ticks', timeMs(() => pruneTicked(t100, shownPaths([root])))]);
rows.push(['describe 100 ticked folders with counts', timeMs(() => describeTicked([...t100], [root], true))]);
rows.push(['cloud filter over 30,000 items', timeMs(() => filterSectionTree(root, (i: Item) => (i.name.endsWith('1') ? 'org' : null), (s: string | null) => s === 'org'))]);

console.log(`baseline: walk of ${allPaths.length} paths ${base.toFixed(3)} ms`);
for (const [name, ms] of rows) console.log(`${name.padEnd(44)} ${(ms / base).toFixed(1)}× baseline`);
await server.close();
if (sink < 0) console.log(sink);
