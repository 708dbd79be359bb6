// Broadcast publishing benchmark, every figure a ratio to a baseline measured in the same run:
//  - the piece uploader's sustained rate (60 pieces of 2 s at 4 Mb/s, through `PieceUploader`
//    with its store, retries and end) against the service stand-in, as a ratio to plain
//    sequential calls of the same pieces (ask for the address, PUT the bytes) (target ≥ 0.8).
//
//   cd web && npx tsx ../bench/publish/run.mts [--quick]
import { performance } from 'node:perf_hooks';
import { startStandIn } from '../../tools/service-standin/standin.mjs';
import { webModules } from '../support/desktopPage.mts';

const { server, load } = await webModules();
const { PieceUploader } = (await load('/src/live/broadcast/pieceUploader.ts')) as typeof import('../../web/src/live/broadcast/pieceUploader.ts');
const { MemoryPieceStore } = (await load('/src/live/broadcast/pieceStores.ts')) as typeof import('../../web/src/live/broadcast/pieceStores.ts');
const { createCloudClient } = (await load('/src/online/client.ts')) as typeof import('../../web/src/online/client.ts');

const quick = process.argv.includes('--quick');
const PIECES = quick ? 20 : 60;
const REPS = quick ? 3 : 5;
const PIECE_BYTES = Math.floor((4_000_000 / 8) * 2 / 188) * 188;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;

const service = await startStandIn();
const { token } = service.cloud.addAccount({ email: 'bench@example.com', name: 'Bench' });
const request = createCloudClient({ base: service.url, token: async () => token, sendVersion: false });
const pieces = Array.from({ length: PIECES }, (_, i) => {
  const b = new Uint8Array(PIECE_BYTES);
  for (let p = 0; p < b.length; p += 188) b[p] = 0x47;
  b[1] = i;
  return b;
});
const newBroadcast = async () => (await request<{ broadcast: { id: string } }>('POST', '/v1/broadcasts', { kind: 'live', delayMinutes: 0, destinations: [] }))!.broadcast.id;
const put = async (url: string, bytes: Uint8Array) => {
  const res = await fetch(url, { method: 'PUT', headers: { 'Content-Type': 'video/mp2t' }, body: bytes });
  if (!res.ok) throw new Error(`Storage answered ${res.status}`);
};

async function plain(): Promise<number> {
  const id = await newBroadcast();
  const t = performance.now();
  for (let seq = 0; seq < PIECES; seq++) {
    const { url } = (await request<{ url: string }>('POST', `/v1/broadcasts/${id}/pieces`, { seq, bytes: PIECE_BYTES }))!;
    await put(url, pieces[seq]);
  }
  await request('POST', `/v1/broadcasts/${id}/end`, { lastSeq: PIECES - 1 });
  return performance.now() - t;
}

async function uploader(): Promise<number> {
  const id = await newBroadcast();
  const store = new MemoryPieceStore();
  const up = new PieceUploader({
    store,
    pieceUrl: async (seq, bytes) => (await request<{ url: string }>('POST', `/v1/broadcasts/${id}/pieces`, { seq, bytes }))!.url,
    put,
    end: async (lastSeq) => void (await request('POST', `/v1/broadcasts/${id}/end`, { lastSeq })),
  });
  const t = performance.now();
  for (let seq = 0; seq < PIECES; seq++) {
    store.add(seq, pieces[seq]);
    up.add(seq, PIECE_BYTES);
  }
  up.finish(PIECES - 1);
  await up.settled();
  if (up.state !== 'done') throw new Error(`The uploader stopped: ${up.state} ${up.error}`);
  return performance.now() - t;
}

await plain(); // warm-up
const base: number[] = [];
const ours: number[] = [];
for (let r = 0; r < REPS; r++) {
  base.push(await plain());
  ours.push(await uploader());
}
const rate = median(base) / median(ours);
console.log(`uploader sustained rate / plain sequential PUTs: ${rate.toFixed(2)}x (target >= 0.8; ${PIECES} pieces of ${(PIECE_BYTES / 1e6).toFixed(2)} MB, medians of ${REPS})`);

await service.close();
await server.close();
