// Device session benchmark, as ratios to baselines measured in the same run:
//  - relay round trip: a host "state" out to a joined device and its "ask" back, through the
//    service stand-in's relay, to two round trips of a bare `ws` echo on this machine;
//  - splitPieces of 1 MB of '"' to JSON.stringify of the same text.
//
//   npm --prefix web run bench:sessions
import { performance } from 'node:perf_hooks';
import { startStandIn, WebSocket, WebSocketServer } from '../../tools/service-standin/standin.mjs';
import { splitPieces, scriptRev } from '../../web/src/sessions/protocol.ts';

const ROUNDS = 300;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const opened = (ws: WebSocket) => new Promise<void>((r) => (ws.onopen = () => r()));

function nextMessage(ws: WebSocket): Promise<string> {
  return new Promise((r) => (ws.onmessage = (e) => r(String(e.data))));
}

async function relayRoundTrips(): Promise<number[]> {
  const service = await startStandIn();
  const { token } = service.cloud.addAccount({ email: 'bench@example.com' });
  const res = await fetch(`${service.url}/v1/relay`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  const { room, url } = (await res.json()) as { room: string; url: string };
  const host = new WebSocket(`${url}&peer=benchhost`);
  const joined = new WebSocket(`${service.url.replace('http', 'ws')}/v1/relay/${room}?peer=benchpeer`);
  await Promise.all([opened(host), opened(joined)]);
  joined.onmessage = () => joined.send(JSON.stringify({ v: 1, t: 'ask', id: 'benchpeer', ask: { do: 'start' } }));
  const state = JSON.stringify({ v: 1, t: 'state', s: { position: 1, playing: true, mode: 'voice', wpm: 140, textScale: 1, mirror: false, font: 'standard', seq: 1, script: null, peers: [] } });
  const times: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    const back = nextMessage(host);
    host.send(state);
    await back;
    times.push(performance.now() - t0);
  }
  host.close();
  joined.close();
  await service.close();
  return times;
}

async function echoRoundTrips(): Promise<number[]> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((r) => server.on('listening', () => r()));
  server.on('connection', (ws) => ws.on('message', (m) => ws.send(String(m))));
  const port = (server.address() as { port: number }).port;
  const ws = new WebSocket(`ws://127.0.0.1:${port}`);
  await opened(ws);
  const times: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    for (let k = 0; k < 2; k++) {
      const back = nextMessage(ws);
      ws.send('{"v":1,"t":"who"}');
      await back;
    }
    times.push(performance.now() - t0);
  }
  ws.close();
  await new Promise<void>((r) => server.close(() => r()));
  return times;
}

function pieceTimes(): { split: number; stringify: number } {
  const text = '"'.repeat(1_000_000);
  const rev = scriptRev(text);
  const run = (fn: () => unknown) => {
    const t: number[] = [];
    for (let i = 0; i < 15; i++) {
      const t0 = performance.now();
      fn();
      t.push(performance.now() - t0);
    }
    return median(t);
  };
  return { split: run(() => splitPieces(rev, text)), stringify: run(() => JSON.stringify(text)) };
}

const echo = await echoRoundTrips();
const relay = await relayRoundTrips();
const pieces = pieceTimes();
console.log(`relay round trip: median ${median(relay).toFixed(3)} ms; two bare ws echoes ${median(echo).toFixed(3)} ms; ratio ${(median(relay) / median(echo)).toFixed(2)} (target ≤ 1.5)`);
console.log(`splitPieces of 1 MB of '"': ${pieces.split.toFixed(2)} ms; JSON.stringify ${pieces.stringify.toFixed(2)} ms; ratio ${(pieces.split / pieces.stringify).toFixed(2)} (target ≤ 3)`);
