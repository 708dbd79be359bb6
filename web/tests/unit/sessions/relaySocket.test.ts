import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RelaySocket, type SocketLike } from '../../../src/sessions/relaySocket.svelte';
import { ConnectionLog, logBatches } from '../../../src/sessions/connectionLog';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  bufferedAmount = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  send(data: unknown) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  hear(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
  lose() {
    this.readyState = 3;
    this.onclose?.({ code: 1006, reason: '' } as CloseEvent);
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const lines: string[] = [];
  const messages: string[] = [];
  let opens = 0;
  const socket = new RelaySocket({
    url: () => 'ws://relay/x',
    open: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    log: (l) => lines.push(l),
    onOpen: () => opens++,
    onMessage: (m) => messages.push(m),
  });
  return { socket, sockets, lines, messages, last: () => sockets[sockets.length - 1], opens: () => opens };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('RelaySocket', () => {
  it('pings every 25 s and reconnects after 60 s of silence', () => {
    const t = setup();
    t.socket.start();
    t.last().open();
    expect(t.socket.state).toBe('open');
    vi.advanceTimersByTime(25_000);
    expect(t.last().sent).toEqual(['sync-ping']);
    vi.advanceTimersByTime(25_000);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(25_000); // 75 s without a word
    expect(t.lines).toContain('nothing heard for 60 s: connecting again');
    expect(t.socket.state).toBe('retrying');
    vi.advanceTimersByTime(1_000);
    expect(t.sockets).toHaveLength(2);
  });

  it('backs off from 1 s to at most 30 s, and back to 1 s after an open', () => {
    const t = setup();
    t.socket.start();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      t.last().lose();
      const before = t.sockets.length;
      let waited = 0;
      while (t.sockets.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    t.last().open();
    t.last().lose();
    expect(t.lines[t.lines.length - 1]).toBe('trying again in 1 s');
  });

  it('reconnects 5 s after an unanswered probe, and notes an answered one', () => {
    const t = setup();
    t.socket.start();
    t.last().open();
    t.socket.probe();
    t.last().hear('sync-pong');
    expect(t.lines.some((l) => l.startsWith('ping answered in'))).toBe(true);
    t.socket.probe();
    vi.advanceTimersByTime(5_000);
    expect(t.lines.some((l) => l.startsWith('no answer to a ping in 5 s'))).toBe(true);
    expect(t.socket.state).toBe('retrying');
    expect(t.messages).toEqual([]);
  });

  it('after finish, answers a device that is back within 10 s with the final frame, then stops', () => {
    const t = setup();
    t.socket.start();
    t.last().open();
    t.socket.finish('{"v":1,"t":"end"}');
    expect(t.last().sent).toEqual(['{"v":1,"t":"end"}']);
    t.last().lose();
    vi.advanceTimersByTime(1_000);
    t.last().open();
    expect(t.last().sent).toEqual(['{"v":1,"t":"end"}']);
    t.last().hear('{"v":1,"t":"hello"}');
    expect(t.last().sent).toHaveLength(2);
    expect(t.messages).toEqual([]);
    expect(t.opens()).toBe(1);
    vi.advanceTimersByTime(9_000);
    expect(t.socket.state).toBe('closed');
    expect(t.socket.send('x')).toBe(false);
  });

  it('ignores the events of a replaced socket', () => {
    const t = setup();
    t.socket.start();
    const first = t.last();
    first.open();
    first.lose();
    vi.advanceTimersByTime(1_000);
    first.hear('late');
    expect(t.messages).toEqual([]);
  });
});

describe('ConnectionLog', () => {
  it('keeps 2,000 lines: the 2,001st drops the first and since(0) starts at 1', () => {
    const log = new ConnectionLog({ now: () => 0 });
    for (let i = 0; i < 2_001; i++) log.note(`line ${i}`);
    expect(log.lines).toHaveLength(2_000);
    expect(log.count).toBe(2_001);
    const since = log.since(0);
    expect(since.from).toBe(1);
    expect(since.lines[0]).toMatch(/ line 1$/);
  });

  it('stamps lines and cuts them to 300 characters', () => {
    let now = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
    const log = new ConnectionLog({ now: () => now });
    now += 1_250;
    log.note('x'.repeat(500));
    expect(log.lines[0]).toHaveLength(300);
    expect(log.lines[0].startsWith('03:04:06.256Z +1.3s xxx')).toBe(true);
  });

  it('keeps its lines across a reload in the same tab', () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) } as unknown as Storage;
    const first = new ConnectionLog({ store: { storage, key: 'k' } });
    first.note('before');
    vi.advanceTimersByTime(1_000);
    const again = new ConnectionLog({ store: { storage, key: 'k' } });
    expect(again.lines.map((l) => l.replace(/^\S+ \S+ /, ''))).toEqual(['before', 'page: loaded again (the lines above are from before)']);
  });

  it('batches 300 pending lines by at most 60 lines and 8,000 characters', () => {
    const short = Array.from({ length: 300 }, (_, i) => `l${i}`);
    expect(logBatches(short).map((b) => b.length)).toEqual([60, 60, 60, 60, 60]);
    const long = Array.from({ length: 100 }, () => 'y'.repeat(296));
    const batches = logBatches(long);
    for (const b of batches) expect(b.reduce((n, l) => n + l.length + 4, 0)).toBeLessThanOrEqual(8_000);
    expect(batches.flat()).toEqual(long);
  });
});
