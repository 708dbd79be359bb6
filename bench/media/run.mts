// FFmpeg runner and finalising benchmark, with the real FFmpeg through the shell plugin's
// stand-in that starts real processes (tests/support/nodeShell.ts):
//  - line events per second through `runFfmpegSidecar`, every line counted (none may be lost),
//    against reading the same run's output straight from a child process;
//  - spawn to first event: the runner running `-version`, as a ratio to spawning
//    `ffmpeg -version` directly and waiting for its first output;
//  - `finalizeRecording` of a 10-minute 1080p fragmented MP4 (made here with lavfi) as a ratio
//    to the same `ffmpeg -c copy` run directly.
//
//   npm --prefix web run bench:media [-- --quick]
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';

const quick = process.argv.includes('--quick');
const FFMPEG = '/usr/bin/ffmpeg';
const FRAMES = quick ? 10_000 : 50_000;
const SPAWNS = quick ? 10 : 30;
const MINUTES = quick ? 2 : 10;
const REPS = quick ? 1 : 3;

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { runFfmpegSidecar } = await load('/src/media/ffmpeg.ts');
const { finalizeRecording, finalizeArgs } = await load('/src/media/finalize.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const shell = installNodeShell(host, FFMPEG);
const lib = createHostBackend();
setLibraryBackend(lib);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
const fmt = (n: number, d = 2) => n.toFixed(d);

// --- Line events ---
// One showinfo line per frame: the count is known, so a lost line shows.
const lineArgs = ['-hide_banner', '-nostats', '-f', 'lavfi', '-i', `testsrc=size=16x16:rate=1000:duration=${FRAMES / 1000}`,
  '-vf', 'showinfo', '-f', 'null', '-'];
const frameLine = /\bn:\s*\d+\s+pts:/;

function direct(args: string[], onLine?: (line: string) => void, first?: () => void): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(FFMPEG, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let rest = '';
    const feed = (chunk: Buffer) => {
      first?.();
      first = undefined;
      if (!onLine) return;
      const parts = (rest + chunk.toString('utf8')).split(/\r\n|\r|\n/);
      rest = parts.pop()!;
      for (const p of parts) onLine(p);
    };
    child.stdout.on('data', feed);
    child.stderr.on('data', feed);
    child.once('error', reject);
    child.once('close', () => {
      if (rest && onLine) onLine(rest);
      resolve();
    });
  });
}

let directLines = 0;
let t = performance.now();
await direct(lineArgs, (l) => void (frameLine.test(l) && directLines++));
const directMs = performance.now() - t;

let events = 0;
t = performance.now();
const run = await runFfmpegSidecar(lineArgs, { onProgress: () => {} });
const runnerMs = performance.now() - t;
for (const l of run.stderr.split('\n')) if (frameLine.test(l)) events++;
const lineEvents = run.stderr.split('\n').length - 1;

console.log(`line events: ${events} of ${FRAMES} frame lines through the runner (${events === FRAMES ? 'none lost' : `${FRAMES - events} LOST`}), ${directLines} read directly`);
console.log(`  ${fmt(lineEvents / (runnerMs / 1000), 0)} events/s through the runner (${lineEvents} lines in ${fmt(runnerMs, 0)} ms; target >= 5,000/s)`);
console.log(`  ${fmt(directLines / (directMs / 1000), 0)} frame lines/s read directly; runner time / direct read of the same run: ${fmt(runnerMs / directMs)}x`);

// --- Spawn to first event ---
// The first message the runner's channel receives stops the clock.
let firstEvent: (() => void) | null = null;
const spawnCommand = host.commands.get('plugin:shell|spawn')!;
host.handle('plugin:shell|spawn', (args: unknown, call: { channel: (arg: unknown) => (msg: unknown) => void }) =>
  spawnCommand(args, {
    ...call,
    channel(arg: unknown) {
      const send = call.channel(arg);
      return (msg: unknown) => {
        firstEvent?.();
        firstEvent = null;
        send(msg);
      };
    },
  }),
);
const viaRunner: number[] = [];
const viaSpawn: number[] = [];
for (let i = 0; i < SPAWNS; i++) {
  // Interleaved, so that a busy moment of the machine weighs on both.
  let t0 = performance.now();
  firstEvent = () => viaRunner.push(performance.now() - t0);
  await runFfmpegSidecar(['-version']);
  t0 = performance.now();
  await direct(['-version'], undefined, () => viaSpawn.push(performance.now() - t0));
}
console.log(`spawn to first event: runner ${fmt(median(viaRunner))} ms, direct spawn ${fmt(median(viaSpawn))} ms (medians of ${SPAWNS})`);
console.log(`  ratio ${fmt(median(viaRunner) / median(viaSpawn))}x (target <= 1.5x)`);

// --- Finalising ---
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-media-'));
const make = (...a: string[]) => execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...a]);
make('-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=duration=2',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', join(work, 'piece.mp4'));
make('-stream_loop', String(MINUTES * 30 - 1), '-i', join(work, 'piece.mp4'), '-c', 'copy',
  '-movflags', 'frag_keyframe+empty_moov', join(work, 'recorded.mp4'));
const size = statSync(join(work, 'recorded.mp4')).size;
const path = 'Recordings/Video/Rec.mp4';
mkdirSync(join(fakeFs.libraryDir, 'Recordings/Video'), { recursive: true });

const finals: number[] = [];
const copies: number[] = [];
for (let i = 0; i < REPS; i++) {
  copyFileSync(join(work, 'recorded.mp4'), join(fakeFs.libraryDir, path));
  t = performance.now();
  await finalizeRecording(path, lib);
  finals.push(performance.now() - t);
  t = performance.now();
  await direct(finalizeArgs(path, join(work, 'recorded.mp4'), join(work, 'copied.mp4')));
  copies.push(performance.now() - t);
}
console.log(`finalizeRecording of ${MINUTES} min 1080p (${fmt(size / 2 ** 20, 0)} MiB): ${fmt(median(finals), 0)} ms; ffmpeg -c copy directly ${fmt(median(copies), 0)} ms`);
console.log(`  ratio ${fmt(median(finals) / median(copies))}x (target <= 1.1x)`);

await shell.dispose();
rmSync(work, { recursive: true, force: true });
fakeFs.dispose();
await server.close();
