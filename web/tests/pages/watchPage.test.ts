// The watch page in Chromium against the service stand-in: a stream whose pieces the stand-in
// turns into HLS with FFmpeg plays (time advances, the bars' colours show), the chat between
// two viewers and the host (mute, delete, the last 200), and the gate for invited viewers.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { SYSTEM_FFMPEG } from '../support/nodeShell';
import { useStandIn } from './standin';
import { useBrowser } from './support';

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
let dir: string;
let stream: Buffer;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-watch-'));
  const out = join(dir, 'bars.ts');
  // Keyframes every 2 s, as the live encoder makes them: each piece starts at one.
  execFileSync(SYSTEM_FFMPEG, [
    '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'smptebars=size=640x360:rate=30:duration=10', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=10',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '60', '-keyint_min', '60', '-sc_threshold', '0',
    '-c:a', 'aac', '-f', 'mpegts', out,
  ]);
  stream = readFileSync(out);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const contexts: BrowserContext[] = [];
async function open(path: string): Promise<Page> {
  const context = await browser().newContext();
  contexts.push(context);
  const page = await context.newPage();
  await page.goto(service().url + path);
  return page;
}
beforeEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => Promise.all(contexts.splice(0).map((c) => c.close())));

interface Made {
  id: string;
  token: string;
  hostKey: string;
  call: (method: string, path: string, body?: unknown) => Promise<any>;
}

async function makeBroadcast(watch: Record<string, unknown>): Promise<Made> {
  const s = service();
  const owner = s.cloud.addAccount({ email: `host${Math.random()}@example.com`, name: 'Hosting Hal' });
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(s.url + path, { method, headers: { Authorization: `Bearer ${owner.token}`, 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status}`);
    return res.status === 204 ? null : res.json();
  };
  const { broadcast } = await call('POST', '/v1/broadcasts', { kind: 'live', delayMinutes: 0, destinations: [], watch });
  const b = s.cloud.broadcasts.get(broadcast.id)!;
  return { id: broadcast.id, token: b.watch!.token, hostKey: b.watch!.hostKey, call };
}

/** Sends the stream in pieces cut at packet boundaries, as the uploader would. */
async function sendPieces(m: Made, end: boolean): Promise<void> {
  const n = 5;
  const size = Math.floor(stream.length / 188 / n) * 188;
  for (let seq = 0; seq < n; seq++) {
    const bytes = stream.subarray(seq * size, seq === n - 1 ? stream.length : (seq + 1) * size);
    const { url } = await m.call('POST', `/v1/broadcasts/${m.id}/pieces`, { seq, bytes: bytes.length });
    const put = await fetch(url, { method: 'PUT', body: new Uint8Array(bytes), headers: { 'Content-Type': 'video/mp2t' } });
    expect(put.status).toBe(200);
  }
  if (end) {
    await m.call('POST', `/v1/broadcasts/${m.id}/end`, { lastSeq: n - 1 });
    await service().cloud.broadcasts.packaged(m.id);
  }
}

describe('playing', () => {
  it('plays the replay: time advances and a pixel has the colour of the bar there', async () => {
    const m = await makeBroadcast({ chatMode: 'anyone', access: 'anyone', rewind: true });
    await sendPieces(m, true);
    const page = await open(`/w/${m.token}`);
    await page.getByTestId('watch-start').click();
    await page.waitForFunction(() => {
      const v = document.querySelector('video');
      return !!v && v.currentTime > 1 && !v.paused;
    });
    // smptebars: the first of seven top bars is light grey (about 192, 192, 192), the second yellow.
    const colours = await page.evaluate(() => {
      const v = document.querySelector('video')!;
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d')!;
      g.drawImage(v, 0, 0);
      const at = (x: number) => [...g.getImageData(Math.round(x * c.width), Math.round(0.3 * c.height), 1, 1).data.slice(0, 3)];
      return { grey: at(1 / 14), yellow: at(3 / 14) };
    });
    for (const ch of colours.grey) expect(Math.abs(ch - 191)).toBeLessThan(30);
    expect(colours.yellow[0]).toBeGreaterThan(150);
    expect(colours.yellow[1]).toBeGreaterThan(150);
    expect(colours.yellow[2]).toBeLessThan(60);
  });

  it('shows "Nothing here" for a token the service doesn\'t know', async () => {
    const page = await open('/w/AAAAAAAAAAAAAAAAAAAAAA');
    await page.getByTestId('watch-missing').waitFor();
  });
});

describe('chat', () => {
  async function viewer(m: Made, name: string, query = ''): Promise<Page> {
    const page = await open(`/w/${m.token}${query}`);
    if (!query) {
      await page.getByTestId('chat-choose-name').click();
      await page.getByTestId('chat-name').fill(name);
      await page.getByTestId('chat-name-save').click();
    }
    await page.getByTestId('chat-input').waitFor();
    await page.waitForFunction(() => !(document.querySelector('[data-testid="chat-input"]') as HTMLInputElement).disabled);
    return page;
  }
  const say = async (page: Page, text: string) => {
    await page.getByTestId('chat-input').fill(text);
    await page.getByTestId('chat-send').click();
  };
  const texts = (page: Page) => page.locator('[data-testid="chat-message"] .text').allTextContents();

  it('carries messages between two viewers as text; the host mutes and deletes; others may not', async () => {
    const m = await makeBroadcast({ chatMode: 'anyone', access: 'anyone' });
    const ann = await viewer(m, 'Ann');
    const bob = await viewer(m, 'Bob');
    const host = await viewer(m, 'Hal', `?host=${m.hostKey}`);
    await say(ann, '<b>hi</b> from Ann');
    await bob.getByText('<b>hi</b> from Ann').waitFor();
    expect(await bob.locator('[data-testid="chat-messages"] b').count()).toBe(0);
    await say(bob, 'hello Ann');
    await ann.getByText('hello Ann').waitFor();

    // Bob's socket can't send the host's frames.
    const annId = service().cloud.broadcasts.get(m.id)!.chat.messages[0].id;
    await bob.evaluate(async ({ token, id }) => {
      const ws = new WebSocket(`${location.origin.replace('http', 'ws')}/v1/watch/${token}/chat?peer=sneaky-bob-1`);
      await new Promise((r) => (ws.onopen = r));
      ws.send(JSON.stringify({ type: 'delete', id }));
      await new Promise((r) => (ws.onmessage = (e) => JSON.parse(e.data).type === 'refused' && r(null)));
      ws.close();
    }, { token: m.token, id: annId });
    expect(service().cloud.broadcasts.refusedFrames.map((r) => r.frame)).toEqual([{ type: 'delete', id: annId }]);
    expect(await texts(ann)).toEqual(['<b>hi</b> from Ann', 'hello Ann']);

    await host.getByText('hello Ann').waitFor();
    await host.locator('[data-testid="chat-message"]', { hasText: 'from Ann' }).getByTestId('chat-delete').click();
    await ann.waitForFunction(() => document.querySelectorAll('[data-testid="chat-message"]').length === 1);
    expect(await texts(bob)).toEqual(['hello Ann']);

    await host.locator('[data-testid="chat-message"]', { hasText: 'hello Ann' }).getByTestId('chat-mute').click();
    await bob.locator('[data-testid="chat-message"].muted').waitFor();
    await say(bob, 'still here?');
    await bob.getByRole('alert').waitFor();
    expect(await texts(ann)).toEqual(['hello Ann']);
  });

  it('keeps the last 200: the 201st drops the first', async () => {
    const m = await makeBroadcast({ chatMode: 'anyone', access: 'anyone' });
    const host = await viewer(m, 'Hal', `?host=${m.hostKey}`);
    const ann = await viewer(m, 'Ann');
    await host.evaluate(async ({ token, key }) => {
      const ws = new WebSocket(`${location.origin.replace('http', 'ws')}/v1/watch/${token}/chat?peer=host-script-1&host=${key}`);
      await new Promise((r) => (ws.onopen = r));
      for (let i = 1; i <= 200; i++) ws.send(JSON.stringify({ type: 'say', text: `line ${i}` }));
      ws.close();
    }, { token: m.token, key: m.hostKey });
    await ann.getByText('line 200', { exact: true }).waitFor();
    await say(ann, 'number 201');
    await ann.getByText('number 201').waitFor();
    const shown = await texts(ann);
    expect(shown).toHaveLength(200);
    expect(shown[0]).toBe('line 2');
    expect(shown.at(-1)).toBe('number 201');
  });
});

describe('the gate', () => {
  it('lets an invited viewer in with a mailed code, and refuses the playlist without a pass', async () => {
    const m = await makeBroadcast({ chatMode: 'anyone', access: 'invited', invites: ['guest@example.com'], code: null });
    await sendPieces(m, true);
    const s = service();
    expect((await fetch(`${s.url}/v1/watch/${m.token}/playlist.m3u8`)).status).toBe(403);

    const page = await open(`/w/${m.token}`);
    await page.getByTestId('watch-gate').waitFor();
    await page.getByTestId('watch-gate-email').fill('stranger@example.com');
    await page.getByTestId('watch-gate-email-submit').click();
    await page.getByText("This email isn't on the list. Check that it's the address your invite was sent to.").waitFor();

    await page.getByTestId('watch-gate-email').fill('guest@example.com');
    await page.getByTestId('watch-gate-email-submit').click();
    await page.getByTestId('watch-gate-code').waitFor();
    const code = [...s.cloud.mailbox].reverse().find((x: { to: string }) => x.to === 'guest@example.com')!.code;
    await page.getByTestId('watch-gate-code').fill(code);
    await page.getByTestId('watch-gate-email-submit').click();
    await page.getByTestId('watch-start').click();
    await page.waitForFunction(() => (document.querySelector('video')?.currentTime ?? 0) > 0.5);
    const pass = await page.evaluate((t) => localStorage.getItem(`quorvel.watch.pass.${t}`), m.token);
    expect(pass).toBeTruthy();
    expect((await fetch(`${s.url}/v1/watch/${m.token}/playlist.m3u8?p=${encodeURIComponent(pass!)}`)).status).toBe(200);
  });
});
