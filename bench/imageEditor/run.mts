// Image editor benchmark in Chromium (the app's built page), every figure a ratio to a baseline
// measured in the same run:
//  - a brush stroke on a 4K layer: time per pointer event (one stroke of N events, painted
//    and entered into the history) as a ratio to one 60 Hz frame (target <= 0.5);
//  - the fill of a blank 4K layer (area, paint and history) as a ratio to one full-canvas
//    `getImageData` of a painted layer of that size (target <= 10);
//  - the fill's area alone (`fillArea`), against the same baseline.
//
//   npm --prefix web run bench:imageEditor [-- --quick]
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const quick = process.argv.includes('--quick');
const REPS = quick ? 2 : 5;
const EVENTS = quick ? 60 : 200;
const fmt = (n: number, d = 2) => n.toFixed(d);

const webDir = resolve(import.meta.dirname, '../../web');
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core');
const { serveDist } = await import(join(webDir, 'tests/pages/server.ts'));
const dist = await serveDist(join(webDir, 'dist'));
const browserServer = await chromium.launchServer({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu'],
});
const browser = await chromium.connect(browserServer.wsEndpoint());
const page = await (await browser.newContext()).newPage();
await page.goto(dist.url + '/');
await page.waitForSelector('#app > *');
// tsx names the page function's inner functions through a helper the page doesn't have.
await page.evaluate('window.__name = (f) => f');

const r = await page.evaluate(
  async ({ reps, events }: { reps: number; events: number }) => {
    const s = await (window as any).quorvelServices();
    const ed = s.imageEditor;
    const W = 3840;
    const H = 2160;
    const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
    const readBack: number[] = [];
    const fills: number[] = [];
    const areas: number[] = [];
    const strokes: number[] = [];
    for (let i = 0; i < reps; i++) {
      const doc = ed.newDocument(W, H);
      const history = new ed.History();
      // A canvas never drawn on reads back nothing; the baseline reads a painted one.
      const painted = document.createElement('canvas');
      painted.width = W;
      painted.height = H;
      const pctx = painted.getContext('2d', { willReadFrequently: true })!;
      pctx.fillStyle = '#808080';
      pctx.fillRect(0, 0, W, H);
      let t = performance.now();
      pctx.getImageData(0, 0, W, H);
      readBack.push(performance.now() - t);
      t = performance.now();
      ed.fillAt(doc, history, 100, 100, '#0090ff', { tolerance: 12, opacity: 1, allLayers: false });
      fills.push(performance.now() - t);
      const blank = new ImageData(W, H);
      t = performance.now();
      ed.fillArea(blank, 100, 100, 12);
      areas.push(performance.now() - t);
      // A stroke across the picture, one point per pointer event as a pen would give.
      const points = Array.from({ length: events }, (_, k) => ({ x: 200 + (k * (W - 400)) / events, y: H / 2 + Math.sin(k / 10) * 300, pressure: 0.8 }));
      const settings = ed.defaultDrawSettings().brush;
      t = performance.now();
      ed.stroke(doc, history, points, { ...settings, size: 40 }, '#e5484d');
      strokes.push((performance.now() - t) / events);
    }
    return { readBack: median(readBack), fill: median(fills), area: median(areas), perEvent: median(strokes) };
  },
  { reps: REPS, events: EVENTS },
);

const frame = 1000 / 60;
console.log('image editor on a 3840x2160 layer (Chromium, median of', REPS, 'runs):');
console.log(`  getImageData of the layer: ${fmt(r.readBack, 1)} ms (baseline)`);
console.log(`  fill of a blank layer (area, paint, history): ${fmt(r.fill, 1)} ms = ${fmt(r.fill / r.readBack)}x getImageData (target <= 10x)`);
console.log(`  fill area alone: ${fmt(r.area, 1)} ms = ${fmt(r.area / r.readBack)}x getImageData`);
console.log(`  brush, per pointer event over a ${EVENTS}-event stroke: ${fmt(r.perEvent, 2)} ms = ${fmt(r.perEvent / frame)}x a 60 Hz frame (target <= 0.5x)`);

await browser.close();
await browserServer.close();
dist.server.close();
