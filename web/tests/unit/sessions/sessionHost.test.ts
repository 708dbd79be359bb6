// The session host against a scripted socket, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionHost, type SessionHostOptions } from '../../../src/sessions/sessionHost.svelte';
import { record as published } from './record';

const empty = { id: 'Scripts/a.txt', title: 'a', format: 'txt' as const, text: '' };
const record = (over: Parameters<typeof published>[0] = {}) => published({ script: empty, ...over });
import type { SocketLike } from '../../../src/sessions/relaySocket.svelte';
import type { AskCommand } from '../../../src/sessions/protocol';
import { currentParagraph, noticeLine, ownTakeFileName } from '../../../src/sessions/join/joinView';

class Socket implements SocketLike {
  binaryType = '';
  readyState = 0;
  bufferedAmount = 0;
  sent: string[] = [];
  onopen: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  send(d: string) {
    this.sent.push(d);
  }
  close() {
    this.readyState = 3;
  }
  frames() {
    return this.sent.filter((s) => s.startsWith('{')).map((s) => JSON.parse(s));
  }
  hear(o: object) {
    this.onmessage?.({ data: JSON.stringify({ v: 1, ...o }) } as MessageEvent);
  }
}


let socket: Socket;
let host: SessionHost;
let asks: AskCommand[];
let heard: number[];
let closedNotices: number;

async function started(rec: ReturnType<typeof published> | null = record(), more: Partial<SessionHostOptions> = {}) {
  host = new SessionHost({
    ...more,
    openRoom: async () => ({ room: 'abcdefghijklmnopqr', url: 'ws://relay/v1/relay/abcdefghijklmnopqr?key=k' }),
    joinBase: () => 'https://q.example',
    openSocket: more.openSocket ?? (() => (socket = new Socket())),
    onPrompterClosed: () => closedNotices++,
  });
  if (rec) host.publish(rec);
  await host.start();
  socket.readyState = 1;
  socket.onopen?.(new Event('open'));
}

const types = () => socket.frames().map((f) => f.t);
const hello = { t: 'hello', id: 'peer1', role: 'remote', kind: 'phone' };

beforeEach(() => {
  vi.useFakeTimers();
  asks = [];
  heard = [];
  closedNotices = 0;
});
afterEach(() => {
  host.dispose();
  vi.useRealTimers();
});

describe('SessionHost', () => {
  it('opens with "who" and a state, and gives the join address', async () => {
    await started();
    expect(types()).toEqual(['who', 'state']);
    expect(host.joinUrl).toBe('https://q.example/j/abcdefghijklmnopqr');
    expect(socket.frames()[1].s).toMatchObject({ prompter: false, cameras: false, relays: false, recordingCamera: null });
  });

  it('sends no state before the prompter has published', async () => {
    await started(null);
    expect(types()).toEqual(['who']);
  });

  it('a repeated hello changes no peers but still brings a state at once', async () => {
    await started();
    socket.hear(hello);
    const peers = host.peers;
    socket.hear(hello);
    expect(host.peers).toBe(peers);
    expect(types()).toEqual(['who', 'state', 'state', 'state']);
  });

  it('throttles change-driven states to one per 80 ms', async () => {
    await started();
    socket.sent = [];
    for (let i = 1; i <= 5; i++) host.publish(record({ position: i }));
    expect(types()).toEqual([]);
    vi.advanceTimersByTime(80);
    expect(socket.frames().map((f) => f.s.position)).toEqual([5]);
  });

  it('answers a "need" of the current revision with every piece, an empty text as one empty piece, and ignores older ones', async () => {
    await started();
    const rev = socket.frames()[1].s.script.rev;
    socket.sent = [];
    socket.hear({ t: 'need', id: 'peer1', rev: 'old-1' });
    expect(types()).toEqual([]);
    socket.hear({ t: 'need', id: 'peer1', rev });
    expect(socket.frames()).toEqual([{ v: 1, t: 'piece', rev, i: 0, n: 1, text: '' }]);
  });

  it('passes "ask" only to an attached prompter and "at" only while it follows the voice and plays', async () => {
    await started();
    socket.hear({ t: 'ask', id: 'peer1', ask: { do: 'start' } });
    host.attach({ ask: (a) => asks.push(a), heard: (w) => heard.push(w) });
    socket.hear({ t: 'ask', id: 'peer1', ask: { do: 'line', by: 1 } });
    socket.hear({ t: 'at', id: 'peer1', word: 3 });
    host.publish(record({ mode: 'timed', playing: true }));
    socket.hear({ t: 'at', id: 'peer1', word: 4 });
    host.publish(record({ mode: 'voice', playing: true }));
    socket.hear({ t: 'at', id: 'peer1', word: 5 });
    expect(asks).toEqual([{ do: 'line', by: 1 }]);
    expect(heard).toEqual([5]);
  });

  it('a prompter reopened within 1.5 s stays open and brings no notice; one closed longer does', async () => {
    await started();
    socket.hear(hello);
    const detach = host.attach({ ask: () => {}, heard: () => {} });
    detach();
    vi.advanceTimersByTime(1_000);
    const again = host.attach({ ask: () => {}, heard: () => {} });
    vi.advanceTimersByTime(2_000);
    expect(host.prompterOpen).toBe(true);
    expect(closedNotices).toBe(0);
    again();
    vi.advanceTimersByTime(1_500);
    expect(host.prompterOpen).toBe(false);
    expect(closedNotices).toBe(1);
  });

  it('drops a device silent for more than 50 s at the 20 s sweep', async () => {
    await started();
    socket.hear(hello);
    vi.advanceTimersByTime(40_000);
    expect(host.peers).toHaveLength(1);
    vi.advanceTimersByTime(20_000);
    expect(host.peers).toHaveLength(0);
    expect(host.details()).toContain('left (or quiet too long): remote, phone (peer1)');
  });

  it('shows the room failure and starts nothing when the session ended while the room was opening', async () => {
    host = new SessionHost({ openRoom: async () => Promise.reject(new Error('Sign in first.')), joinBase: () => 'https://q.example' });
    await host.start();
    expect([host.status, host.error]).toEqual(['off', 'Sign in first.']);
    let open!: (v: { room: string; url: string }) => void;
    host = new SessionHost({ openRoom: () => new Promise((r) => (open = r)), joinBase: () => 'https://q.example' });
    const starting = host.start();
    host.end();
    open({ room: 'abcdefghijklmnopqr', url: 'ws://relay/x' });
    await starting;
    expect([host.status, host.room]).toEqual(['off', null]);
  });
});

describe('takes of a joined camera', () => {
  const sink = { open: async () => ({ write: async () => {}, finish: async () => 'x', abort: async () => {} }) };
  const camera = { t: 'hello', id: 'cam1', role: 'camera', kind: 'phone', takes: true };
  const withTakes = () => started(record(), { webrtc: true, takeSink: sink });
  const lastTake = () => socket.frames().filter((f) => f.t === 'state').at(-1).s.take;

  it.each<[string, () => Promise<void>, object]>([
    ['a host without WebRTC', () => started(record(), { webrtc: false, takeSink: sink }), camera],
    ['a camera that can’t record itself', withTakes, { ...camera, takes: false }],
    ['a remote', withTakes, { ...camera, role: 'remote' }],
    ['a device still choosing', withTakes, { ...camera, choosing: true }],
  ])('asks no take of %s', async (_, start, hello) => {
    await start();
    socket.hear(hello);
    expect(host.startTake('cam1', 'video/webm')).toBeNull();
  });

  it('publishes the take until it stops, and stops it when its recording is dropped or the camera leaves', async () => {
    await withTakes();
    socket.hear(camera);
    const take = host.startTake('cam1', 'video/webm')!;
    vi.advanceTimersByTime(80);
    expect(lastTake()).toEqual({ id: take, camera: 'cam1', type: 'video/webm' });
    expect(host.takeCamera).toBe('cam1');
    host.stopTake();
    vi.advanceTimersByTime(80);
    expect(lastTake()).toBeNull();

    const second = host.startTake('cam1', 'video/webm')!;
    host.takeDropped(second);
    vi.advanceTimersByTime(80);
    expect(lastTake()).toBeNull();

    host.startTake('cam1', 'video/webm');
    host.takeSaved(take, 'Media/A.webm');
    expect(host.transfers.map((t) => [t.take, t.state])).toEqual([[take, 'waiting']]);
    socket.hear({ ...camera, role: 'remote' });
    vi.advanceTimersByTime(80);
    expect(lastTake()).toBeNull();
    expect(host.transfers.map((t) => [t.state, t.why])).toEqual([['failed', 'The camera left before its recording arrived.']]);
    expect(host.log.lines.filter((l) => l.includes(' take: ')).map((l) => l.replace(/^.*s take: /, ''))).toEqual([
      'camera cam1 records itself too (video/webm)',
      'the camera stops recording itself',
      'camera cam1 records itself too (video/webm)',
      'the camera stops recording itself',
      'camera cam1 records itself too (video/webm)',
      "camera cam1's recording didn't come (The camera left before its recording arrived.; 0 of 0 MB)",
      'the camera stops recording itself',
    ]);
  });
});

describe('join page texts', () => {
  const base = { otherVersion: false, connection: 'open' as const, state: null, hostQuiet: false, role: 'remote' as const, choosing: false };
  const state = { prompter: true } as never;
  it.each([
    ['another version first', { ...base, otherVersion: true, hostQuiet: true }, /different versions of Quorvel/],
    ['a quiet host', { ...base, state, hostQuiet: true }, /isn't answering/],
    ['a closed prompter', { ...base, state: { prompter: false } as never }, /The prompter is closed/],
    ['a camera ignores a closed prompter', { ...base, role: 'camera' as const, state: { prompter: false } as never }, /^$/],
    ['no state yet', base, /^Waiting for the device that started the session…$/],
    ['a lost socket', { ...base, connection: 'retrying' as const }, /^Connection lost\. Trying again…$/],
  ])('%s', (_n, input, text) => expect(noticeLine(input)).toMatch(text));

  it('the current paragraph skips paragraphs without words', () => {
    expect([-1, 0, 5, 9].map((p) => currentParagraph([-1, 0, -1, 5], p))).toEqual([1, 1, 3, 3]);
  });
});

describe('cameras through the cloud', () => {
  const camera = { t: 'hello', id: 'cam1', role: 'camera', kind: 'phone' };
  const feed = { t: 'feed', id: 'cam1', n: 1, type: 'video/webm' };

  async function relaying() {
    const players: { closed: boolean; close(): void }[] = [];
    let url = '';
    await started(record(), {
      relays: true,
      openSocket: (u) => {
        url = u;
        return (socket = new Socket());
      },
      makePlayer: () => {
        const p = { onPlaying: null, stream: null, closed: false, begin: () => true, append() {}, close() { p.closed = true; } };
        players.push(p);
        return p;
      },
    });
    return { players, url: () => url };
  }

  it('asks for binary frames, says so in its state, and lists a feeding camera as relayed', async () => {
    const { url } = await relaying();
    expect(new URL(url()).searchParams.get('bytes')).toBe('1');
    socket.hear(camera);
    socket.hear(feed);
    await vi.advanceTimersByTimeAsync(100);
    expect(host.cameras).toEqual([{ id: 'cam1', stream: null, state: 'connecting', relayed: true }]);
    expect(socket.frames().at(-1).s).toMatchObject({ relays: true });
  });

  it.each([
    ['a remote', { ...camera, role: 'remote' }],
    ['a camera still choosing', { ...camera, choosing: true }],
  ])('takes no feed from %s', async (_name, hello) => {
    const { players } = await relaying();
    socket.hear(hello);
    socket.hear(feed);
    expect(players).toHaveLength(0);
    expect(host.cameras).toEqual([]);
  });

  it('lets go of the feed when the camera becomes a remote', async () => {
    const { players } = await relaying();
    socket.hear(camera);
    socket.hear(feed);
    socket.hear({ ...camera, role: 'remote' });
    expect(players[0].closed).toBe(true);
    expect(host.cameras).toEqual([]);
  });
});

describe('the camera’s own recording saved here', () => {
  it.each([
    ['video/mp4;codecs=avc1', '2026-03-04T05:06:59Z', 'Quorvel camera 2026-03-04 05-06.mp4'],
    ['video/webm;codecs=vp8,opus', '2026-12-31T23:59:00Z', 'Quorvel camera 2026-12-31 23-59.webm'],
    ['', '2026-01-01T00:00:00Z', 'Quorvel camera 2026-01-01 00-00.webm'],
  ])('a %s file at %s is named "%s" (UTC)', (type, at, name) => {
    expect(ownTakeFileName(type, new Date(at))).toBe(name);
  });
});
