// Script editor and document import benchmark, in Chromium with the built app. Figures are
// ratios to baselines measured in the same page:
// - a keystroke in a 100,000-word script, key press to the editor's change report, to one frame
//   (16.7 ms; target ≤ 1);
// - opening that script on the script page to parsing its Markdown with the script model alone
//   (target ≤ 3), and the time until the whole script is in the editor;
// - importing a 200-page PDF to pdf.js's own text extraction of the same file (target ≤ 1.3).
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:scripts
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { serveDist } from '../../web/tests/pages/server';

const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { chromium } = webRequire('playwright-core') as typeof import('playwright-core');
const { PDFDocument, StandardFonts } = webRequire('pdf-lib') as typeof import('pdf-lib');

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)]!;

const vocabulary = ['river', 'bridge', 'people', 'build', 'morning', 'welcome', 'show', 'today', 'talk', 'about', 'many', 'things'];

/** About 100,000 words of Markdown: headings, paragraphs, some bold and lists. */
function bigScript(): string {
  const out: string[] = [];
  let words = 0;
  for (let section = 0; words < 100_000; section++) {
    out.push(`## Part ${section + 1}`);
    for (let para = 0; para < 8; para++) {
      const sentence = Array.from({ length: 50 }, (_, i) => vocabulary[(i * 7 + para + section) % vocabulary.length]);
      sentence[3] = `**${sentence[3]}**`;
      out.push(sentence.join(' ') + '.');
      words += 50;
    }
    out.push('- one point\n- another point');
  }
  return out.join('\n\n') + '\n';
}

async function bigPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 0; n < 200; n++) {
    const page = doc.addPage([600, 800]);
    page.drawText(`Chapter ${n + 1}`, { x: 50, y: 750, size: 20, font });
    for (let line = 0; line < 40; line++) {
      const text = Array.from({ length: 12 }, (_, i) => vocabulary[(i + line + n) % vocabulary.length]).join(' ');
      page.drawText(text, { x: 50, y: 710 - line * 16, size: 11, font });
    }
    page.drawText(`Page ${n + 1} of 200`, { x: 260, y: 30, size: 9, font });
  }
  return doc.save();
}

async function main(): Promise<void> {
  const { server, url } = await serveDist(resolve(import.meta.dirname, '../../web/dist'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript({ content: 'window.__name = (f) => f;' });
  const page = await context.newPage();
  await page.goto(url + '/');
  await page.waitForSelector('#app > *');

  // Loading: the Markdown parsed alone, then the script page opening the same file.
  const script = bigScript();
  const load = await page.evaluate(async (text: string) => {
    const s = await (window as any).quorvelServices();
    await s.libraryStore.ready();
    await s.library().mkdir('Scripts');
    await s.library().writeText('Scripts/Big.md', text);
    const parseTimes: number[] = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      s.scripts.parseScript(text, 'Scripts/Big.md');
      parseTimes.push(performance.now() - t0);
    }
    const lastHeading = [...text.matchAll(/^## (.*)$/gm)].pop()![1];
    const t0 = performance.now();
    s.navigation.picked = { kind: 'script', path: 'Scripts/Big.md' };
    const when = (ready: (doc: Element) => boolean) =>
      new Promise<number>((resolve) => {
        const check = () => {
          const doc = document.querySelector('.doc[contenteditable="true"]');
          if (doc && ready(doc)) resolve(performance.now() - t0);
          else requestAnimationFrame(check);
        };
        check();
      });
    // Opened: the script's first screen is full and can be edited (the rest comes in behind it).
    const open = await when((doc) => doc.getBoundingClientRect().height >= innerHeight);
    const whole = await when((doc) => [...doc.querySelectorAll('h2')].some((h) => h.textContent === lastHeading));
    return { parse: Math.min(...parseTimes), open, whole };
  }, script);

  // Keystrokes at the end of the script: key press to change report.
  await page.locator('.doc').click();
  await page.keyboard.press('Control+End');
  await page.evaluate(() => {
    const w = window as any;
    w.__times = [];
    document.addEventListener('keydown', () => (w.__down = performance.now()), true);
    document.addEventListener('scriptchange', () => w.__times.push(performance.now() - w.__down));
  });
  for (let i = 0; i < 60; i++) {
    await page.keyboard.type(i % 10 === 9 ? ' ' : 'a');
  }
  const keys: number[] = (await page.evaluate(() => (window as any).__times)).slice(10);

  // PDF import against pdf.js's own text extraction of the same bytes.
  const pdf = Buffer.from(await bigPdf()).toString('base64');
  const pdfTimes = await page.evaluate(async (b64: string) => {
    const s = await (window as any).quorvelServices();
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const lib = await s.scripts.loadPdfJs();
    const raw: number[] = [];
    const ours: number[] = [];
    for (let round = 0; round < 3; round++) {
      let t0 = performance.now();
      const doc = await lib.getDocument({ data: bytes.slice() }).promise;
      for (let n = 1; n <= doc.numPages; n++) await (await doc.getPage(n)).getTextContent();
      await doc.destroy();
      raw.push(performance.now() - t0);
      t0 = performance.now();
      const blocks = await s.scripts.importDocument({ name: 'big.pdf', arrayBuffer: async () => bytes.slice().buffer });
      ours.push(performance.now() - t0);
      if (blocks.length === 0) throw new Error('The PDF gave no blocks.');
    }
    return { raw: Math.min(...raw), ours: Math.min(...ours) };
  }, pdf);

  const frame = 1000 / 60;
  console.log(`keystroke in a ${script.split(/\s+/).length.toLocaleString('en')}-word script: median ${median(keys).toFixed(1)} ms, p95 ${p95(keys).toFixed(1)} ms`);
  console.log(`  ratio to one frame (16.7 ms): median ${(median(keys) / frame).toFixed(2)}, p95 ${(p95(keys) / frame).toFixed(2)} (target ≤ 1)`);
  console.log(`opening it (its first screens shown and editable): ${load.open.toFixed(0)} ms; Markdown parse alone ${load.parse.toFixed(0)} ms; ratio ${(load.open / load.parse).toFixed(2)} (target ≤ 3)`);
  console.log(`  the whole script in the editor after ${load.whole.toFixed(0)} ms; ratio ${(load.whole / load.parse).toFixed(2)}`);
  console.log(`200-page PDF import ${pdfTimes.ours.toFixed(0)} ms; pdf.js text extraction ${pdfTimes.raw.toFixed(0)} ms; ratio ${(pdfTimes.ours / pdfTimes.raw).toFixed(2)} (target ≤ 1.3)`);
  await browser.close();
  server.close();
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
