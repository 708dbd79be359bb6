// The library sync against the service stand-in, as ratios to baselines of the same run:
//  - the first sync of a library (many 4 KiB files and a few 20 MB ones) to plain PUTs of the
//    same bytes to the same stand-in's storage (three service calls a file is the floor), and to
//    a sink that only answers;
//  - two 200 MB files, the same way, with the hashing that must come before their upload, on
//    the hashing workers to plain PUTs and to this thread;
//  - a run with nothing changed to listing the library (and the bytes it hashed: none);
//  - state bytes written during the first sync to the final ".sync.json";
//  - SHA-256 of 64 MiB in WebAssembly (what large files are hashed with) to the script one.
//
//   npm --prefix web run bench:sync [-- --quick]
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { webModules } from '../support/desktopPage.mts';

const quick = process.argv.includes('--quick');
const SMALL = quick ? 999 : 9_990;
const LARGE = quick ? 1 : 10;
const LARGE_BYTES = 20_000_000;
const HUGE_BYTES = quick ? 50_000_000 : 200_000_000;

(globalThis as Record<string, unknown>).localStorage = {
  getItem: () => null,
  setItem: () => undefined,
  removeItem: () => undefined,
};
const { server, load } = await webModules();
const { makeDevice } = await load('/tests/support/syncDevice.ts');

// The stand-in runs in its own process, as the service runs on its own machine: its side of
// every transfer (and the hashing a storage service does) isn't counted against the app.
const standIn = spawn(process.execPath, [resolve(import.meta.dirname, '../../tools/service-standin/standin.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
const standInExit = new Promise((done) => standIn.once('exit', done));
const serviceUrl = await new Promise<string>((done, fail) => {
  let out = '';
  standIn.stdout.on('data', (c) => {
    out += c;
    const line = out.split('\n');
    if (line.length > 1) done(line[0].trim());
  });
  standIn.once('exit', () => fail(new Error('the stand-in ended before it listened')));
});
const control = async (path: string, body: unknown) => {
  const res = await fetch(`${serviceUrl}/__standin/${path}`, { method: 'POST', body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`stand-in control ${path}: ${res.status}`);
  return res.status === 204 ? null : res.json();
};
const PART = 8 * 1024 * 1024;
await control('cloud/sizes', { singlePutLimit: PART, partSize: PART });
await control('answer', { method: 'PUT', path: '/__storage/sink', status: 200, headers: { ETag: '"x"' } });

const fill = (size: number, seed: number) => {
  const b = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) b[i] = (seed + i) & 0xff;
  return b;
};

// Addresses of `count` parts of one upload opened for the baseline, asked before any timing: a
// PUT there costs the stand-in what a sync's PUT does (its ETag, keeping the bytes).
async function storageAddresses(count: number): Promise<string[]> {
  const { token } = (await control('cloud/account', { email: `base${Math.random()}@example.org` })) as { token: string };
  const call = async (path: string, body: unknown) =>
    (await fetch(`${serviceUrl}${path}`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
  const open = await call('/v1/uploads', { name: 'baseline', size: count * PART, contentType: 'application/octet-stream', partSize: PART });
  const urls: string[] = [];
  for (let n = 1; n <= count; n += 100) {
    const { parts } = await call(`/v1/uploads/${open.id}/parts`, { partNumbers: Array.from({ length: Math.min(100, count - n + 1) }, (_, i) => n + i) });
    for (const part of parts) urls.push(part.url);
  }
  return urls;
}

// Plain PUTs one after the other, large files in parts of the size the sync's uploads use: to a
// sink that only answers, or to storage addresses.
async function plainPuts(files: { path: string; bytes: Uint8Array }[], to: 'sink' | 'storage'): Promise<number> {
  const pieces = files.flatMap((f) => Array.from({ length: Math.max(1, Math.ceil(f.bytes.length / PART)) }, (_, i) => f.bytes.subarray(i * PART, (i + 1) * PART)));
  const urls = to === 'storage' ? await storageAddresses(pieces.length) : pieces.map(() => `${serviceUrl}/__storage/sink`);
  const t = performance.now();
  for (let i = 0; i < pieces.length; i++) {
    const res = await fetch(urls[i], { method: 'PUT', body: pieces[i] });
    if (!res.ok) throw new Error(`the baseline PUT was refused: ${res.status}`);
    await res.arrayBuffer();
  }
  return performance.now() - t;
}

async function firstSync(files: { path: string; bytes: Uint8Array }[]) {
  const { userId, token } = (await control('cloud/account', { email: `b${Math.random()}@example.org` })) as { userId: string; token: string };
  const d = makeDevice(serviceUrl, token, userId, 'Bench');
  await d.engine.run();
  for (const f of files) await d.put(f.path, f.bytes, 60_000);
  const t = performance.now();
  await d.engine.run();
  const ms = performance.now() - t;
  if (d.engine.error) throw new Error(d.engine.error);
  const problems = Object.entries(d.engine.problems);
  if (problems.length) throw new Error(`${problems.length} files failed, first: ${problems[0].join(': ')}`);
  return { d, ms };
}

console.log(`load average at the start: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const row = (name: string, value: number, unit = '×') => console.log(`${name.padEnd(58)} ${value.toFixed(2)}${unit}`);

// 1. A first sync of a whole library.
const library = [
  ...Array.from({ length: SMALL }, (_, i) => ({ path: `Scripts/Folder ${i % 50}/note ${i}.md`, bytes: fill(4096, i) })),
  ...Array.from({ length: LARGE }, (_, i) => ({ path: `Recordings/Video/clip ${i}.webm`, bytes: fill(LARGE_BYTES, i) })),
];
const sink1 = await plainPuts(library, 'sink');
const base1 = await plainPuts(library, 'storage');
const { d, ms: first } = await firstSync(library);
const stateFile = readFileSync(join(d.dir, '.sync.json')).length;
console.log(`first sync of ${SMALL} × 4 KiB + ${LARGE} × 20 MB: ${first.toFixed(0)} ms; plain PUTs ${base1.toFixed(0)} ms to storage, ${sink1.toFixed(0)} ms to a sink`);
row('first sync / plain PUTs of the same bytes to storage (≤ 3)', first / base1);
row('first sync / plain PUTs of the same bytes to a sink', first / sink1);
row('state bytes written / final .sync.json (≤ 20)', d.engine.counters.stateBytes / stateFile);

// 3. A run with nothing changed, to listing the library. The run right after the first sync
// still receives the first sync's own commits back; the one after that has nothing to do.
d.later();
await d.engine.run();
const hashedBefore = d.engine.counters.hashed;
d.later();
let t = performance.now();
await d.engine.run();
const idle = performance.now() - t;
t = performance.now();
const walk = async (folder: string): Promise<void> => {
  for (const e of await d.lib.list(folder)) if (e.kind === 'dir') await walk(e.path);
};
for (const f of ['Recordings', 'Scripts', 'Projects']) await walk(f);
const listing = performance.now() - t;
row('unchanged run / listing the library (≤ 1.5)', idle / listing);
row('bytes hashed by the unchanged run (0)', d.engine.counters.hashed - hashedBefore, ' bytes');
d.dispose();

// 2. Two large files.
const huge = [0, 1].map((i) => ({ path: `Recordings/Video/long ${i}.webm`, bytes: fill(HUGE_BYTES, i) }));
const sink2 = await plainPuts(huge, 'sink');
const base2 = await plainPuts(huge, 'storage');
const second = await firstSync(huge);
row(`two ${HUGE_BYTES / 1e6} MB files / plain PUTs to storage (≤ 1.2)`, second.ms / base2);
row(`two ${HUGE_BYTES / 1e6} MB files / plain PUTs to a sink`, second.ms / sink2);
// What the protocol puts before any byte is sent: the hash of the file, on the hashing workers
// (both files at once, as the sync does) and on this thread (one after the other).
{
  const { hashFile } = await load('/src/online/syncEngine.svelte.ts');
  const { HashPool } = await load('/src/online/hashing.ts');
  const { hashThread } = await load('/tests/support/hashThreads.ts');
  const paths = huge.map((f) => f.path);
  const pool = new HashPool(hashThread, 2);
  await hashFile(second.d.lib, paths[0], undefined, pool); // the threads start outside the timing
  let at = performance.now();
  await Promise.all(paths.map((p) => hashFile(second.d.lib, p, undefined, pool)));
  const workers = performance.now() - at;
  pool.close();
  at = performance.now();
  for (const p of paths) await hashFile(second.d.lib, p, undefined, null);
  const here = performance.now() - at;
  row('  hashing both on workers / plain PUTs', workers / base2);
  row('  hashing both on workers / on this thread', workers / here);
}
second.d.dispose();

// 4. Large-file hashing, WebAssembly to script, on the same bytes.
{
  const { sha256 } = await load('@noble/hashes/sha256');
  const { createSHA256 } = await load('hash-wasm');
  const slice = fill(4 * 1024 * 1024, 7);
  let at = performance.now();
  const js = sha256.create();
  for (let i = 0; i < 16; i++) js.update(slice);
  js.digest();
  const script = performance.now() - at;
  at = performance.now();
  const wasm = await createSHA256();
  wasm.init();
  for (let i = 0; i < 16; i++) wasm.update(slice);
  wasm.digest('hex');
  row('SHA-256 of 64 MiB, WebAssembly / script', (performance.now() - at) / script);
}

standIn.kill('SIGTERM');
await standInExit;
await server.close();
