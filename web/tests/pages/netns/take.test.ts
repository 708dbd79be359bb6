// A joined camera's own full-quality recording reaches the host over the link's data channel and
// takes the place of the host's recording (run by run.mjs, in a network with only loopback).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useSessionPages } from '../sessionPages';
import { withServices } from '../support';

const { hostPage, joinAs } = useSessionPages();

const recording = 'Media/Take.webm';

/** A connected camera that sends its sound, and its peer id on the host. */
async function connectedCamera(host: Page, joinUrl: string, init?: () => void): Promise<{ camera: Page; id: string }> {
  const camera = await joinAs(joinUrl, 'camera', { init });
  await expect.poll(() => camera.getByTestId('camera-status').textContent(), { timeout: 20_000 }).toBe('Sending video to the other device');
  const id = () =>
    withServices(host, (s) => {
      const h = s.sessionHost();
      const peer = h.peers.find((p: any) => p.role === 'camera' && p.mic === true && p.takes === true);
      return peer && h.cameras.some((c: any) => c.id === peer.id && c.state === 'connected') ? (peer.id as string) : null;
    });
  await expect.poll(id, { timeout: 20_000 }).not.toBeNull();
  return { camera, id: (await id())! };
}

/** Waits until the camera's own picture has played `seconds` more on its page; answers how long that took. */
async function played(camera: Page, seconds: number): Promise<number> {
  const at = () => camera.evaluate(() => (document.querySelector('[data-testid="camera-screen"] video') as HTMLVideoElement).currentTime);
  const from = await at();
  await expect.poll(at, { timeout: 30_000, interval: 100 }).toBeGreaterThanOrEqual(from + seconds);
  return (await at()) - from;
}

const phase = (camera: Page) => camera.evaluate(() => document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-phase') ?? null);

/** The host's own recording of the take, as the recorder would have saved it. */
const saveHostRecording = (host: Page) =>
  withServices(
    host,
    async (s, path: string) => {
      await s.libraryStore.ready();
      await s.library().mkdir('Media');
      await s.library().writeText(path, 'the live picture');
      await s.libraryStore.changed();
    },
    recording,
  );

/** The host stops the take and its recorder saves the host's own file of it. */
const stopAndSave = (host: Page, take: string) =>
  withServices(host, (s, a: { take: string; path: string }) => {
    const h = s.sessionHost();
    h.stopTake();
    h.takeSaved(a.take, a.path);
  }, { take, path: recording });

describe('the camera’s full-quality take', () => {
  it('replaces the host’s recording with the camera’s own file, at the camera’s size and length', async () => {
    const { page: host, joinUrl } = await hostPage();
    const { camera, id } = await connectedCamera(host, joinUrl);
    const size = await camera.evaluate(() => {
      const v = document.querySelector('[data-testid="camera-screen"] video') as HTMLVideoElement;
      const { width, height } = (v.srcObject as MediaStream).getVideoTracks()[0].getSettings();
      return { width, height };
    });

    const take = await withServices(host, (s, id: string) => s.sessionHost().startTake(id, 'video/webm'), id);
    expect(take).toMatch(/^[A-Za-z0-9_-]{12}$/);
    await expect.poll(() => phase(camera), { timeout: 10_000 }).toBe('recording');
    expect(await camera.getByTestId('camera-sound').isDisabled()).toBe(true);
    // This machine's software encoder gives its first bytes seconds into a 1080p recording.
    const recorded = () => camera.evaluate(() => Number(document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-size') ?? 0));
    await expect.poll(recorded, { timeout: 30_000 }).toBeGreaterThan(0);
    const watched = await played(camera, 2);
    await saveHostRecording(host);
    await stopAndSave(host, take!);

    const transfer = () => withServices(host, (s) => s.sessionHost().transfers.map((t: any) => ({ state: t.state, result: t.result, why: t.why, got: t.got, size: t.size })));
    await expect.poll(async () => (await transfer())[0]?.state, { timeout: 30_000 }).toBe('done');
    const [done] = await transfer();
    expect(done).toMatchObject({ result: recording, why: null });
    expect(done.got).toBe(done.size);
    await expect.poll(() => phase(camera)).toBe('sent');

    const bytes = await withServices(host, async (s, path: string) => {
      const blob: Blob = await s.library().readBlob(path);
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    }, recording);
    expect(bytes.length).toBe(done.size);
    const names = await withServices(host, async (s) => s.library().listNames('Media'));
    expect(names).toEqual(['Take.webm']);

    const dir = mkdtempSync(join(tmpdir(), 'take-'));
    try {
      const file = join(dir, 'take.webm');
      writeFileSync(file, Uint8Array.from(bytes));
      const probe = (...args: string[]) => execFileSync('/usr/bin/ffprobe', ['-v', 'error', ...args, file]).toString().trim();
      const [width, height] = probe('-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0').split(',').map(Number);
      expect({ width, height }).toEqual(size);
      // The software encoder drops video frames on a busy machine, so the length is the last packet's.
      const times = probe('-show_entries', 'packet=pts_time', '-of', 'csv=p=0').split('\n').map(Number).filter(Number.isFinite);
      // At least as long as the camera's picture played while it recorded.
      expect(Math.max(...times)).toBeGreaterThanOrEqual(watched * 0.9);
      expect(probe('-select_streams', 'a', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0')).toBe('audio');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 240_000);

  it('keeps the host’s recording, with the reason, when the camera has nothing for the take', async () => {
    const { page: host, joinUrl } = await hostPage();
    const { id } = await connectedCamera(host, joinUrl);
    await saveHostRecording(host);
    // A take stopped before any state carried it: the camera never saw it and answers "none".
    const why = await withServices(host, async (s, a: { id: string; path: string }) => {
      const h = s.sessionHost();
      const take = h.startTake(a.id, 'video/webm');
      h.stopTake();
      h.takeSaved(take, a.path);
      for (;;) {
        const t = h.transfers[0];
        if (t && (t.state === 'failed' || t.state === 'done')) return t.why;
        await new Promise((r) => setTimeout(r, 50));
      }
    }, { id, path: recording });
    expect(why).toBe('The camera has no recording of its own for this take.');
    const kept = await withServices(host, (s, path: string) => s.library().readText(path), recording);
    expect(kept).toBe('the live picture');
    await expect.poll(() => host.locator('sl-alert[variant="warning"]').last().textContent()).toContain(
      'The camera has no recording of its own for this take. The recording made from its live video is kept.',
    );
  });

  it('keeps the host’s recording when the camera’s file doesn’t fit in the free space', async () => {
    const { page: host, joinUrl } = await hostPage();
    const { camera, id } = await connectedCamera(host, joinUrl);
    const take = await withServices(host, (s, id: string) => s.sessionHost().startTake(id, 'video/webm'), id);
    const recorded = () => camera.evaluate(() => Number(document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-size') ?? 0));
    await expect.poll(recorded, { timeout: 30_000 }).toBeGreaterThan(0);
    await saveHostRecording(host);
    const why = await withServices(host, async (s, a: { take: string; path: string }) => {
      // The library's disk has 500 MB left: less than the recorder's 500 MiB floor alone.
      s.libraryStore.freeSpace = async () => 500_000_000;
      const h = s.sessionHost();
      h.stopTake();
      h.takeSaved(a.take, a.path);
      for (;;) {
        const t = h.transfers[0];
        if (t && (t.state === 'failed' || t.state === 'done')) return t.why;
        await new Promise((r) => setTimeout(r, 50));
      }
    }, { take: take!, path: recording });
    expect(why).toMatch(/^Not enough free space for the camera's recording\. It needs .+, and only .+ is left\.$/);
    expect(await withServices(host, (s, path: string) => s.library().readText(path), recording)).toBe('the live picture');
    expect(await withServices(host, async (s) => s.library().listNames('Media'))).toEqual(['Take.webm']);
  }, 120_000);

  /** Records a take of `seconds` of the camera's picture, saves the host's recording and expects
   *  the camera's file; the host closes the camera's connection once 40 % of it has arrived. */
  async function takeDroppedAt40(host: Page, camera: Page, id: string): Promise<void> {
    await withServices(host, (s, id: string) => {
      const h = s.sessionHost();
      // Kept under a name of its own: a plain `window.closed` is the window's own read-only flag,
      // so the lost channel written there was never remembered.
      const drop: { files: any[]; bytes: number[]; droppedAt: number | null; lost: unknown } = { files: [], bytes: [], droppedAt: null, lost: null };
      (window as any).takeDrop = drop;
      // Every "file" the host's receiver takes in and the bytes that follow each; the link is
      // closed under the first file at 40 %. What the page had already taken in from the closed
      // channel still comes after the close on a busy machine; it is lost here, as on a link that
      // really broke.
      const message = h.takes.message.bind(h.takes);
      h.takes.message = (camera: string, data: unknown) => {
        if (drop.lost && h.takes.channels.get(camera)?.channel === drop.lost) return;
        if (typeof data === 'string') {
          const m = JSON.parse(data);
          if (m.t === 'file') {
            drop.files.push(m);
            drop.bytes.push(0);
          }
        } else if (drop.bytes.length) drop.bytes[drop.bytes.length - 1] += (data as ArrayBuffer).byteLength;
        message(camera, data);
        if (drop.droppedAt === null && drop.files.length === 1 && drop.bytes[0] >= drop.files[0].size * 0.4) {
          drop.droppedAt = drop.bytes[0];
          drop.lost = h.takes.channels.get(id).channel;
          h.receiver.entries.get(id).pc.close();
        }
      };
    }, id);
    const take = await withServices(host, (s, id: string) => s.sessionHost().startTake(id, 'video/webm'), id);
    const recorded = () => camera.evaluate(() => Number(document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-size') ?? 0));
    // Enough of a file that 40 % of it is more than one piece.
    await expect.poll(recorded, { timeout: 60_000 }).toBeGreaterThan(200_000);
    await saveHostRecording(host);
    await stopAndSave(host, take!);
  }

  const transfer = (host: Page) =>
    withServices(host, (s) => {
      const t = s.sessionHost().transfers[0];
      return t ? { state: t.state as string, why: t.why as string | null, got: t.got as number, size: t.size as number, result: t.result as string | null } : null;
    });
  const seen = (host: Page) =>
    host.evaluate(() => {
      const { files, droppedAt, bytes } = (window as any).takeDrop;
      return { files, droppedAt, bytes };
    });

  it('resumes from the bytes received after the link drops at 40 %, and ends with the whole file', async () => {
    const { page: host, joinUrl } = await hostPage();
    const { camera, id } = await connectedCamera(host, joinUrl);
    await takeDroppedAt40(host, camera, id);
    // The camera notices the closed link, connects again, and the host asks from `got`.
    await expect.poll(async () => (await transfer(host))?.state, { timeout: 120_000, interval: 250 }).toBe('done');
    const { files, droppedAt, bytes } = await seen(host);
    const done = (await transfer(host))!;
    expect(droppedAt).toBeGreaterThan(0);
    expect(droppedAt).toBeLessThan(done.size);
    // The second "file" starts where the first one's bytes ended, and nothing arrives twice.
    expect(files.map((f: any) => f.from), JSON.stringify({ files, done})).toEqual([0, droppedAt]);
    expect(files.map((f: any) => f.size)).toEqual([done.size, done.size]);
    expect(bytes.reduce((a: number, b: number) => a + b, 0)).toBe(done.size);
    expect(done).toMatchObject({ result: recording, why: null, got: done.size });
    await expect.poll(() => phase(camera)).toBe('sent');

    const dir = mkdtempSync(join(tmpdir(), 'take-'));
    try {
      const file = join(dir, 'take.webm');
      const bytesBack = await withServices(host, async (s, path: string) => Array.from(new Uint8Array(await (await s.library().readBlob(path)).arrayBuffer())), recording);
      expect(bytesBack.length).toBe(done.size);
      writeFileSync(file, Uint8Array.from(bytesBack));
      // The joined file decodes to its end: no piece is missing or doubled at the seam. ffprobe
      // decodes every frame without writing them anywhere: an output muxer would also object to
      // the repeated timestamps a busy machine's recorder writes, which says nothing of the seam.
      const decoded = spawnSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'frame=media_type', '-of', 'csv=p=0', file]);
      expect(decoded.status).toBe(0);
      expect(decoded.stderr.toString()).toBe('');
      expect([...new Set(decoded.stdout.toString().trim().split('\n'))].sort()).toEqual(['audio', 'video']);
      const streams = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file]).toString().trim().split('\n');
      expect(streams.sort()).toEqual(['audio', 'video']);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 300_000);

  it('fails the transfer with the "changed" text when the resumed file announces another size, and keeps the host’s recording', async () => {
    const { page: host, joinUrl } = await hostPage();
    // The camera's second "file" of a take claims one byte more than the first.
    const { camera, id } = await connectedCamera(host, joinUrl, () => {
      const send = RTCDataChannel.prototype.send;
      let files = 0;
      RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: any) {
        if (typeof data === 'string' && data.includes('"t":"file"') && ++files > 1) {
          const m = JSON.parse(data);
          data = JSON.stringify({ ...m, size: m.size + 1 });
        }
        return send.call(this, data);
      } as typeof send;
    });
    await takeDroppedAt40(host, camera, id);
    await expect.poll(async () => (await transfer(host))?.state, { timeout: 120_000, interval: 250 }).toMatch(/^(failed|done)$/);
    const { files } = await seen(host);
    expect(files.map((f: any) => f.size - files[0].size), JSON.stringify({ files, transfer: await transfer(host)})).toEqual([0, 1]);
    expect((await transfer(host))!.why).toBe("The camera's recording changed while it was being sent.");
    expect(await withServices(host, (s, path: string) => s.library().readText(path), recording)).toBe('the live picture');
    // The partial file is gone.
    expect(await withServices(host, async (s) => s.library().listNames('Media'))).toEqual(['Take.webm']);
    await expect.poll(() => host.locator('sl-alert[variant="warning"]').last().textContent()).toContain(
      "The camera's recording changed while it was being sent. The recording made from its live video is kept.",
    );
  }, 300_000);
});
