// Project editor figures in Debian's Chromium against the built app (web/dist), each a ratio to
// a baseline measured in the same run:
//  - laying out a 200-step graph with its step words, to one frame of 16.7 ms (target ≤ 0.5);
//  - the p95 frame interval while a clip is dragged across a 200-item timeline, to the p95 of
//    an idle requestAnimationFrame loop in the same page (target ≤ 1.2);
//  - opening a 500-item project from the library to its graph's first paint, to `parseProject`
//    of the same file (target ≤ 8).
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:editor [-- --quick]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { serveDist } from '../../web/tests/pages/server';
import { webModules } from '../support/desktopPage.mts';
import { bigProject, longTimeline } from './bigProject.mts';

const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { chromium } = webRequire('playwright-core') as typeof import('playwright-core');
const quick = process.argv.includes('--quick');
const ROUNDS = quick ? 3 : 9;
const FRAME_MS = 1000 / 60;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]!;

const modules = await webModules();
const { newProject, serializeProject } = await modules.load('/src/projects/projectFile.ts');
const big = serializeProject(bigProject(newProject));
const drag = serializeProject(longTimeline(newProject, 200));
await modules.server.close();

const { server, url } = await serveDist(resolve(import.meta.dirname, '../../web/dist'), 0, '127.0.0.1');
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
const rows: [string, number, string, number, number][] = [];
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${url}/`);
  await page.waitForSelector('nav[aria-label="Library"]', { timeout: 60_000 });
  const svc = `const s = await window.quorvelServices(); await s.libraryStore.ready();`;
  await page.evaluate(`(async () => { ${svc}
    await s.library().writeText('Projects/Bench.project.json', ${JSON.stringify(big)});
    await s.library().writeText('Projects/Drag.project.json', ${JSON.stringify(drag)});
    await s.libraryStore.changed(); await s.libraryIndex.refresh(); })()`);

  // --- Layout ---
  const layout = (await page.evaluate(`(async () => { ${svc}
    const g = await s.projects.editorGraph();
    const p = s.projects.parseProject(${JSON.stringify(big)});
    const times = [];
    for (let i = 0; i < ${ROUNDS * 5} + 5; i++) { const t = performance.now(); g.stepWords(p, g.layoutGraph(p)); times.push(performance.now() - t); }
    return times.slice(5); })()`)) as number[];
  rows.push(['graph layout, 200 steps', median(layout), 'one frame', FRAME_MS, 0.5]);

  // --- Opening to the first paint ---
  const open: number[] = [];
  const parse: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    // The big project is painted once its second step shows, which the other one doesn't have.
    for (const [path, big] of [['Projects/Drag.project.json', false], ['Projects/Bench.project.json', true]] as const) {
      await page.locator(`[data-item="${path}"]`).scrollIntoViewIfNeeded();
      const ms = (await page.evaluate(`new Promise((done) => {
        const t0 = performance.now();
        document.querySelector('[data-item="${path}"]').click();
        const shown = () => !!document.querySelector('[data-testid="flow-graph"] [data-step="s1"]') === ${big} && !!document.querySelector('[data-testid="flow-graph"] [data-step="s0"]');
        const check = () => shown() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(check);
        requestAnimationFrame(check);
      })`)) as number;
      if (big) open.push(ms);
    }
    parse.push((await page.evaluate(`(async () => { ${svc}
      const text = await s.library().readText('Projects/Bench.project.json');
      const t = performance.now(); s.projects.parseProject(text); return performance.now() - t; })()`)) as number);
  }
  rows.push(['open 500 items to first paint', median(open), 'parseProject', median(parse), 8]);

  // --- Dragging on a full timeline ---
  await page.locator('[data-item="Projects/Drag.project.json"]').click();
  await page.locator('[data-testid="flow-graph"] [data-step] .head').first().focus();
  await page.keyboard.press('Enter');
  const item = page.locator('[data-testid="timeline"] [data-item="t1c3"]');
  await item.waitFor();
  const frames = (ms: number) => page.evaluate(`new Promise((done) => { const at = []; const end = performance.now() + ${ms};
    const tick = (t) => { at.push(t); if (t < end) requestAnimationFrame(tick); else done(at.slice(1).map((x, i) => x - at[i])); };
    requestAnimationFrame(tick); })`) as Promise<number[]>;
  const idle: number[] = [];
  const dragging: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    idle.push(...(await frames(1500)));
    const box = (await item.boundingBox())!;
    const collecting = frames(1500);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 60; k++) await page.mouse.move(box.x + box.width / 2 + k * 4 * (i % 2 ? -1 : 1), box.y + box.height / 2, { steps: 2 });
    await page.mouse.up();
    dragging.push(...(await collecting));
  }
  rows.push(['p95 frame while dragging', p95(dragging), 'p95 idle frame', p95(idle), 1.2]);
} finally {
  await browser.close();
  server.close();
}
for (const [what, ms, against, base, target] of rows) {
  const ratio = ms / base;
  console.log(`${what.padEnd(32)} ${ms.toFixed(2).padStart(8)} ms  / ${against.padEnd(16)} ${base.toFixed(2).padStart(8)} ms  = ${ratio.toFixed(2).padStart(6)}  (target ≤ ${target})${ratio > target ? '  OVER' : ''}`);
}
