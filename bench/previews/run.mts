// Previews benchmark, every figure a ratio to a baseline measured in the same run:
//  - peaks of 1 hour of sound made by the desktop maker (FFmpeg through the runner into the
//    cache, read back in 4 MiB blocks and collected), as a ratio to FFmpeg decoding the same
//    sound to the same raw PCM directly (target ≤ 1.2×, and under 10 s);
//  - the timeline dragging a cut among 1,000 ranges: the work of one pointer move (room, snap
//    points and the dragged range), as a ratio to one frame at 60 Hz (target ≤ 1).
//
//   cd web && npx tsx ../bench/previews/run.mts [--quick]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';
import { FFMPEG, ffmpegDirect as direct, fmt, median } from '../support/ffmpegDirect.mts';

const quick = process.argv.includes('--quick');
const SECONDS = quick ? 600 : 3600;
const REPS = quick ? 1 : 3;

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const { desktopPeaks, desktopPreviewHooks } = await load('/src/media/previews/desktop.ts');
const { peaksArgs } = await load('/src/media/previews/layout.ts');
const { dragLimits } = await load('/src/media/cutview/timeline.ts');
const { dragRange } = await load('/src/media/cutting/ranges.ts');
const shell = installNodeShell(host, FFMPEG);
setLibraryBackend(createHostBackend());



// --- Peaks of an hour of speech-like sound ---
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-previews-'));
const source = join(work, 'talk.m4a');
execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=220:sample_rate=48000:duration=${SECONDS}`,
  '-af', 'volume=0.3', '-c:a', 'aac', '-b:a', '64k', source]);
const path = 'Recordings/Audio/talk.m4a';
mkdirSync(join(fakeFs.libraryDir, 'Recordings/Audio'), { recursive: true });
execFileSync('cp', [source, join(fakeFs.libraryDir, path)]);
const size = statSync(source).size;
const threads = desktopPreviewHooks.threads();

const app: number[] = [];
const base: number[] = [];
for (let i = 0; i < REPS; i++) {
  let t0 = performance.now();
  await direct(peaksArgs(source, join(work, 'direct.pcm'), threads));
  base.push(performance.now() - t0);
  rmSync(join(work, 'direct.pcm'), { force: true });
  t0 = performance.now();
  // A new modification time each run, so the cache never answers.
  const peaks = await desktopPeaks({ path, name: 'talk.m4a', kind: 'audio', sizeBytes: size, modifiedMs: i });
  app.push(performance.now() - t0);
  if (!peaks || Math.abs(peaks.length - SECONDS * 100) > 10) throw new Error(`unexpected peaks: ${peaks?.length}`);
}
const peaksRatio = median(app) / median(base);
console.log(`peaks of ${SECONDS / 60} min: ${fmt(median(app) / 1000)} s; FFmpeg straight to PCM ${fmt(median(base) / 1000)} s; ratio ${fmt(peaksRatio)}× (target ≤ 1.2×, < 10 s)`);

// --- Dragging among 1,000 ranges ---
const cuts = Array.from({ length: 500 }, (_, i) => ({ start: i * 7, end: i * 7 + 2 }));
const mutes = Array.from({ length: 500 }, (_, i) => ({ start: i * 7 + 3, end: i * 7 + 4 }));
const duration = 3500;
const moves = 2000;
const t0 = performance.now();
let sink = 0;
for (let m = 0; m < moves; m++) {
  const index = m % 500;
  const { room, snap } = dragLimits('cut', index, { cuts, mutes }, duration, 1000, 400);
  sink += dragRange(cuts[index], m % 3 === 0 ? 'move' : m % 3 === 1 ? 'start' : 'end', ((m % 7) - 3) / 400, room, snap).end;
}
const perMove = (performance.now() - t0) / moves;
console.log(`drag among 1,000 ranges: ${fmt(perMove, 3)} ms per pointer move; ratio to a 60 Hz frame ${fmt(perMove / (1000 / 60), 3)} (target ≤ 1)${sink < 0 ? '' : ''}`);

await shell.dispose();
await server.close();
rmSync(work, { recursive: true, force: true });
