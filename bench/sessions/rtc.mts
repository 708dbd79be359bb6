// Device-session links in Debian's Chromium, on a network holding only loopback (the bench runs
// itself inside `unshare -n`), as ratios to baselines measured in the same run:
//  - WebRTC connect: the app's `CameraSender` in a camera page to its `CameraReceiver` in a host
//    page, signalled through the stand-in's relay, to the same two connections (a video and an
//    audio transceiver and the "takes" channel) signalled inside one page. Target ≤ 2.
//  - take transfer: the app's `TakeSender` to its `TakeReceiver` over that link's real "takes"
//    data channel, to a bare loop sending the same bytes in the same pieces, with the same
//    buffer limits, over a second data channel of the same connection. Target ≥ 0.7.
//
//   npm --prefix web run bench:sessions:rtc [-- --rounds N --mib M]
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { availableParallelism, loadavg } from 'node:os';
import { webModules } from '../support/desktopPage.mts';
import { chromiumRtcArgs, inLoopbackNetwork, numberArg } from '../support/netns.mts';

inLoopbackNetwork();

const ROUNDS = numberArg('--rounds', 15);
const MIB = numberArg('--mib', 32);
const webDir = resolve(import.meta.dirname, '../../web');
const requireWeb = createRequire(join(webDir, 'package.json'));
const { chromium } = requireWeb('playwright-core') as typeof import('playwright-core');
const { startStandIn } = await import('../../tools/service-standin/standin.mjs');

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// The app's modules compiled by its own Vite configuration, served to the pages.
const { server: vite } = await webModules();
const http = createServer((req, res) => {
  if (req.url === '/bench.html') {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>bench</title>');
    return;
  }
  vite.middlewares(req, res);
});
await new Promise<void>((r) => http.listen(0, '127.0.0.1', () => r()));
const origin = `http://127.0.0.1:${(http.address() as { port: number }).port}`;

const service = await startStandIn();
const { token } = service.cloud.addAccount({ email: 'bench@example.com' });
const opened = await fetch(`${service.url}/v1/relay`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
const { room, url } = (await opened.json()) as { room: string; url: string };

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: chromiumRtcArgs,
});

async function page() {
  const context = await browser.newContext();
  // tsx names the functions it compiles with a helper that pages don't have.
  await context.addInitScript({ content: 'globalThis.__name = (f) => f;' });
  const p = await context.newPage();
  await p.goto(`${origin}/bench.html`);
  return p;
}
const host = await page();
const camera = await page();

// Both ends keep their side on `window.b`: a relay socket, the app's link end and the channel.
await host.evaluate(async (socketUrl) => {
  const { CameraReceiver } = await import('/src/sessions/rtcLink.svelte.ts');
  const { IceServerCache } = await import('/src/sessions/iceServers.ts');
  const { parseFrame } = await import('/src/sessions/protocol.ts');
  const ws = new WebSocket(socketUrl);
  await new Promise((r) => (ws.onopen = r));
  const b: any = { ws, channels: [] as RTCDataChannel[], connected: null as null | (() => void) };
  b.receiver = new CameraReceiver({
    send: (f: unknown) => ws.send(JSON.stringify(f)),
    ice: new IceServerCache(null, Date.now, () => []),
    makePeer: (servers: RTCIceServer[]) => {
      const pc = new RTCPeerConnection({ iceServers: servers });
      b.pc = pc;
      pc.addEventListener('datachannel', (e) => b.channels.push(e.channel));
      return pc;
    },
    onChannel: (_id: string, c: RTCDataChannel) => (b.takes = c),
    onChange: () => {
      if (b.receiver.cameras.some((c: { state: string }) => c.state === 'connected')) b.connected?.();
    },
  });
  ws.onmessage = (e) => {
    const f = parseFrame(e.data);
    if (f && typeof f === 'object' && f.t === 'rtc') b.receiver.receive(f);
  };
  (window as any).b = b;
}, `${url}&peer=benchhost`);

await camera.evaluate(async (socketUrl) => {
  const { CameraSender } = await import('/src/sessions/rtcLink.svelte.ts');
  const { IceServerCache } = await import('/src/sessions/iceServers.ts');
  const { parseFrame } = await import('/src/sessions/protocol.ts');
  const ws = new WebSocket(socketUrl);
  await new Promise((r) => (ws.onopen = r));
  const media = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
  const b: any = { ws, media };
  b.sender = new CameraSender({
    id: 'benchcam',
    send: (f: unknown) => ws.send(JSON.stringify(f)),
    ice: new IceServerCache(null, Date.now, () => []),
    makePeer: (servers: RTCIceServer[]) => (b.pc = new RTCPeerConnection({ iceServers: servers })),
    onChannel: (c: RTCDataChannel) => (b.takes = c),
  });
  b.sender.setTracks(media.getVideoTracks()[0], media.getAudioTracks()[0]);
  ws.onmessage = (e) => {
    const f = parseFrame(e.data);
    if (f && typeof f === 'object' && f.t === 'rtc') b.sender.receive(f);
  };
  (window as any).b = b;
}, `${service.url.replace('http', 'ws')}/v1/relay/${room}?peer=benchcam`);

/** One connect through the relay: from `connect` until both ends say "connected", each end
 *  stamping its own moment (wall clock, shared by the pages of one machine). */
async function relayConnect(): Promise<number> {
  const hostAt = host.evaluate(
    () =>
      new Promise<number>((r) => {
        (window as any).b.connected = () => {
          (window as any).b.connected = null;
          r(performance.timeOrigin + performance.now());
        };
      }),
  );
  const [t0, cameraAt] = await camera.evaluate(() => {
    const b = (window as any).b;
    const at = new Promise<number>((r) => {
      const check = () => (b.sender.state === 'connected' ? r(performance.timeOrigin + performance.now()) : setTimeout(check, 1));
      setTimeout(check, 1);
    });
    const t = performance.timeOrigin + performance.now();
    b.sender.connect();
    return at.then((c) => [t, c]);
  });
  return Math.max(cameraAt, await hostAt) - t0;
}

/** The same two connections signalled inside one page. */
function inPageConnect(): Promise<number> {
  return camera.evaluate(async () => {
    const { media } = (window as any).b;
    const t0 = performance.now();
    const a = new RTCPeerConnection({ iceServers: [] });
    const z = new RTCPeerConnection({ iceServers: [] });
    const stream = new MediaStream();
    a.addTransceiver(media.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
    a.addTransceiver(media.getAudioTracks()[0], { direction: 'sendonly', streams: [stream] });
    a.createDataChannel('takes', { ordered: true });
    a.onicecandidate = (e) => void z.addIceCandidate(e.candidate ?? undefined).catch(() => {});
    z.onicecandidate = (e) => void a.addIceCandidate(e.candidate ?? undefined).catch(() => {});
    const connected = (pc: RTCPeerConnection) =>
      new Promise<void>((r) => {
        if (pc.connectionState === 'connected') return r();
        pc.addEventListener('connectionstatechange', () => pc.connectionState === 'connected' && r());
      });
    const both = Promise.all([connected(a), connected(z)]);
    await a.setLocalDescription(await a.createOffer());
    await z.setRemoteDescription(a.localDescription!);
    await z.setLocalDescription(await z.createAnswer());
    await a.setRemoteDescription(z.localDescription!);
    await both;
    const ms = performance.now() - t0;
    a.close();
    z.close();
    return ms;
  });
}

const relayTimes: number[] = [];
const pageTimes: number[] = [];
for (let i = 0; i < ROUNDS; i++) {
  pageTimes.push(await inPageConnect());
  relayTimes.push(await relayConnect());
}

// Take transfer over the last link's real "takes" channel, against a bare loop on a second one.
const SIZE = MIB * 1_048_576;
await camera.evaluate(async (size) => {
  const b = (window as any).b;
  b.bytes = new Uint8Array(size).map((_, i) => i & 255);
  b.bare = b.pc.createDataChannel('bare', { ordered: true });
  b.bare.bufferedAmountLowThreshold = 262_144;
  await new Promise((r) => (b.bare.onopen = r));
}, SIZE);
await host.evaluate(async () => {
  const b = (window as any).b;
  while (!b.channels.some((c: RTCDataChannel) => c.label === 'bare')) await new Promise((r) => setTimeout(r, 5));
  b.bare = b.channels.find((c: RTCDataChannel) => c.label === 'bare');
  b.bare.binaryType = 'arraybuffer';
});

async function bareSend(): Promise<number> {
  const received = host.evaluate(
    (size) =>
      new Promise<void>((r) => {
        const b = (window as any).b;
        let got = 0;
        b.bare.onmessage = (e: MessageEvent) => {
          got += (e.data as ArrayBuffer).byteLength;
          if (got >= size) r();
        };
      }),
    SIZE,
  );
  const t0 = Date.now();
  await camera.evaluate(async () => {
    const { bare, bytes } = (window as any).b;
    const { takePiece } = await import('/src/sessions/takes.svelte.ts');
    for (let at = 0; at < bytes.length; at += takePiece) {
      if (bare.bufferedAmount > 1_048_576)
        await new Promise<void>((r) => {
          const t = setTimeout(r, 250);
          bare.onbufferedamountlow = () => (clearTimeout(t), r());
        });
      bare.send(bytes.subarray(at, at + takePiece));
    }
  });
  await received;
  return Date.now() - t0;
}

let takeNumber = 0;
async function appTake(): Promise<number> {
  const take = `benchtake${++takeNumber}`;
  await camera.evaluate(async (take) => {
    const b = (window as any).b;
    const { TakeSender } = await import('/src/sessions/takes.svelte.ts');
    b.takeSender?.setChannel(null);
    b.takeSender?.clear();
    // A recorder that hands over the prepared bytes as the take's file when stopped.
    b.takeSender = new TakeSender({
      supported: () => true,
      makeRecorder: () => {
        const r: any = {
          mimeType: 'video/webm',
          state: 'inactive',
          start: () => (r.state = 'recording'),
          stop: () => {
            r.state = 'inactive';
            queueMicrotask(() => {
              r.ondataavailable?.({ data: new Blob([b.bytes]) });
              r.onstop?.();
            });
          },
        };
        return r;
      },
    });
    b.takeSender.setChannel(b.takes);
    b.takeSender.start(take, new MediaStream(), 'video/webm');
    b.takeSender.stop();
    while (!b.takeSender.unsent) await new Promise((r) => setTimeout(r, 1));
  }, take);
  return host.evaluate(async (take) => {
    const b = (window as any).b;
    const { TakeReceiver } = await import('/src/sessions/takes.svelte.ts');
    b.takeReceiver?.clear();
    let kept = 0;
    const done = new Promise<void>((resolve, reject) => {
      b.takeReceiver = new TakeReceiver({
        sink: {
          async open(path: string) {
            return {
              async write(bytes: Uint8Array) {
                kept += bytes.length;
              },
              async finish() {
                return path;
              },
              async abort() {},
            };
          },
        },
        onDone: () => resolve(),
        onFailed: (t: { why: string }) => reject(new Error(t.why)),
      });
    });
    const t0 = performance.now();
    b.takeReceiver.channel('benchcam', b.takes);
    b.takeReceiver.expect(take, 'benchcam', 'Media/Take.webm');
    await done;
    const ms = performance.now() - t0;
    if (kept === 0) throw new Error('nothing arrived');
    return ms;
  }, take);
}

const bareTimes: number[] = [];
const takeTimes: number[] = [];
for (let i = 0; i < 5; i++) {
  bareTimes.push(await bareSend());
  takeTimes.push(await appTake());
}

await browser.close();
await service.close();
await new Promise<void>((r) => http.close(() => r()));
await vite.close();

const rate = (ms: number) => SIZE / 1_000_000 / (ms / 1000);
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${availableParallelism()} cores`);
console.log(
  `WebRTC connect through the relay: median ${median(relayTimes).toFixed(0)} ms; signalled inside one page ${median(pageTimes).toFixed(0)} ms; ratio ${(median(relayTimes) / median(pageTimes)).toFixed(2)} (target ≤ 2)`,
);
console.log(
  `take transfer of ${MIB} MiB on a data channel: ${rate(median(takeTimes)).toFixed(0)} MB/s; bare send loop ${rate(median(bareTimes)).toFixed(0)} MB/s; ratio ${(median(bareTimes) / median(takeTimes)).toFixed(2)} (target ≥ 0.7)`,
);

