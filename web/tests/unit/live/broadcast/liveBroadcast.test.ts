// Broadcasts against the service stand-in: resuming pieces an earlier run left in the pieces
// folder (kept on disk here, as the host's commands keep them), deleting those of an ended
// broadcast, and preparing a broadcast ahead.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStandIn, type StandIn } from '../../../../../tools/service-standin/standin.mjs';
import { createCloudClient, type CloudRequest } from '../../../../src/online/client';
import { liveBroadcasts, LiveBroadcast, restore } from '../../../../src/live/broadcast/liveBroadcast.svelte';
import { LiveAhead } from '../../../../src/live/broadcast/liveAhead.svelte';
import { FakeHost, uninstallFakeHost } from '../../../support/fakeHost';
import { memoryStorage } from '../../../support/memoryStorage';

let service: StandIn;
let request: CloudRequest;
let dir: string;
let host: FakeHost;
let beforeRead: (name: string, seq: number) => void;

const folder = (name: string) => join(dir, 'stream-pieces', name);
const piece = (seq: number) => Buffer.alloc(188 * (seq % 3 + 1), seq);

beforeEach(async () => {
  service = await startStandIn();
  const { token } = service.cloud.addAccount({ email: 'host@example.com', name: 'Host' });
  request = createCloudClient({ base: service.url, token: async () => token, sendVersion: false });
  dir = mkdtempSync(join(tmpdir(), 'pieces-'));
  vi.stubGlobal('localStorage', memoryStorage());
  beforeRead = () => {};
  // The host's pieces commands, over a real folder.
  host = new FakeHost()
    .handle('live_pieces_left', () => {
      const root = join(dir, 'stream-pieces');
      if (!existsSync(root)) return [];
      return readdirSync(root).map((name) => [
        name,
        readdirSync(folder(name)).filter((f) => /^\d+\.ts$/.test(f)).map((f) => Number(f.slice(0, -3))).sort((a, b) => a - b),
      ]);
    })
    .handle('live_piece_read', ({ name, seq }) => {
      beforeRead(name, seq);
      try {
        return new Uint8Array(readFileSync(join(folder(name), `${seq}.ts`)));
      } catch (e) {
        throw new Error(`That piece isn't here: ${(e as Error).message}`);
      }
    })
    .handle('live_piece_done', ({ name, seq }) => void rmSync(join(folder(name), `${seq}.ts`), { force: true }))
    .handle('live_pieces_clear', ({ name }) => void rmSync(folder(name), { recursive: true, force: true }))
    .install();
});

afterEach(async () => {
  for (const b of [...liveBroadcasts]) await b.stop();
  liveBroadcasts.splice(0);
  uninstallFakeHost();
  await service.close();
  rmSync(dir, { recursive: true, force: true });
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function leftBehind(state: string, seqs: number[]) {
  const record = (await request<{ broadcast: { id: string } }>('POST', '/v1/broadcasts', { kind: 'live', delayMinutes: 0, destinations: [] }))!.broadcast;
  if (state !== 'waiting') service.cloud.broadcasts.patch(record.id, { state });
  mkdirSync(folder(record.id), { recursive: true });
  for (const seq of seqs) writeFileSync(join(folder(record.id), `${seq}.ts`), piece(seq));
  writeFileSync(join(folder(record.id), `${seqs.at(-1)! + 1}.part`), 'half');
  return record.id;
}

const settled = () => Promise.all(liveBroadcasts.map((b) => b.uploader.settled()));
const seqs = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('resuming after a restart', () => {
  it('sends pieces 17 to 23 in order, ends with lastSeq 23 and empties the folder', async () => {
    const id = await leftBehind('live', seqs(17, 23));
    await restore({ request });
    await settled();
    const got = service.cloud.broadcasts.piecesOf(id);
    expect([...got.keys()]).toEqual(seqs(17, 23));
    for (const [seq, bytes] of got) expect(bytes.equals(piece(seq))).toBe(true);
    const puts = service.requests.filter((r) => r.path.startsWith('/__pieces/')).map((r) => Number(r.path.split('/')[3]));
    expect(puts).toEqual(seqs(17, 23));
    expect(service.cloud.broadcasts.get(id)!.rec).toMatchObject({ lastSeq: 23, state: 'ended' });
    expect(existsSync(folder(id))).toBe(false);
    expect(liveBroadcasts.map((b) => b.upload.state)).toEqual(['done']);
  });

  it('skips a middle piece deleted after the listing and before its read; the rest and the end still go', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const id = await leftBehind('live', seqs(17, 23));
    beforeRead = (name, seq) => {
      if (seq === 17) unlinkSync(join(folder(name), '20.ts'));
    };
    await restore({ request });
    await settled();
    expect([...service.cloud.broadcasts.piecesOf(id).keys()]).toEqual([17, 18, 19, 21, 22, 23]);
    expect(service.cloud.broadcasts.get(id)!.rec.lastSeq).toBe(23);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  it('deletes the pieces of a broadcast that has ended, without uploading them', async () => {
    const id = await leftBehind('ended', [3, 4]);
    await restore({ request });
    await settled();
    expect(existsSync(folder(id))).toBe(false);
    expect(service.cloud.broadcasts.piecesOf(id).size).toBe(0);
    expect(liveBroadcasts).toHaveLength(0);
  });

  it('sends again the end of a live broadcast whose pieces all went', async () => {
    const id = await leftBehind('live', [0]);
    rmSync(folder(id), { recursive: true });
    service.cloud.broadcasts.patch(id, { lastSeq: 0 });
    await restore({ request });
    await settled();
    expect(service.cloud.broadcasts.get(id)!.rec.state).toBe('ended');
    expect(service.requests.filter((r) => r.path.endsWith('/end')).map((r) => r.body)).toEqual([{ lastSeq: 0 }]);
  });
});

describe('LiveBroadcast', () => {
  it('uploads pieces fed to it, takes the ended record, and keeps the watch addresses', async () => {
    const b = await LiveBroadcast.create([], { delayMinutes: 0, watch: { chatMode: 'anyone', access: 'anyone' } }, undefined, { request });
    mkdirSync(folder(b.id), { recursive: true });
    for (const seq of [0, 1]) writeFileSync(join(folder(b.id), `${seq}.ts`), piece(seq));
    const watchUrl = b.cloud.watchUrl;
    expect(watchUrl).toMatch(/\/w\/[A-Za-z0-9_-]{16,64}$/);
    b.piece(0, piece(0).length);
    b.piece(1, piece(1).length);
    b.finish(1);
    await b.uploader.settled();
    expect(b.cloud.state).toBe('ended');
    expect(b.over).toBe(true);
    expect(b.cloud.watchUrl).toBe(watchUrl);
    expect(service.requests.filter((r) => r.path.startsWith('/__pieces/')).map((r) => r.headers['content-type'])).toEqual(['video/mp2t', 'video/mp2t']);
  });
});

describe('liveAhead', () => {
  const d = [{ name: 'Mine', server: ' rtmp://127.0.0.1/live ', key: ' k ' }];
  const made = () => service.requests.filter((r) => r.method === 'POST' && r.path === '/v1/broadcasts').length;

  it('prepares once for the same choices and again, deleting the first, when the delay changes', async () => {
    const ahead = new LiveAhead(request);
    await ahead.prepare(d, { delayMinutes: 0 });
    await ahead.prepare(d, { delayMinutes: 0 });
    expect(made()).toBe(1);
    const first = ahead.cloud!.id;
    await ahead.prepare(d, { delayMinutes: 2 });
    expect(made()).toBe(2);
    await vi.waitFor(() => expect(service.cloud.broadcasts.get(first)!.rec.state).toBe('cancelled'));
    const second = ahead.cloud!.id;
    expect(ahead.take(d, { delayMinutes: 2 })?.id).toBe(second);
    expect(ahead.used).toBe(true);
    expect(service.cloud.broadcasts.get(second)!.rec.state).toBe('waiting');
  });

  it('deletes at the next start a prepared broadcast the service never asked pieces of', async () => {
    const ahead = new LiveAhead(request);
    await ahead.prepare(d, { delayMinutes: 0 });
    const id = ahead.cloud!.id;
    expect(localStorage.getItem('quorvel.liveAhead')).toBe(id);
    await new LiveAhead(request).clearLeftOver();
    expect(service.cloud.broadcasts.get(id)!.rec.state).toBe('cancelled');
    expect(localStorage.getItem('quorvel.liveAhead')).toBeNull();
  });
});
