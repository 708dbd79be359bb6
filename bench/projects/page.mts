// Project figures in Debian's Chromium against the built app (web/dist), each a ratio to a
// baseline measured in the same run:
//  - the in-page export of a 20 s 720p30 project (two scenes of titles over colour, a dissolve,
//    sound mixed), to as many plain canvas frames encoded alike by WebCodecs (same codec,
//    bitrate and keyframes) (target ≤ 2.5); the real-time factor is printed too;
//  - the player's per-frame work while playing 6 video layers, a dissolve and captions (script,
//    style and layout time per animation frame, from Chromium's own counters), to the frame
//    interval (target ≤ 0.25).
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:page
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { serveDist } from '../../web/tests/pages/server';

const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { chromium } = webRequire('playwright-core') as typeof import('playwright-core');
const quick = process.argv.includes('--quick');
const ROUNDS = quick ? 1 : 3;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const dir = mkdtempSync(join(tmpdir(), 'quorvel-bench-page-'));
const clips = ['testsrc2', 'smptebars', 'rgbtestsrc', 'smptehdbars', 'testsrc', 'yuvtestsrc'].map((src, i) => {
  const name = `clip${i}.webm`;
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${src}=s=640x360:r=30:d=12`,
    '-f', 'lavfi', '-i', `sine=frequency=${300 + 100 * i}:duration=12`, '-c:v', 'libvpx', '-b:v', '800k', '-pix_fmt', 'yuv420p', '-deadline', 'realtime', '-cpu-used', '8', '-c:a', 'libopus', '-shortest', join(dir, name)]);
  return name;
});

const { server, url } = await serveDist(resolve(import.meta.dirname, '../../web/dist'), 0, '127.0.0.1', (req, res) => {
  const path = decodeURIComponent((req.url ?? '').split('?')[0]);
  const name = path.startsWith('/bench/') ? path.slice(7) : '';
  if (!clips.includes(name)) return false;
  const body = readFileSync(join(dir, name));
  const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? '');
  if (range) {
    const a = Number(range[1]);
    const b = range[2] ? Number(range[2]) : body.length - 1;
    res.writeHead(206, { 'Content-Type': 'video/webm', 'Content-Range': `bytes ${a}-${b}/${body.length}`, 'Content-Length': String(b - a + 1), 'Accept-Ranges': 'bytes' });
    res.end(body.subarray(a, b + 1));
  } else {
    res.writeHead(200, { 'Content-Type': 'video/webm', 'Content-Length': String(body.length), 'Accept-Ranges': 'bytes' });
    res.end(body);
  }
  return true;
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(`${url}/`);
  await page.waitForSelector('#app > *', { timeout: 60_000 });

  // --- Page export ---
  const exported = (await page.evaluate(`(async () => {
    const S = 1000000;
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    const r = await s.projects.render();
    const title = (id, text) => ({ id, kind: 'title', start: 0, duration: 10.5 * S, text, transform: { x: 0.1, y: 0.3, width: 0.8, height: 0.4, fit: 'contain' },
      style: { font: 'system-ui', size: 0.12, weight: 700, align: 'center', color: '#ffffff', background: '#3366cc' } });
    const scene = (id, text, next, extra) => ({ id, type: 'scene', name: text, exits: next ? { next } : {}, ...extra,
      timeline: { video: [{ id: id + 'v', name: 'V', transitions: [], items: [title(id + 't', text)] }], audio: [], markers: [] } });
    const project = { format: 'teleprompter-project', schema: 1, id: 'B', revision: 1, name: 'Bench', updatedAt: '2026-01-01T00:00:00.000Z',
      settings: { width: 1280, height: 720, fps: 30, background: '#203040' }, assets: [], captions: [],
      flow: { start: 'a', nodes: [scene('a', 'First', 'b'), scene('b', 'Second', null, { transitionIn: { kind: 'dissolve', duration: S } })], variables: [], viewer: { seek: 'free', chapters: true } },
      output: { mode: 'render', route: {} }, bakes: [], soundtracks: [] };
    const bake = { id: 'K', name: 'Full', path: { kind: 'route' }, interactions: { mode: 'card', card: { question: S } },
      video: { width: 1280, height: 720, fps: 30, quality: 'standard' }, audio: { bitrateKbps: 128 },
      captions: { embed: 'none', openCaptions: 'none' }, chapters: false, format: 'mp4', fileName: '{project}' };
    const support = await r.browserSupport();
    const codec = { avc: 'avc1.640028', vp9: 'vp09.00.40.08', vp8: 'vp8', av1: 'av01.0.08M.08' }[support.video];
    const kbps = r.videoKbpsFor({ width: 1280, height: 720, fps: 30 }, 'standard');
    const frames = 20 * 30;
    const baseline = async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 1280; canvas.height = 720;
      const g = canvas.getContext('2d');
      let pending = Promise.resolve();
      const enc = new VideoEncoder({ output: () => {}, error: (e) => { throw e; } });
      enc.configure({ codec, width: 1280, height: 720, framerate: 30, bitrate: kbps * 1000 });
      const t0 = performance.now();
      for (let i = 0; i < frames; i++) {
        g.fillStyle = i % 2 ? '#203040' : '#304050';
        g.fillRect(0, 0, 1280, 720);
        const f = new VideoFrame(canvas, { timestamp: Math.round(i * S / 30), duration: Math.round(S / 30) });
        enc.encode(f, { keyFrame: i % 60 === 0 });
        f.close();
        while (enc.encodeQueueSize > 4) await new Promise((d) => setTimeout(d, 0));
      }
      await enc.flush();
      enc.close();
      return performance.now() - t0;
    };
    const app = [], base = [];
    await baseline();
    for (let i = 0; i < ${ROUNDS}; i++) {
      base.push(await baseline());
      const t0 = performance.now();
      const out = await r.renderProjectInBrowser(project, bake, {});
      app.push(performance.now() - t0);
      await s.library().remove(out.path);
      for (const x of ['.chapters.json']) await s.library().remove(out.path + x).catch(() => {});
    }
    return { app, base, codec: support.video };
  })()`)) as { app: number[]; base: number[]; codec: string };
  const app = median(exported.app);
  const base = median(exported.base);
  console.log(`page export, 20 s at 720p30 (${exported.codec}): ${(app / 1000).toFixed(2)} s, ${(20_000 / app).toFixed(2)}× real time; plain canvas frames encoded alike ${(base / 1000).toFixed(2)} s; ratio ${(app / base).toFixed(2)}× (target ≤ 2.5)`);

  // --- Player's per-frame work ---
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => {
    const m = (await cdp.send('Performance.getMetrics')).metrics as { name: string; value: number }[];
    const v = (n: string) => m.find((x) => x.name === n)?.value ?? 0;
    return v('ScriptDuration') + v('LayoutDuration') + v('RecalcStyleDuration');
  };
  await page.evaluate(`(async () => {
    const S = 1000000;
    const s = await window.quorvelServices();
    const { mountShowPlayer } = await s.projects.showPlayer();
    const clips = ${JSON.stringify(clips)};
    const boxes = [[0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1]];
    const layers = (scene) => clips.map((c, i) => ({ id: scene + 't' + i, name: 'V' + i, transitions: [], items: [{ id: scene + 'c' + i, kind: 'clip', asset: 'a' + i, start: 0, duration: 10 * S, sourceIn: 0,
      transform: { x: boxes[i][0] / 3, y: boxes[i][1] / 2, width: 1 / 3, height: 1 / 2, fit: 'cover' } }] }));
    const scene = (id, next, extra) => ({ id, type: 'scene', name: id, exits: next ? { next } : {}, ...extra, timeline: { video: layers(id), audio: [], markers: [] } });
    const cues = Array.from({ length: 10 }, (_, k) => ({ id: 'q' + k, start: k * S, end: (k + 1) * S, text: 'Caption line ' + k }));
    const project = { format: 'teleprompter-project', schema: 1, id: 'P', revision: 1, name: 'Player', updatedAt: '2026-01-01T00:00:00.000Z',
      settings: { width: 1280, height: 720, fps: 30, background: '#000000' },
      assets: clips.map((c, i) => ({ id: 'a' + i, kind: 'video', name: c, local: { path: 'Recordings/Video/' + c }, hasAudio: true, duration: 12 * S })),
      captions: [{ id: 'en', language: 'en', label: 'English', byAsset: {}, byScene: { a: cues, b: cues } }],
      flow: { start: 'a', nodes: [scene('a', 'b'), scene('b', null, { transitionIn: { kind: 'dissolve', duration: 2 * S } })], variables: [], viewer: { seek: 'free', chapters: true } },
      output: { mode: 'render', route: {} }, bakes: [], soundtracks: [] };
    document.body.replaceChildren();
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;inset:0';
    document.body.append(box);
    const c = mountShowPlayer(box, { project, live: true, muted: true, captionTrack: 'en', urlOf: (id) => '/bench/' + clips[Number(id.slice(1))] });
    window.__player = c;
    window.__frames = 0;
    const count = () => { window.__frames++; requestAnimationFrame(count); };
    requestAnimationFrame(count);
    c.player.play();
    await new Promise((d) => { const w = () => (c.props.time > 0.5 * S ? d() : setTimeout(w, 50)); w(); });
  })()`);
  // From 7 s to 11 s the dissolve (8–10 s) and captions show over 6 playing layers.
  await page.waitForFunction('window.__player.props.time >= 7000000', undefined, { timeout: 120_000, polling: 50 });
  const before = await metrics();
  const f0 = (await page.evaluate('window.__frames')) as number;
  await page.waitForFunction('window.__player.props.time >= 11000000', undefined, { timeout: 120_000, polling: 50 });
  const work = (await metrics()) - before;
  const frames = ((await page.evaluate('window.__frames')) as number) - f0;
  const perFrame = (work * 1000) / frames;
  console.log(`player per frame (6 layers, a dissolve, captions): ${perFrame.toFixed(2)} ms over ${frames} frames; ratio to a 60 Hz frame ${(perFrame / (1000 / 60)).toFixed(3)} (target ≤ 0.25)`);
} finally {
  await browser.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
