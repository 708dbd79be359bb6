// Library benchmark, on the desktop backend through the fake host over node:fs:
//  - listing one folder and indexing a whole library of 1,000, 10,000 and 30,000 files: time
//    per file, its growth against the 1,000-file run, and the ratio to a plain readdir + stat
//    of the same files in this process;
//  - sliced saves (`libraryStore.saveFile`, 4 MiB slices) as a ratio to a native copy
//    (fs.copyFile) of the same file in this process.
//
//   npm --prefix web run bench:library [-- --quick] [-- --save-mib=N]
//
// The web modules are compiled by the app's own Vite configuration (Svelte runes included).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, readdirSync, statSync } from 'node:fs';
import { copyFile, open, readdir, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const saveMiB = Number(args.find((a) => a.startsWith('--save-mib='))?.split('=')[1] ?? (quick ? 64 : 256));
const saveOnly = args.includes('--save-only');
const SIZES = saveOnly ? [] : quick ? [1000, 10000] : [1000, 10000, 30000];
const REPS = quick ? 3 : 5;

const { server, load, host, fakeFs } = await desktopPage();

const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const { createLibraryStore } = await load('/src/library/store.svelte.ts');
const { buildMediaTree, buildFileTree, countItems } = await load('/src/library/index.svelte.ts');
const lib = createHostBackend();
setLibraryBackend(lib);
const store = createLibraryStore();

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
async function timeMs(fn: () => Promise<unknown>, reps = REPS): Promise<number> {
  // The fake host keeps a log of calls; it must not grow across the runs it times.
  host.calls.length = 0;
  await fn();
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const t = performance.now();
    await fn();
    times.push(performance.now() - t);
    host.calls.length = 0;
  }
  return median(times);
}

/** A library of n files: media in folders of 100 across the kind folders, scripts, projects. */
function makeLibrary(root: string, n: number): void {
  rmSync(root, { recursive: true, force: true });
  const kinds = [
    ['Recordings/Video', 'mp4'],
    ['Recordings/Audio', 'm4a'],
    ['Recordings/Images', 'png'],
    ['Scripts', 'txt'],
    ['Projects', 'project.json'],
  ] as const;
  for (let i = 0; i < n; i++) {
    const [folder, ext] = kinds[i % kinds.length]!;
    const dir = join(root, folder, `Folder ${Math.floor(i / (100 * kinds.length))}`);
    if (i % (100 * kinds.length) < kinds.length) mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `item ${i}.${ext}`), '');
  }
  // One flat folder of n files for the listing.
  const flat = join(root, 'Recordings/Video/Flat');
  mkdirSync(flat, { recursive: true });
  for (let i = 0; i < n; i++) writeFileSync(join(flat, `clip ${i}.mp4`), '');
}

async function nativeList(dir: string): Promise<number> {
  const names = await readdir(dir);
  const sts = await Promise.all(names.map((n) => stat(join(dir, n))));
  return sts.length;
}

function nativeWalk(dir: string): number {
  let n = 0;
  for (const d of readdirSync(dir, { withFileTypes: true })) {
    n += d.isDirectory() ? nativeWalk(join(dir, d.name)) : (statSync(join(dir, d.name)), 1);
  }
  return n;
}

async function index(): Promise<number> {
  const [media, scripts, projects] = await Promise.all([
    buildMediaTree(lib, 'Recordings'),
    buildFileTree(lib, 'Scripts', (p: string) => p.endsWith('.txt')),
    buildFileTree(lib, 'Projects', (p: string) => p.endsWith('.project.json')),
    store.listTrash(),
  ]);
  return countItems(media) + countItems(scripts) + countItems(projects);
}

console.log('Library benchmark (host backend through the fake host over node:fs)\n');
console.log('Listing one folder of n files, and indexing a library of n files (+ the flat folder):');
console.log('      n   list µs/file  ×1k   ×native   index µs/file  ×1k   ×native');
let firstList = 0;
let firstIndex = 0;
for (const n of SIZES) {
  makeLibrary(fakeFs.libraryDir, n);
  const flat = 'Recordings/Video/Flat';
  const listed = (await lib.list(flat)).length;
  if (listed !== n) throw new Error(`Listed ${listed} of ${n} files.`);
  const counted = await index();
  if (counted !== 2 * n) throw new Error(`Indexed ${counted} of ${2 * n} items.`);
  const listMs = await timeMs(() => lib.list(flat));
  const listNative = await timeMs(() => nativeList(join(fakeFs.libraryDir, flat)));
  const indexMs = await timeMs(index, Math.max(1, Math.floor(REPS / 2)));
  const indexNative = await timeMs(async () => nativeWalk(fakeFs.libraryDir), REPS);
  const perList = (listMs * 1000) / n;
  const perIndex = (indexMs * 1000) / (2 * n);
  firstList ||= perList;
  firstIndex ||= perIndex;
  console.log(
    `${String(n).padStart(7)}   ${perList.toFixed(2).padStart(12)}  ${(perList / firstList).toFixed(2)}  ${(listMs / listNative).toFixed(1).padStart(7)}` +
      `   ${perIndex.toFixed(2).padStart(13)}  ${(perIndex / firstIndex).toFixed(2)}  ${(indexMs / indexNative).toFixed(1).padStart(7)}`,
  );
}

console.log(`\nSliced save of a ${saveMiB} MiB file (4 MiB slices) against fs.copyFile of the same file:`);
const scratch = mkdtempSync(join(tmpdir(), 'quorvel-save-'));
const source = join(scratch, 'source.bin');
const chunk = new Uint8Array(1024 * 1024).map((_, i) => (i * 31) & 255);
writeFileSync(source, '');
{
  const { openSync, writeSync, closeSync } = await import('node:fs');
  const fd = openSync(source, 'w');
  for (let i = 0; i < saveMiB; i++) writeSync(fd, chunk);
  closeSync(fd);
}
// Slices come from a file handle as bytes: node's own Blob reads them back slowly
// (Blob.arrayBuffer) and would measure itself; the second run shows that cost.
const sourceHandle = await open(source);
const sliceSource = (asBlob: boolean) => ({
  size: saveMiB * 1024 * 1024,
  async slice(s: number, e: number) {
    const buf = new Uint8Array(e - s);
    await sourceHandle.read(buf, 0, buf.byteLength, s);
    return asBlob ? new Blob([buf]) : buf;
  },
});
let saves = 0;
const saveWith = (asBlob: boolean) =>
  timeMs(async () => {
    const path = await store.saveFile('Recordings/Video', `save ${saves++}.bin`, sliceSource(asBlob));
    await lib.remove(path);
  }, 3);
const saveMs = await saveWith(false);
const saveBlobMs = await saveWith(true);
let copies = 0;
const copyMs = await timeMs(async () => {
  const to = join(fakeFs.libraryDir, `copy ${copies++}.bin`);
  await copyFile(source, to);
  rmSync(to);
}, 3);
// A plain userland copy in the same 4 MiB slices: read, then write.
const loopMs = await timeMs(async () => {
  const to = await open(join(fakeFs.libraryDir, 'loop.bin'), 'w');
  const buf = new Uint8Array(4 * 1024 * 1024);
  for (let at = 0; at < saveMiB * 1024 * 1024; at += buf.byteLength) {
    const { bytesRead } = await sourceHandle.read(buf, 0, buf.byteLength, at);
    await to.write(buf, 0, bytesRead, at);
  }
  await to.close();
  rmSync(join(fakeFs.libraryDir, 'loop.bin'));
}, 3);
const mibps = (ms: number) => (saveMiB / (ms / 1000)).toFixed(0);
console.log(`  saveFile        ${saveMs.toFixed(0).padStart(6)} ms  ${mibps(saveMs).padStart(5)} MiB/s`);
console.log(`  saveFile, node Blob slices ${saveBlobMs.toFixed(0)} ms  ${mibps(saveBlobMs)} MiB/s`);
console.log(`  fs.copyFile     ${copyMs.toFixed(0).padStart(6)} ms  ${mibps(copyMs).padStart(5)} MiB/s   saveFile ×${(saveMs / copyMs).toFixed(2)}`);
console.log(`  read+write loop ${loopMs.toFixed(0).padStart(6)} ms  ${mibps(loopMs).padStart(5)} MiB/s   saveFile ×${(saveMs / loopMs).toFixed(2)}`);

await sourceHandle.close();
rmSync(scratch, { recursive: true, force: true });
fakeFs.dispose();
await server.close();
