// Export benchmark: `exportAs` of a 10-minute 1080p recording to "Exports/<stem>.mp4" through
// the app (the real FFmpeg through the shell plugin's stand-in that starts real processes,
// tests/support/nodeShell.ts), as a ratio to the same FFmpeg command run directly in the same
// run (target <= 1.05x). The two runs alternate, so that a busy moment weighs on both, and
// each pair is printed as it ends. The first export, which also finds the encoder that works
// here, is printed on its own (skipped with --no-first: the encoder is then found by a short
// test encode, so that a loaded machine spends its time on the pairs).
//
//   npm --prefix web run bench:export [-- --quick] [-- --reps=N] [-- --no-first]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';
import { FFMPEG, ffmpegDirect, fmt, median } from '../support/ffmpegDirect.mts';

const quick = process.argv.includes('--quick');
const MINUTES = quick ? 1 : 10;
const repsArg = process.argv.find((a) => a.startsWith('--reps='));
const REPS = repsArg ? Math.max(1, Number(repsArg.slice('--reps='.length))) : quick ? 1 : 3;
const withFirst = !process.argv.includes('--no-first');

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { exportAs, sourceRecordOf } = await load('/src/media/export/exportFile.ts');
const { h264Encoders, mp4Args, workingH264Encoder } = await load('/src/media/encoders.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const shell = installNodeShell(host, FFMPEG);
const lib = createHostBackend();
setLibraryBackend(lib);

// A recording as the camera recorder leaves it on Linux (H.264 and AAC), in a MOV so that
// the export converts it: two seconds made by lavfi, repeated without re-encoding.
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-export-'));
const make = (...a: string[]) => execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...a]);
make('-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=duration=2',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', join(work, 'piece.mp4'));
make('-stream_loop', String(MINUTES * 30 - 1), '-i', join(work, 'piece.mp4'), '-c', 'copy', join(work, 'recorded.mov'));
const size = statSync(join(work, 'recorded.mov')).size;
const path = 'Recordings/Video/Talk.mov';
mkdirSync(join(fakeFs.libraryDir, 'Recordings/Video'), { recursive: true });
copyFileSync(join(work, 'recorded.mov'), join(fakeFs.libraryDir, path));
const copy = 'Exports/Talk.mp4';

async function exportOnce(): Promise<number> {
  // A copy from the last run would be reused: the export starts from nothing every time.
  for (const p of [copy, sourceRecordOf(copy)]) if (await lib.exists(p)) await lib.remove(p);
  const t = performance.now();
  const made = await exportAs(path, 'mp4', { runtime: 'desktop', lib });
  if (made !== copy) throw new Error(`exported to ${made}`);
  return performance.now() - t;
}

const first = withFirst ? await exportOnce() : (await workingH264Encoder(), null);
const [row] = await h264Encoders();
const direct = mp4Args(row, join(fakeFs.libraryDir, path), join(work, 'direct.mp4'));
console.log(`export of ${MINUTES} min 1080p30 (${fmt(size / 2 ** 20, 0)} MiB MOV) to MP4 through ${row.name}, median of ${REPS}:`);
if (first !== null) console.log(`  first export (finds the encoder): ${fmt(first, 0)} ms`);
const viaApp: number[] = [];
const viaFfmpeg: number[] = [];
for (let i = 0; i < REPS; i++) {
  viaApp.push(await exportOnce());
  const t = performance.now();
  await ffmpegDirect(direct);
  viaFfmpeg.push(performance.now() - t);
  console.log(`  pair ${i + 1}: exportAs ${fmt(viaApp[i], 0)} ms, ffmpeg ${fmt(viaFfmpeg[i], 0)} ms, ratio ${fmt(viaApp[i] / viaFfmpeg[i])}x`);
}
console.log(`  exportAs ${fmt(median(viaApp), 0)} ms; the same ffmpeg command directly ${fmt(median(viaFfmpeg), 0)} ms`);
console.log(`  ratio ${fmt(median(viaApp) / median(viaFfmpeg))}x (target <= 1.05x)`);

await shell.dispose();
rmSync(work, { recursive: true, force: true });
fakeFs.dispose();
await server.close();
