// Adding files to the library, on the desktop backend through the fake host over node:fs:
//  - a dropped folder of many small files and one of a few large ones, planned and copied with
//    `planAdding` + `addEntries` (4 MiB slices), as a ratio to fs.copyFile of the same files in
//    this process;
//  - pointing a dropped project's assets at the added media (`relinkAddedAssets`) for growing
//    numbers of assets and moves, as a ratio to the 100 × 100 run.
//
//   npm --prefix web run bench:adding [-- --quick]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { copyFile, open, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';

const quick = process.argv.includes('--quick');
const REPS = quick ? 2 : 4;

const { server, load, host, fakeFs } = await desktopPage();
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const { planAdding, addEntries, relinkAddedAssets } = await load('/src/library/ui/addFiles.ts');
const lib = createHostBackend();
setLibraryBackend(lib);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
async function timeMs(fn: (rep: number) => Promise<unknown>, reps = REPS): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    host.calls.length = 0;
    const t = performance.now();
    await fn(i);
    times.push(performance.now() - t);
  }
  return median(times);
}

const outside = mkdtempSync(join(tmpdir(), 'quorvel-bench-adding-'));

/** A dropped file read from disk the way a page File is: whole or in slices. */
function diskFile(path: string, name: string, size: number) {
  return {
    name,
    size,
    lastModified: 1,
    text: async () => (await readFile(path)).toString('utf8'),
    arrayBuffer: async () => (await readFile(path)).buffer,
    slice: async (a: number, b: number) => {
      const handle = await open(path, 'r');
      try {
        const buf = Buffer.alloc(b - a);
        const { bytesRead } = await handle.read(buf, 0, b - a, a);
        return new Blob([buf.subarray(0, bytesRead)]);
      } finally {
        await handle.close();
      }
    },
  };
}

function makeFolder(name: string, count: number, bytes: number) {
  const dir = join(outside, name);
  mkdirSync(dir, { recursive: true });
  const body = Buffer.alloc(bytes, 7);
  const files: { path: string; name: string }[] = [];
  for (let i = 0; i < count; i++) {
    const file = `clip ${i}.mp4`;
    writeFileSync(join(dir, file), body);
    files.push({ path: join(dir, file), name: file });
  }
  return files;
}

const targets = { video: 'Recordings/Video', audio: 'Recordings/Audio', images: 'Recordings/Images', scripts: 'Scripts', projects: 'Projects' };

console.log('Adding benchmark (host backend through the fake host over node:fs)\n');
console.log('Copying a dropped folder in, against fs.copyFile of the same files:');
const runs: [string, number, number][] = quick
  ? [['many small', 200, 64 * 1024], ['few large', 2, 48 * 1024 * 1024]]
  : [['many small', 1000, 64 * 1024], ['few large', 4, 96 * 1024 * 1024]];
for (const [label, count, bytes] of runs) {
  const files = makeFolder(label, count, bytes);
  const dropped = files.map((f) => ({ file: diskFile(f.path, f.name, bytes), folder: `Drop ${label}` }));
  const addMs = await timeMs(async (rep) => {
    const plan = await planAdding(dropped);
    await addEntries(plan, { ...targets, video: `Recordings/Video/run ${label} ${rep}` }, { lib });
  });
  const copyMs = await timeMs(async (rep) => {
    const dest = join(fakeFs.libraryDir, `native ${label} ${rep}`);
    mkdirSync(dest, { recursive: true });
    for (const f of files) await copyFile(f.path, join(dest, f.name));
  });
  const mib = (count * bytes) / 1048576;
  console.log(
    `  ${label.padEnd(11)} ${String(count).padStart(5)} × ${(bytes / 1024).toFixed(0).padStart(6)} KiB` +
      `  add ${addMs.toFixed(0).padStart(6)} ms (${(mib / (addMs / 1000)).toFixed(0)} MiB/s)` +
      `  copyFile ${copyMs.toFixed(0).padStart(6)} ms   add ×${(addMs / copyMs).toFixed(2)}`,
  );
}

console.log('\nRelinking a dropped project (assets × moves), against the 100 × 100 run:');
let base = 0;
for (const n of quick ? [100, 1000] : [100, 1000, 3000]) {
  const moves = Array.from({ length: n }, (_, i) => ({ from: `Trip/Day ${i % 10}/clip ${i}.mp4`, to: `Recordings/Video/Trip/Day ${i % 10}/clip ${i}.mp4` }));
  const ms = await timeMs(async () => {
    const project = { assets: Array.from({ length: n }, (_, i) => ({ local: { path: `/home/me/Trip/Day ${i % 10}/clip ${i}.mp4` } })) };
    await relinkAddedAssets(project, moves, () => false);
  });
  if (base === 0) base = ms;
  console.log(`  ${String(n).padStart(5)} × ${String(n).padEnd(5)} ${ms.toFixed(1).padStart(8)} ms   ×${(ms / base).toFixed(1)} (n² would be ×${((n / 100) ** 2).toFixed(0)})`);
}

await server.close();
fakeFs.dispose?.();
rmSync(outside, { recursive: true, force: true });
