// Prompter benchmark: from a final text arriving on the speech channel (as the host sends
// it: a JSON batch handed to the page) to the highlight moving on screen, in Chromium with
// the built app. Figures are ratios to two intervals measured in the same page: one frame
// (requestAnimationFrame) and the pacer's own step between highlighted words.
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:prompter
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { serveDist } from '../../web/tests/pages/server';

// The browser driver lives in the web app's packages.
const { chromium } = createRequire(resolve(import.meta.dirname, '../../web/package.json'))(
  'playwright-core',
) as typeof import('playwright-core');

// Distinct made-up words of letters only, so every heard word names one place.
const syllables = ['ba', 'ko', 'ri', 'mu', 'te', 'la', 'so', 'ne', 'vi', 'da', 'pu', 'ge'];
const words = Array.from({ length: 400 }, (_, i) => syllables[i % 12]! + syllables[Math.floor(i / 12) % 12]! + syllables[Math.floor(i / 144)]!);
const script = words.map((w, i) => ((i + 1) % 12 === 0 ? `${w}.` : w)).join(' ');

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const { server, url } = await serveDist(resolve(import.meta.dirname, '../../web/dist'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The TypeScript runner names functions with a helper the page doesn't have.
  await context.addInitScript({ content: 'window.__name = (f) => f;' });
  await context.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    w.__QUORVEL_TARGET__ = 'linux';
    w.__webhost = { label: 'main', ipcBase: '/__ipc/', listeners: new Set(), channels: new Map(), nextChannel: 1 };
  });
  let channelId = -1;
  await context.route('**/__ipc/**', async (route) => {
    const cmd = decodeURIComponent(new URL(route.request().url()).pathname.replace('/__ipc/', ''));
    const args = JSON.parse(route.request().postData() || '{}');
    const answers: Record<string, unknown> = {
      'plugin:speech|is_available': { available: true, backend: 'whisper' },
      'plugin:speech|engines': [{ id: 'whisper', name: 'Whisper' }],
      'plugin:speech|input_devices': [],
    };
    if (cmd === 'plugin:speech|start') channelId = args.onEvent.__channel;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[cmd] ?? null) });
  });
  const page = await context.newPage();
  await page.goto(url + '/');
  await page.waitForSelector('#app > *');
  await page.evaluate(async (text) => {
    const s = await (window as any).quorvelServices();
    s.prompter.updatePrompterSettings({ mode: 'voice' });
    // No running ahead: the highlight moves only on what is heard.
    s.setSettings({ followLead: 0 });
    const holder = document.createElement('div');
    holder.style.cssText = 'position:fixed;inset:0;z-index:100;background:#fff';
    document.body.append(holder);
    s.prompter.mountPrompterScreen(holder, { 'Scripts/Bench.txt': text });
    while (!document.querySelector('[data-i="0"]')) await new Promise((r) => setTimeout(r, 20));
  }, script);
  await page.getByTestId('prompter-play').click();
  while (channelId < 0) await new Promise((r) => setTimeout(r, 20));
  await page.evaluate((id) => {
    const bridge = (window as any).__webhost;
    const send = (msg: unknown) => {
      // As the host delivers a batch: text parsed in the page, then each message.
      for (const m of JSON.parse(JSON.stringify([msg]))) bridge.channels.get(id)(m);
    };
    send({ type: 'state', state: 'starting' });
    send({ type: 'state', state: 'listening' });
    (window as any).__send = send;
  }, channelId);

  // Reads word by word at about 150 words a minute, a final every 8 words.
  const result = await page.evaluate(async (all: string[]) => {
    const send = (window as any).__send;
    const current = () => Number(document.querySelector('.current')?.getAttribute('data-i') ?? -1);
    const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
    const latencies: number[] = [];
    const frames: number[] = [];
    const steps: number[] = [];
    let lastStep = performance.now();
    let lastIndex = current();
    new MutationObserver(() => {
      const i = current();
      if (i !== lastIndex) {
        const t = performance.now();
        steps.push(t - lastStep);
        lastStep = t;
        lastIndex = i;
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
    let from = 0;
    for (let k = 0; k < 200; k++) {
      const heard = all.slice(from, k + 1).join(' ');
      const isFinal = (k + 1) % 8 === 0;
      const before = current();
      const t0 = performance.now();
      send({ type: isFinal ? 'final' : 'partial', text: heard });
      if (isFinal) from = k + 1;
      // The highlight is on screen at the first frame after the class changed.
      let t1 = -1;
      for (let f = 0; f < 30; f++) {
        const tf = await frame();
        if (current() !== before) {
          t1 = tf;
          break;
        }
      }
      if (isFinal && t1 > 0) latencies.push(Math.max(0, t1 - t0));
      const a = await frame();
      const b = await frame();
      frames.push(b - a);
      await new Promise((r) => setTimeout(r, 400 - (performance.now() - t0)));
    }
    return { latencies, frames, steps: steps.filter((s) => s > 1) };
  }, words);

  if (result.latencies.length === 0) throw new Error(`no final moved the highlight (${result.steps.length} steps)`);
  const latency = median(result.latencies);
  const frameMs = median(result.frames);
  const stepMs = median(result.steps);
  console.log(`finals measured: ${result.latencies.length}`);
  console.log(`final → highlight on screen: median ${latency.toFixed(1)} ms, p90 ${[...result.latencies].sort((a, b) => a - b)[Math.floor(result.latencies.length * 0.9)]!.toFixed(1)} ms`);
  console.log(`frame interval: ${frameMs.toFixed(1)} ms; pacer step between highlighted words: ${stepMs.toFixed(1)} ms`);
  console.log(`ratio to one frame: ${(latency / frameMs).toFixed(2)} (target ≤ 1)`);
  console.log(`ratio to the pacer's step: ${(latency / stepMs).toFixed(3)}`);
  await browser.close();
  await new Promise<void>((done) => server.close(() => done()));
}

void main();
