// The stand-in's relay: who hears what, and what a joined device is refused.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, WebSocket, type StandIn } from '../../../../tools/service-standin/standin.mjs';

let service: StandIn;
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => service.reset());

interface Client {
  ws: WebSocket;
  got: string[];
  next(): Promise<string>;
  closed: Promise<void>;
}

function connect(url: string): Promise<Client> {
  const ws = new WebSocket(url);
  const got: string[] = [];
  const waiting: ((s: string) => void)[] = [];
  ws.onmessage = (e) => {
    const text = typeof e.data === 'string' ? e.data : 'bytes';
    const w = waiting.shift();
    if (w) w(text);
    else got.push(text);
  };
  const closed = new Promise<void>((done) => ws.addEventListener('close', () => done()));
  return new Promise((done, fail) => {
    ws.onopen = () =>
      done({ ws, got, closed, next: () => (got.length ? Promise.resolve(got.shift()!) : new Promise((r) => waiting.push(r))) });
    ws.onerror = () => fail(new Error('refused'));
  });
}

async function room() {
  const { token } = service.cloud.addAccount({ email: 'host@example.com' });
  const res = await fetch(`${service.url}/v1/relay`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  return (await res.json()) as { room: string; url: string };
}

const joinUrl = (r: string, peer: string) => `${service.url.replace('http', 'ws')}/v1/relay/${r}?peer=${peer}`;
const f = (o: object) => JSON.stringify({ v: 1, ...o });

/** Sends a frame, then a marker the host surely hears, and gives what arrived between. */
async function heardByHost(host: Client, from: Client, id: string, text: string): Promise<string[]> {
  from.ws.send(text);
  from.ws.send(f({ t: 'need', id, rev: 'marker' }));
  const out: string[] = [];
  for (;;) {
    const m = await host.next();
    if (m.includes('"marker"')) return out;
    out.push(m);
  }
}

describe('the relay', () => {
  it('opens rooms only for a signed-in account, with at least 96 random bits, and answers ICE without public servers', async () => {
    expect((await fetch(`${service.url}/v1/relay`, { method: 'POST' })).status).toBe(401);
    const r = await room();
    expect(r.room.length).toBeGreaterThanOrEqual(16);
    expect(r.url).toContain('key=');
    const ice = await fetch(`${service.url}/v1/relay/${r.room}/ice`, { method: 'POST' });
    expect(await ice.json()).toEqual({ iceServers: [], ttl: 600 });
    expect((await fetch(`${service.url}/v1/relay/nosuchroomatallhere/ice`, { method: 'POST' })).status).toBe(404);
    expect((await fetch(`${service.url}/health`)).status).toBe(200);
  });

  it('passes host frames to every joined device and joined frames to the host only, and answers sync-ping', async () => {
    const r = await room();
    const host = await connect(`${r.url}&peer=H`);
    const a = await connect(joinUrl(r.room, 'alice'));
    const b = await connect(joinUrl(r.room, 'bob'));
    host.ws.send(f({ t: 'who' }));
    expect(await a.next()).toBe(f({ t: 'who' }));
    expect(await b.next()).toBe(f({ t: 'who' }));
    a.ws.send('sync-ping');
    expect(await a.next()).toBe('sync-pong');
    expect(await heardByHost(host, a, 'alice', f({ t: 'hello', id: 'alice', role: 'remote', kind: 'phone' }))).toHaveLength(1);
    host.ws.send(f({ t: 'end' }));
    expect(await b.next()).toBe(f({ t: 'end' })); // b never heard alice's frames
  });

  it.each([
    ['another device’s id', f({ t: 'ask', id: 'bob', ask: { do: 'start' } })],
    ['"from" host', f({ t: 'rtc', from: 'host', to: 'bob', n: 0, ice: null })],
    ['rtc to another joined device', f({ t: 'rtc', from: 'alice', to: 'bob', n: 0, ice: null })],
    ['a host frame type', f({ t: 'state', s: {} })],
    ['no id at all', f({ t: 'ask', ask: { do: 'start' } })],
    ['no JSON', 'hello'],
  ])('refuses a joined frame with %s', async (_n, text) => {
    const r = await room();
    const host = await connect(`${r.url}&peer=H&bytes=1`);
    const alice = await connect(joinUrl(r.room, 'alice'));
    const bob = await connect(joinUrl(r.room, 'bob'));
    expect(await heardByHost(host, alice, 'alice', text)).toEqual([]);
    bob.ws.send('sync-ping');
    expect(await bob.next()).toBe('sync-pong'); // nothing of alice's reached bob
    expect(service.relay.refused).toContain('frame');
  });

  it('passes feed bytes only under the sender’s own id, to a host that asked for bytes', async () => {
    const r = await room();
    const host = await connect(`${r.url}&peer=H&bytes=1`);
    const alice = await connect(joinUrl(r.room, 'alice'));
    const feed = (id: string) => {
      const idBytes = new TextEncoder().encode(id);
      return new Uint8Array([70, 1, idBytes.length, ...idBytes, 0, 0, 0, 1, 0, 0, 0, 0, 9, 9]);
    };
    alice.ws.send(feed('bob'));
    alice.ws.send(feed('alice'));
    expect(await host.next()).toBe('bytes');
    expect(service.relay.refused).toEqual(['bytes']);
  });

  it('refuses a second socket for a connected peer id, and lets it back once the first is gone', async () => {
    const r = await room();
    const first = await connect(joinUrl(r.room, 'alice'));
    await expect(connect(joinUrl(r.room, 'alice'))).rejects.toThrow('refused');
    await expect(connect(joinUrl(r.room, 'host'))).rejects.toThrow('refused');
    expect(service.relay.refused).toEqual(['peer taken', 'peer taken']);
    service.relay.fault(r.room, { dropSocket: 'alice' });
    await first.closed;
    await expect(connect(joinUrl(r.room, 'alice'))).resolves.toBeTruthy();
  });

  it('drops the next frame of a type when told to', async () => {
    const r = await room();
    const host = await connect(`${r.url}&peer=H`);
    const a = await connect(joinUrl(r.room, 'alice'));
    service.relay.fault(r.room, { dropNext: 'piece' });
    host.ws.send(f({ t: 'piece', rev: 'r', i: 0, n: 1, text: 'a' }));
    host.ws.send(f({ t: 'who' }));
    expect(await a.next()).toBe(f({ t: 'who' }));
  });
});
