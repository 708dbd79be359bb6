import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, invokeBytes, invokeRaw, setTransport, HostError, type InvokeRequest } from '../../../src/host';
import { ROADS, requestShape, type RequestShape, type Road } from '../../../src/host/transport';
import { FileHandle } from '../../../src/host/plugins/fs';

// The page's real road to the host, with the host's two ends stubbed: the message handler
// (JSON, and where the loopback road is) and fetch (the loopback road and the app scheme).
const IPC = 'app://localhost/__webhost/ipc/';
const ROAD = 'http://127.0.0.1:4711/ipc/';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

type ExtensionSend = (cmd: string, headers: Record<string, string>, body: unknown, into?: Uint8Array) => { kind: number; value: unknown };

function install(opts: { road: unknown; roadDown?: boolean; extension?: ExtensionSend }) {
  const messages: { cmd: string; args?: string }[] = [];
  const sent: Sent[] = [];
  const postMessage = vi.fn(async (m: { cmd: string; args?: string }) => {
    messages.push(m);
    if (m.cmd === '__webhost_road') return 'J' + JSON.stringify(opts.road);
    return 'J' + JSON.stringify({ via: 'message', cmd: m.cmd });
  });
  vi.stubGlobal('window', {
    __webhost: { label: 'main', ipcBase: IPC, listeners: new Set(), channels: new Map(), nextChannel: 1 },
    webkit: { messageHandlers: { webhost: { postMessage } } },
    ...(opts.extension ? { __webhostRaw: { send: vi.fn(async (...a: Parameters<ExtensionSend>) => opts.extension!(...a)) } } : {}),
  });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    if (opts.roadDown && url.startsWith(ROAD)) throw new TypeError('Load failed');
    sent.push({ url, headers: init.headers as Record<string, string>, body: init.body });
    const cmd = decodeURIComponent(url.slice(url.startsWith(ROAD) ? ROAD.length : IPC.length));
    if (cmd === 'fail') return new Response('"No."', { status: 400, headers: { 'X-Ipc-Kind': 'json' } });
    if (cmd === 'plugin:fs|read')
      return new Response(new Uint8Array([7, 8, 9]), { headers: { 'X-Ipc-Kind': 'bytes' } });
    return new Response(JSON.stringify(cmd), { headers: { 'X-Ipc-Kind': 'json' } });
  });
  setTransport(null);
  return { messages, sent, postMessage };
}

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

describe('the host transport', () => {
  it('picks the road of every request from one table', () => {
    const cases: [InvokeRequest, RequestShape, Road[]][] = [
      [{ cmd: 'plugin:fs|stat', args: {} }, 'json', ['message', 'scheme']],
      [{ cmd: 'live_stop', args: { session: 1 } }, 'json', ['message', 'scheme']],
      [{ cmd: 'plugin:fs|read', args: {}, bytes: true }, 'bytesReply', ['extension', 'loopback', 'scheme']],
      [{ cmd: 'plugin:fs|read_file', args: {} }, 'bytesReply', ['extension', 'loopback', 'scheme']],
      [{ cmd: 'live_piece_read', args: {} }, 'bytesReply', ['extension', 'loopback', 'scheme']],
      [{ cmd: 'live_write', body: new Uint8Array(1) }, 'rawBody', ['extension', 'loopback', 'scheme']],
    ];
    for (const [req, shape, roads] of cases) {
      expect(requestShape(req), req.cmd).toBe(shape);
      expect(ROADS[shape]).toEqual(roads);
    }
  });

  it('takes JSON on the message road, bytes either way on the loopback road with the page token', async () => {
    const { messages, sent } = install({ road: { base: ROAD, token: 'tok' } });
    expect(await invoke('plugin:fs|stat', { path: '/a' })).toEqual({ via: 'message', cmd: 'plugin:fs|stat' });
    expect([...(await invokeBytes('plugin:fs|read', { rid: 3, len: 3 }))]).toEqual([7, 8, 9]);
    await expect(invokeBytes('fail')).rejects.toThrow(HostError);
    const body = new Uint8Array(4 << 20);
    expect(await invokeRaw('plugin:fs|write', body, { 'x-fs-rid': '3' })).toBe('plugin:fs|write');
    expect(await invoke('plugin:fs|read_file', { path: '/a' })).toBe('plugin:fs|read_file');

    expect(sent.map((s) => s.url)).toEqual([
      ROAD + 'plugin%3Afs%7Cread',
      ROAD + 'fail',
      ROAD + 'plugin%3Afs%7Cwrite',
      ROAD + 'plugin%3Afs%7Cread_file',
    ]);
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/json', 'X-Ipc-Token': 'tok' });
    expect(JSON.parse(sent[0].body as string)).toEqual({ rid: 3, len: 3 });
    expect(sent[2].headers).toEqual({ 'Content-Type': 'application/octet-stream', 'x-fs-rid': '3', 'X-Ipc-Token': 'tok' });
    expect(sent[2].body).toBe(body);
    // The message road carries JSON only, and the road is asked for once per page.
    expect(messages.map((m) => m.cmd)).toEqual(['plugin:fs|stat', '__webhost_road']);
  });

  it('falls back to the app scheme when the host offers no loopback road', async () => {
    const { sent } = install({ road: null });
    expect([...(await invokeBytes('plugin:fs|read', { rid: 3, len: 3 }))]).toEqual([7, 8, 9]);
    expect(await invokeRaw('plugin:fs|write', new Uint8Array(2), { 'x-fs-rid': '3' })).toBe('plugin:fs|write');
    expect(sent.map((s) => s.url)).toEqual([IPC + 'plugin%3Afs%7Cread', IPC + 'plugin%3Afs%7Cwrite']);
    expect(sent.every((s) => s.headers['X-Ipc-Token'] === undefined)).toBe(true);
  });

  it('falls back for good when nothing answers on the loopback road', async () => {
    const { sent } = install({ road: { base: ROAD, token: 'tok' }, roadDown: true });
    expect(await invokeBytes('a')).toBe('a');
    expect(await invokeBytes('b')).toBe('b');
    expect(sent.map((s) => s.url)).toEqual([IPC + 'a', IPC + 'b']);
    expect(sent.every((s) => s.headers['X-Ipc-Token'] === undefined)).toBe(true);
  });

  it('hands raw bodies to the host module with the page token, and leaves it once it is down', async () => {
    const calls: { cmd: string; headers: Record<string, string>; body: unknown }[] = [];
    let down = false;
    const { sent } = install({
      road: { base: ROAD, token: 'tok' },
      extension: (cmd, headers, body) => {
        calls.push({ cmd, headers, body });
        if (down) return { kind: 3, value: '' };
        if (cmd === 'bad') return { kind: 1, value: '"No."' };
        if (cmd === 'bytes') return { kind: 2, value: new Uint8Array([1, 2]).buffer };
        return { kind: 0, value: JSON.stringify({ n: (body as Uint8Array).byteLength }) };
      },
    });
    const body = new Uint8Array(64 << 10);
    expect(await invokeRaw('plugin:fs|write', body, { 'x-fs-rid': '3' })).toEqual({ n: 64 << 10 });
    expect(calls[0]).toEqual({
      cmd: 'plugin:fs|write',
      headers: { 'Content-Type': 'application/octet-stream', 'x-fs-rid': '3', 'X-Ipc-Token': 'tok' },
      body,
    });
    expect([...((await invokeRaw('bytes', new ArrayBuffer(1))) as Uint8Array)]).toEqual([1, 2]);
    await expect(invokeRaw('bad', body)).rejects.toThrow(new HostError('No.'));
    expect(sent).toEqual([]);

    down = true;
    expect(await invokeRaw('a', body)).toBe('a');
    expect(await invokeRaw('b', body)).toBe('b');
    expect(calls).toHaveLength(4);
    expect(sent.map((s) => s.url)).toEqual([ROAD + 'a', ROAD + 'b']);
  });

  it('takes byte replies from the host module with JSON arguments as the body, and leaves it once it is down', async () => {
    const calls: { cmd: string; headers: Record<string, string>; body: unknown }[] = [];
    let down = false;
    const { sent } = install({
      road: { base: ROAD, token: 'tok' },
      extension: (cmd, headers, body) => {
        calls.push({ cmd, headers, body });
        if (down) return { kind: 3, value: '' };
        if (cmd === 'fail') return { kind: 1, value: '"Gone."' };
        return { kind: 2, value: new Uint8Array([4, 5, 6]).buffer };
      },
    });
    const file = new FileHandle(7);
    expect([...(await file.read(3))]).toEqual([4, 5, 6]);
    expect(calls[0].cmd).toBe('plugin:fs|read');
    expect(calls[0].headers).toEqual({ 'Content-Type': 'application/json', 'X-Ipc-Token': 'tok' });
    expect(JSON.parse(new TextDecoder().decode(calls[0].body as Uint8Array))).toEqual({ rid: 7, len: 3 });
    expect([...(await invokeBytes('live_piece_read', { session: 2 }))]).toEqual([4, 5, 6]);
    await expect(invokeBytes('fail')).rejects.toThrow(new HostError('Gone.'));
    expect(sent).toEqual([]);

    down = true;
    expect([...(await invokeBytes('plugin:fs|read', { rid: 7, len: 3 }))]).toEqual([7, 8, 9]);
    expect(await invokeBytes('b')).toBe('b');
    expect(calls).toHaveLength(4);
    expect(sent.map((s) => s.url)).toEqual([ROAD + 'plugin%3Afs%7Cread', ROAD + 'b']);
  });

  it("answers a view of the caller's buffer when the module wrote the bytes there, and new bytes when it didn't", async () => {
    install({
      road: { base: ROAD, token: 'tok' },
      extension: (_cmd, _headers, body, into) => {
        const { len } = JSON.parse(new TextDecoder().decode(body as Uint8Array)) as { len: number };
        if (into && into.length >= len) {
          into.set([1, 2, 3].slice(0, len));
          return { kind: 4, value: Math.min(len, 3) };
        }
        return { kind: 2, value: new Uint8Array([9, 9, 9, 9].slice(0, len)).buffer };
      },
    });
    const into = new Uint8Array(8);
    const file = new FileHandle(7);
    const got = await file.read(3, into);
    expect(got.buffer).toBe(into.buffer);
    expect([...got]).toEqual([1, 2, 3]);
    const bigger = await file.read(16, into);
    expect(bigger.buffer).not.toBe(into.buffer);
    expect([...(await file.read(4))]).toEqual([9, 9, 9, 9]);
  });

  it('leaves the host module alone when the host gives the page no token', async () => {
    const calls: string[] = [];
    const { sent } = install({ road: null, extension: (cmd) => (calls.push(cmd), { kind: 0, value: '1' }) });
    expect(await invokeRaw('a', new Uint8Array(1))).toBe('a');
    expect(calls).toEqual([]);
    expect(sent.map((s) => s.url)).toEqual([IPC + 'a']);
  });

  it('writes open files straight to the host while the page can, a blob as it is otherwise', async () => {
    let down = false;
    const { sent } = install({
      road: { base: ROAD, token: 'tok' },
      extension: (cmd, headers, body) =>
        down ? { kind: 3, value: '' } : { kind: 0, value: JSON.stringify([headers['x-fs-rid'], (body as Uint8Array).length]) },
    });
    const file = new FileHandle(5);
    expect(await file.write(new Uint8Array(8))).toEqual(['5', 8]);
    expect(await file.write(new Blob([new Uint8Array(3)]))).toEqual(['5', 3]);
    expect(sent).toEqual([]);
    down = true;
    await file.write(new Uint8Array(8));
    const blob = new Blob([new Uint8Array(3)]);
    await file.write(blob);
    expect(sent.map((s) => s.url)).toEqual([ROAD + 'plugin%3Afs%7Cwrite', ROAD + 'plugin%3Afs%7Cwrite']);
    expect(sent[1].body).toBe(blob);
  });
});
