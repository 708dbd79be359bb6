// Project render benchmark (desktop, real FFmpeg), each figure a ratio to a baseline timed in
// the same run, measured and baseline alternating so that load falls on both alike:
//  - renderProject of three 720p30 clip scenes, to the equivalent single FFmpeg command with the
//    same inputs and encoder settings (target ≤ 1.25);
//  - the same with a step dissolve, whose join re-encodes, to a single command with xfade
//    (target ≤ 2.2);
//  - the library's thumbnail sheet and peaks of the rendered file, to the same arguments run
//    directly (target ≤ 1.1).
//
//   cd web && npx tsx ../bench/projects/render.mts [--quick]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';
import { FFMPEG, ffmpegDirect as direct, fmt, median } from '../support/ffmpegDirect.mts';

const quick = process.argv.includes('--quick');
const REPS = quick ? 1 : 3;
const SCENE = 4; // seconds per scene
const W = 1280;
const H = 720;
const S = 1_000_000;

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend, library } = await load('/src/library/backend.ts');
const { newProject } = await load('/src/projects/projectFile.ts');
const { renderProject, defaultDesktopDeps } = await load('/src/projects/render/desktop.ts');
const { H264_ENCODERS, h264EncoderArgs, videoKbpsFor } = await load('/src/media/encoders.ts');
const { desktopPeaks, desktopThumbs, desktopPreviewHooks } = await load('/src/media/previews/desktop.ts');
const { peaksArgs, thumbnailArgs, thumbnailLayout } = await load('/src/media/previews/layout.ts');
const shell = installNodeShell(host, FFMPEG);
setLibraryBackend(createHostBackend());

const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-render-'));
const V = 'Recordings/Video';
mkdirSync(join(fakeFs.libraryDir, V), { recursive: true });
const clips = ['testsrc2', 'rgbtestsrc', 'smptebars'].map((src, i) => {
  const file = join(fakeFs.libraryDir, V, `clip${i}.mp4`);
  execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${src}=s=${W}x${H}:r=30:d=${SCENE + 2}`,
    '-f', 'lavfi', '-i', `sine=frequency=${300 + 200 * i}:sample_rate=48000:duration=${SCENE + 2}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file]);
  return file;
});

const x264 = H264_ENCODERS.find((e: { id: string }) => e.id === 'x264');
const kbps = videoKbpsFor({ width: W, height: H, fps: 30 }, 'standard');
const AUDIO_KBPS = 160;

function project(dissolve: boolean) {
  const p = newProject('Bench', { width: W, height: H, fps: 30, background: '#000000' });
  p.assets = clips.map((_, i) => ({ id: `c${i}`, kind: 'video', name: `clip${i}.mp4`, local: { path: `${V}/clip${i}.mp4` }, hasAudio: true, duration: (SCENE + 2) * S }));
  p.flow.nodes = clips.map((_, i) => ({
    id: `s${i}`,
    type: 'scene',
    name: `Scene ${i + 1}`,
    exits: i < 2 ? { next: `s${i + 1}` } : {},
    ...(dissolve && i === 1 ? { transitionIn: { kind: 'dissolve', duration: S } } : {}),
    timeline: { video: [{ id: `v${i}`, name: 'V1', transitions: [], items: [{ id: `i${i}`, kind: 'clip', asset: `c${i}`, start: 0, duration: SCENE * S, sourceIn: 0, transform: { x: 0, y: 0, width: 1, height: 1, fit: 'cover' } }] }], audio: [], markers: [] },
  }));
  p.flow.start = 's0';
  const bake = { ...p.bakes[0], video: { width: W, height: H, fps: 30, quality: 'standard' }, audio: { bitrateKbps: AUDIO_KBPS }, chapters: false, captions: { embed: 'none', openCaptions: 'none' } };
  return { p, bake };
}

/** The same three clips as one FFmpeg command: cut, fitted, joined (or cross-faded) and encoded alike. */
function single(dissolve: boolean, out: string): string[] {
  const parts: string[] = [];
  clips.forEach((_, i) => {
    parts.push(`[${i}:v]trim=duration=${SCENE},setpts=PTS-STARTPTS,scale=${W}:${H}:force_original_aspect_ratio=increase,crop=${W}:${H},fps=30,format=yuv420p[v${i}]`);
    parts.push(`[${i}:a]atrim=duration=${SCENE},asetpts=PTS-STARTPTS,aresample=48000[a${i}]`);
  });
  if (dissolve) {
    parts.push(`[v0][v1]xfade=transition=fade:duration=1:offset=${SCENE - 1}[x01];[x01][v2]concat=n=2:v=1:a=0[v]`);
    parts.push(`[a0][a1]acrossfade=d=1[y01];[y01][a2]concat=n=2:v=0:a=1[a]`);
  } else parts.push('[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]');
  return ['-hide_banner', '-y', ...clips.flatMap((c) => ['-i', c]), '-filter_complex', parts.join(';'), '-map', '[v]', '-map', '[a]',
    ...h264EncoderArgs(x264), '-b:v', `${kbps}k`, '-r', '30', '-c:a', 'aac', '-b:a', `${AUDIO_KBPS}k`, '-ar', '48000', '-ac', '2', '-movflags', '+faststart', out];
}

const base0 = defaultDesktopDeps();
// --trace prints each FFmpeg run of the app with its time.
const trace = process.argv.includes('--trace');
const deps = {
  ...base0,
  encoders: async () => [x264],
  refresh: () => {},
  measure: undefined,
  run: async (args: string[], o: unknown) => {
    const t0 = performance.now();
    const r = await base0.run(args, o);
    if (trace) console.log(`  ffmpeg ${fmt((performance.now() - t0) / 1000)} s: ${args.filter((a) => !a.startsWith('/')).slice(0, 12).join(' ')}`);
    return r;
  },
};

async function measureRender(dissolve: boolean): Promise<[number, number, string]> {
  const app: number[] = [];
  const base: number[] = [];
  let last = '';
  const { p, bake } = project(dissolve);
  for (let i = 0; i < REPS; i++) {
    let t0 = performance.now();
    await direct(single(dissolve, join(work, 'single.mp4')));
    base.push(performance.now() - t0);
    if (last) await library().remove(last);
    t0 = performance.now();
    last = (await renderProject(p, bake, {}, deps)).path;
    app.push(performance.now() - t0);
  }
  return [median(app), median(base), last];
}

const rows: string[] = [];
const [plainApp, plainBase, rendered] = await measureRender(false);
rows.push(`render, 3 scenes of ${SCENE} s at ${W}x${H}: ${fmt(plainApp / 1000)} s; one FFmpeg command ${fmt(plainBase / 1000)} s; ratio ${fmt(plainApp / plainBase)}× (target ≤ 1.25)`);

// --- Thumbnails and peaks of the rendered file ---
const disk = join(fakeFs.libraryDir, rendered);
const size = statSync(disk).size;
const threads = desktopPreviewHooks.threads();
const app: number[] = [];
const base: number[] = [];
for (let i = 0; i < Math.max(3, REPS); i++) {
  let t0 = performance.now();
  await direct(thumbnailArgs(disk, join(work, 'sheet.jpg'), thumbnailLayout(3 * SCENE * S), threads));
  await direct(peaksArgs(disk, join(work, 'peaks.pcm'), threads));
  base.push(performance.now() - t0);
  // A new modification time each run, so the cache never answers.
  const item = { path: rendered, name: 'Bench.mp4', kind: 'video', sizeBytes: size, modifiedMs: 1000 + i, durationSecs: 3 * SCENE };
  t0 = performance.now();
  const sheet = await desktopThumbs(item);
  const peaks = await desktopPeaks(item);
  app.push(performance.now() - t0);
  if (!sheet || !peaks?.length) throw new Error('no previews were made');
}
rows.push(`thumbnails and peaks of the render: ${fmt(median(app) / 1000)} s; the same arguments directly ${fmt(median(base) / 1000)} s; ratio ${fmt(median(app) / median(base))}× (target ≤ 1.1)`);

const [dissolveApp, dissolveBase] = process.argv.includes("--plain") ? [NaN, NaN] : await measureRender(true);
rows.push(`render with a step dissolve (the join re-encodes): ${fmt(dissolveApp / 1000)} s; one FFmpeg command with xfade ${fmt(dissolveBase / 1000)} s; ratio ${fmt(dissolveApp / dissolveBase)}× (target ≤ 2.2)`);

for (const r of rows) console.log(r);
await shell.dispose();
await server.close();
rmSync(work, { recursive: true, force: true });
