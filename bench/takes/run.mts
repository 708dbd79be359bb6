// Take combining benchmark:
//  - combineTake in the app's way (FFmpeg through the shell plugin's stand-in that starts real
//    processes) of two 60 s 1080p recordings, as a ratio of wall time to media time, and as a
//    ratio to the same FFmpeg command run directly; the cores FFmpeg kept busy are reported;
//  - the in-page combine (WebCodecs in Chromium) of a 10-minute take: wall time to media time,
//    and the peak growth of the browser's memory as a ratio to the output's size (the output is
//    held whole in memory so that its index can go first).
//
//   npm --prefix web run bench:takes [-- --quick] [-- --page-only | --app-only]
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createReadStream, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';

const quick = process.argv.includes('--quick');
const pageOnly = process.argv.includes('--page-only');
const appOnly = process.argv.includes('--app-only');
const FFMPEG = '/usr/bin/ffmpeg';
const SECS = quick ? 10 : 60;
const PAGE_MINUTES = quick ? 1 : 10;
const fmt = (n: number, d = 2) => n.toFixed(d);
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-takes-'));
const make = (...a: string[]) => execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...a]);

/** A recording made once as a 2 s piece and repeated without re-encoding. */
function clip(out: string, size: string, secs: number, tone: number) {
  const piece = `${out}.piece.mp4`;
  make('-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=2`, '-f', 'lavfi', '-i', `sine=frequency=${tone}:duration=2`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '60', '-c:a', 'aac', '-shortest', piece);
  make('-stream_loop', String(secs / 2 - 1), '-i', piece, '-c', 'copy', out);
  rmSync(piece);
}

function direct(args: string[]): Promise<{ ms: number; cores: number }> {
  return new Promise((res, rej) => {
    const t0 = performance.now();
    // `sh -c 'ffmpeg …; wait'` would hide the child's CPU; /usr/bin/time reads it after exit.
    const child = spawn('/usr/bin/time', ['-f', '%U %S', FFMPEG, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.once('error', rej);
    child.once('close', (code) => {
      const ms = performance.now() - t0;
      if (code !== 0) return rej(new Error(err.slice(-500)));
      const [u, s] = err.trim().split('\n').at(-1)!.split(' ').map(Number);
      res({ ms, cores: (u + s) / (ms / 1000) });
    });
  });
}

// --- In the app: FFmpeg ---
async function inTheApp() {
  const { server, load, host, fakeFs } = await desktopPage();
  const { installNodeShell } = await load('/tests/support/nodeShell.ts');
  const { createHostBackend } = await load('/src/library/hostBackend.ts');
  const { setLibraryBackend } = await load('/src/library/backend.ts');
  const { workingH264Encoder } = await load('/src/media/encoders.ts');
  const { combineTake, combineArgs } = await load('/src/media/takes/combine.ts');
  const { takeArrangement } = await load('/src/media/takes/layouts.ts');
  const shell = installNodeShell(host, FFMPEG);
  setLibraryBackend(createHostBackend());
  const V = 'Recordings/Video';
  mkdirSync(join(fakeFs.libraryDir, V), { recursive: true });
  clip(join(fakeFs.libraryDir, V, 'screen.mp4'), '1920x1080', SECS, 440);
  clip(join(fakeFs.libraryDir, V, 'camera.mp4'), '1920x1080', SECS, 880);
  const A = takeArrangement('corner-br', 'medium', { width: 1920, height: 1080 }, { width: 1920, height: 1080 });
  // The encoder is learnt once per page; a real combine after the first conversion starts with it.
  const row = await workingH264Encoder();

  const t0 = performance.now();
  const out = await combineTake(`${V}/screen.mp4`, `${V}/camera.mp4`, A, V, 'Combined', { durationSecs: SECS });
  const appMs = performance.now() - t0;
  const disk = (p: string) => join(fakeFs.libraryDir, p);
  const same = combineArgs(row, disk(`${V}/screen.mp4`), disk(`${V}/camera.mp4`), join(work, 'direct.mp4'), A, [true, true], SECS);
  const d = await direct(same);
  console.log(`combining 2 x ${SECS} s of 1080p (${row.name}, ${cpus().length} cores here):`);
  console.log(`  through the app's runner ${fmt(appMs / 1000, 1)} s = ${fmt(appMs / 1000 / SECS)}x media time (target <= 1x, i.e. at least real time)`);
  console.log(`  FFmpeg run directly ${fmt(d.ms / 1000, 1)} s, keeping ${fmt(d.cores, 1)} cores busy on average`);
  console.log(`  runner / direct: ${fmt(appMs / d.ms)}x (target <= 1.05x; the runner also probes both inputs)`);
  console.log(`  output ${fmt(statSync(disk(out)).size / 2 ** 20, 1)} MiB`);
  await shell.dispose();
  fakeFs.dispose();
  await server.close();
}
if (!pageOnly) await inTheApp();
if (appOnly) {
  rmSync(work, { recursive: true, force: true });
  process.exit(0);
}

// --- In the page: WebCodecs in Chromium ---
const webDir = resolve(import.meta.dirname, '../../web');
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core');
const { serveDist } = await import(join(webDir, 'tests/pages/server.ts'));
const dist = await serveDist(join(webDir, 'dist'));
const PAGE_SECS = PAGE_MINUTES * 60;
clip(join(work, 'screen.mp4'), '1280x720', PAGE_SECS, 440);
clip(join(work, 'camera.mp4'), '640x360', PAGE_SECS, 880);
const files = createServer((req, res) => {
  const name = (req.url ?? '').slice(1);
  if (!['screen.mp4', 'camera.mp4'].includes(name)) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': 'video/mp4', 'access-control-allow-origin': '*' });
  createReadStream(join(work, name)).pipe(res);
});
await new Promise<void>((r) => files.listen(0, '127.0.0.1', r));
const filesUrl = `http://127.0.0.1:${(files.address() as { port: number }).port}`;

const browserServer = await chromium.launchServer({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu'],
});
const browser = await chromium.connect(browserServer.wsEndpoint());
const page = await (await browser.newContext()).newPage();
await page.goto(dist.url + '/');
await page.waitForSelector('nav[aria-label="Library"]');
await page.evaluate(async (base: string) => {
  const s = await (window as any).quorvelServices();
  await s.libraryStore.ready();
  for (const n of ['screen.mp4', 'camera.mp4']) await s.library().writeBlob(`Recordings/Video/${n}`, await (await fetch(`${base}/${n}`)).blob());
}, filesUrl);

/** Resident memory of every process of the browser (the browser, its renderers, GPU, utility). */
function browserRss(root: number): number {
  const all = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const parent = new Map<number, number>();
  for (const p of all) {
    try {
      parent.set(Number(p), Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch {
      /* gone */
    }
  }
  const inTree = (p: number): boolean => p === root || (parent.has(p) && p !== 1 && inTree(parent.get(p)!));
  let kb = 0;
  for (const [p] of parent) {
    if (!inTree(p)) continue;
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kb * 1024;
}
const root = browserServer.process().pid!;
const before = browserRss(root);
let peak = before;
const sampler = setInterval(() => (peak = Math.max(peak, browserRss(root))), 250);
const p0 = performance.now();
const result = await page.evaluate(async () => {
  const s = await (window as any).quorvelServices();
  const A = s.takes.takeArrangement('corner-br', 'medium', { width: 1280, height: 720 }, { width: 640, height: 360 });
  const path = await s.takes.combineTake('Recordings/Video/screen.mp4', 'Recordings/Video/camera.mp4', A, 'Recordings/Video', 'Combined');
  const blob = await s.library().readBlob(path);
  return { path, size: blob.size };
});
const pageMs = performance.now() - p0;
clearInterval(sampler);
peak = Math.max(peak, browserRss(root));
console.log(`in-page combine of a ${PAGE_MINUTES}-minute take (1280x720 screen, 640x360 camera) -> ${result.path}:`);
console.log(`  ${fmt(pageMs / 1000, 1)} s = ${fmt(pageMs / 1000 / PAGE_SECS)}x media time`);
console.log(`  browser memory grew by ${fmt((peak - before) / 2 ** 20, 0)} MiB at its peak; output ${fmt(result.size / 2 ** 20, 1)} MiB; ratio ${fmt((peak - before) / result.size)}x the output's size`);

await browser.close();
await browserServer.close();
files.close();
dist.server.close();
rmSync(work, { recursive: true, force: true });
