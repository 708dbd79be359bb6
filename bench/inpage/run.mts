// In-page transcription figure: the app's transcribeInBrowser on a generated 60 s WAV (16 kHz
// mono, so decoding is the only extra work) in Chromium with the generated test model, as a
// ratio to transformers.js run directly on the same samples in a worker of the same page
// (target <= 1.1). Both read the model from the page's cache after a first warm-up run.
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:inpage
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { serveDist } from '../../web/tests/pages/server';
import { makeWhisperTestModel } from '../../web/tests/support/whisperOnnxModel';
import { whisperModel } from '../../web/src/speech/whisper/model';

// The browser driver and the bundler live in the web app's packages.
const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { build } = (await import(pathToFileURL(webRequire.resolve('vite')).href)) as typeof import('vite');
const { chromium } = createRequire(resolve(import.meta.dirname, '../../web/package.json'))('playwright-core') as typeof import('playwright-core');
const ROUNDS = 5;
// Long enough for several 30 s windows; the generated model is slow per window.
const SECONDS = Number(process.env.INPAGE_SECONDS ?? 60);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-bench-inpage-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    root: resolve(import.meta.dirname, '../../web'),
    resolve: { alias: { '@huggingface/transformers': resolve(import.meta.dirname, '../../web/node_modules/@huggingface/transformers/dist/transformers.web.js') } },
    build: { outDir: join(dir, 'bench'), emptyOutDir: true, lib: { entry: resolve(import.meta.dirname, 'baseline.worker.ts'), formats: ['es'], fileName: () => 'baseline.js' } },
  });
  execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=300:sample_rate=16000:duration=${SECONDS}`, '-ac', '1', '-c:a', 'pcm_s16le', join(dir, 'long.wav')]);
  const model = makeWhisperTestModel();
  const base = `/models/${whisperModel.id}/resolve/${whisperModel.revision}/`;
  const { server, url } = await serveDist(resolve(import.meta.dirname, '../../web/dist'), 0, '127.0.0.1', (req, res) => {
    const path = decodeURIComponent((req.url ?? '').split('?')[0]);
    const local = path === '/bench/long.wav' ? join(dir, 'long.wav') : path === '/bench/baseline.js' ? join(dir, 'bench', 'baseline.js') : null;
    if (local) {
      res.writeHead(200, { 'Content-Type': path.endsWith('.js') ? 'text/javascript' : 'audio/wav' });
      res.end(readFileSync(local));
      return true;
    }
    if (!path.startsWith('/models/')) return false;
    const file = path.startsWith(base) ? model.files.get(path.slice(base.length)) : undefined;
    if (!file) res.writeHead(404).end();
    else res.writeHead(200, { 'Content-Length': String(file.length) }).end(file);
    return true;
  });
  // The app's own onnxruntime files, as its worker is given them.
  const assets = readdirSync(resolve(import.meta.dirname, '../../web/dist/assets'));
  const ort = (ext: string) => `${url}/assets/${assets.find((n) => n.startsWith('ort-wasm-simd-threaded.asyncify') && n.endsWith(ext))}`;
  const wasm = { mjs: ort('.mjs'), wasm: ort('.wasm') };
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.goto(`${url}/`);
    await page.waitForSelector('#app > *', { timeout: 60_000 });
    page.on('crash', () => console.error('bench: the page crashed'));
    if (process.env.INPAGE_VERBOSE) {
      page.on('console', (m) => console.log(`page: ${m.text()}`));
      page.on('worker', (w) => w.on('console', (m) => console.log(`worker: ${m.text()}`)));
    }
    await page.evaluate(`(async () => {
      const s = await window.quorvelServices();
      const wav = await (await fetch('/bench/long.wav')).arrayBuffer();
      const pcm = new Int16Array(wav.slice(44));
      const samples = Float32Array.from(pcm, (v) => v / 32768);
      const blob = new Blob([wav], { type: 'audio/wav' });
      const worker = new Worker('/bench/baseline.js', { type: 'module' });
      const wasm = ${JSON.stringify(wasm)};
      window.__bench = {
        seconds: samples.length / 16000,
        app: async () => {
          const t0 = performance.now();
          await s.inPageWhisper.transcribeInBrowser(blob, ${process.env.INPAGE_VERBOSE ? "{ onProgress: (p) => console.log('progress', JSON.stringify(p)) }" : '{}'});
          return performance.now() - t0;
        },
        direct: () => new Promise((done, fail) => {
          worker.onmessage = (e) => done(e.data);
          worker.onerror = (e) => fail(new Error('the baseline worker failed: ' + e.message));
          worker.postMessage({ samples: samples.slice(), id: ${JSON.stringify(whisperModel.id)}, revision: ${JSON.stringify(whisperModel.revision)}, dtype: ${JSON.stringify(whisperModel.dtype)}, wasm, verbose: ${!!process.env.INPAGE_VERBOSE} });
        }),
      };
    })()`);
    // A first run of each loads the model into the page's cache; rounds alternate the two.
    const run = (which: 'app' | 'direct') => page.evaluate(`window.__bench.${which}()`) as Promise<number>;
    const result = { app: [] as number[], direct: [] as number[], seconds: (await page.evaluate('window.__bench.seconds')) as number };
    console.log(`warm-up: direct ${(await run('direct')).toFixed(0)} ms, app ${(await run('app')).toFixed(0)} ms`);
    for (let i = 0; i < ROUNDS; i++) {
      result.app.push(await run('app'));
      result.direct.push(await run('direct'));
      console.log(`round ${i + 1}: app ${result.app[i]!.toFixed(0)} ms, direct ${result.direct[i]!.toFixed(0)} ms`);
    }
    const app = median(result.app) / result.seconds;
    const direct = median(result.direct) / result.seconds;
    console.log(`in-page transcription: ${app.toFixed(1)} ms per second of audio; transformers.js directly: ${direct.toFixed(1)} ms`);
    console.log(`in-page / direct: ${(app / direct).toFixed(2)}x over the rounds' medians (target <= 1.1); best rounds ${(Math.min(...result.app) / Math.min(...result.direct)).toFixed(2)}x`);
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
