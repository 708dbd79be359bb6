// A host and joined devices talking through the stand-in's relay, with real sockets.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startStandIn, WebSocket, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { SessionHost } from '../../../src/sessions/sessionHost.svelte';
import { record } from './record';
import { JoinedDevice } from '../../../src/sessions/joinedDevice.svelte';
import { relaySocketUrl, type AskCommand, type Role } from '../../../src/sessions/protocol';
import type { SocketLike } from '../../../src/sessions/relaySocket.svelte';

let service: StandIn;
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
});

const openSocket = (url: string) => new WebSocket(url) as unknown as SocketLike;
const running: { end(): void }[] = [];
afterEach(() => {
  for (const r of running.splice(0)) r.end();
  vi.useRealTimers();
  service.reset();
});

async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}


async function hosting(more: Partial<ConstructorParameters<typeof SessionHost>[0]> = {}) {
  const { token } = service.cloud.addAccount({ email: `h${Math.random()}@example.com` });
  const asks: AskCommand[] = [];
  const heard: number[] = [];
  const host = new SessionHost({
    ...more,
    openSocket,
    joinBase: () => service.url,
    openRoom: async () => {
      const res = await fetch(`${service.url}/v1/relay`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
      return res.json();
    },
  });
  running.push({ end: () => host.dispose() });
  host.attach({ ask: (a) => asks.push(a), heard: (w) => heard.push(w) });
  host.publish(record());
  await host.start();
  await until(() => host.connection === 'open', 'the host socket');
  return { host, asks, heard };
}

function joining(room: string, role: Role | null) {
  const device = new JoinedDevice({ room, kind: 'phone', openSocket, socketUrl: (peer) => relaySocketUrl(service.url, room, peer) });
  running.push({ end: () => device.leave() });
  device.join();
  if (role) device.setRole(role);
  return device;
}

describe('a device session over the relay', () => {
  it('a remote joins, gets the state and script, and its commands reach the prompter', async () => {
    const { host, asks } = await hosting();
    expect(host.joinUrl).toBe(`${service.url}/j/${host.room}`);
    const remote = joining(host.room!, 'remote');
    await until(() => host.peers.length === 1 && !host.peers[0].choosing, 'the remote to be listed');
    await until(() => remote.script !== null, 'the script');
    expect(remote.script!.text).toBe('Hello there.\n\nSecond paragraph here.');
    expect(remote.state!.peers.map((p) => p.id)).toEqual([remote.id]);
    remote.ask({ do: 'start' });
    remote.ask({ do: 'paragraph', index: 1 });
    await until(() => asks.length === 2, 'the commands');
    expect(asks).toEqual([{ do: 'start' }, { do: 'paragraph', index: 1 }]);
  });

  it('a second prompter follows the host and reports words only while the host follows the voice', async () => {
    const { host, heard, asks } = await hosting();
    const prompter = joining(host.room!, 'prompter');
    await until(() => prompter.state !== null, 'a state');
    prompter.report(3); // the host is stopped: ignored
    prompter.ask({ do: 'stop' }); // frames arrive in order: once this is in, so is the word
    await until(() => asks.length === 1, 'the marker');
    host.publish(record({ playing: true, position: 4 }));
    await until(() => prompter.state?.position === 4 && prompter.state.playing, 'the new position');
    prompter.report(5);
    await until(() => heard.length === 1, 'the word');
    expect(heard).toEqual([5]);
  });

  it('asks again for a script piece the relay dropped', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'setInterval', 'Date'] });
    const { host } = await hosting();
    service.relay.fault(host.room!, { dropNext: 'piece' });
    const remote = joining(host.room!, 'remote');
    await until(() => remote.state?.script !== undefined && remote.state?.script !== null, 'a state');
    await new Promise((r) => setTimeout(r, 200));
    expect(remote.script).toBeNull();
    vi.advanceTimersByTime(20_000);
    await until(() => remote.script !== null, 'the script asked for again');
  });

  it('ending the session ends the joined devices, and a choosing device is listed as choosing', async () => {
    const { host } = await hosting();
    const device = joining(host.room!, null);
    await until(() => host.peers.length === 1, 'the device');
    expect(host.peers[0].choosing).toBe(true);
    host.end();
    await until(() => device.ended, 'the end');
    expect(device.connection).toBe('closed');
    expect(host.details()).toContain('session: ended here');
  });

  it('the host collects the joined devices’ logs into its details', async () => {
    const { host } = await hosting();
    const remote = joining(host.room!, 'remote');
    await until(() => host.details().includes('Joined device: remote, phone'), 'the remote’s log', 15_000);
    expect(host.details()).toContain(`session: picked remote`);
    remote.leave();
    await until(() => host.peers.length === 0, 'the remote to leave');
    expect(host.details()).toMatch(/Joined device: remote, phone \(\S+\), gone/);
  });
});

describe('a camera through the relay', () => {
  /** A host that plays feeds into byte lists, and a camera without WebRTC whose recorder the test drives. */
  async function feeding(relays: boolean) {
    const got: number[][] = [];
    const { host } = await hosting({
      webrtc: false,
      relays,
      makePlayer: () => ({ onPlaying: null, stream: null, begin: () => (got.push([]), true), append: (b: Uint8Array) => got.at(-1)!.push(...b), close() {} }),
    });
    const recorders: { chunk(bytes: number[]): void }[] = [];
    const room = host.room!;
    const camera = new JoinedDevice({
      room,
      kind: 'phone',
      openSocket,
      socketUrl: (peer) => relaySocketUrl(service.url, room, peer),
      webrtc: false,
      feed: {
        supported: () => true,
        makeStream: () => ({}) as MediaStream,
        makeRecorder: (_s, type) => {
          const r = { mimeType: type, ondataavailable: null as null | ((e: { data: Blob }) => void), onerror: null, start() {}, stop() {} };
          recorders.push({ chunk: (bytes) => r.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) }) });
          return r;
        },
      },
    });
    running.push({ end: () => camera.leave() });
    camera.join();
    camera.setRole('camera');
    camera.sendCamera({ kind: 'video' } as MediaStreamTrack, null);
    return { host, camera, got, recorders };
  }

  it('sends its picture through the cloud when the host has no WebRTC, and the host gets the bytes in order', async () => {
    const { host, camera, got, recorders } = await feeding(true);
    await until(() => host.cameras.length === 1, 'the camera to be listed');
    expect(host.cameras[0]).toMatchObject({ id: camera.id, relayed: true, state: 'connecting' });
    expect(camera.linkState).toBe('connected');
    recorders[0].chunk([1, 2, 3]);
    recorders[0].chunk([4]);
    await until(() => got[0]?.length === 4, 'the chunks');
    expect(got).toEqual([[1, 2, 3, 4]]);
    expect(camera.log.lines.some((l) => l.endsWith('camera: sending through the cloud (no WebRTC at one end)'))).toBe(true);
  });

  it('sends nothing, and says why, when the host takes neither link', async () => {
    const { camera, recorders } = await feeding(false);
    const why = "camera: can't send (WebRTC here: no; the other device takes WebRTC: no, the cloud's: no, recording here: yes)";
    await until(() => camera.log.lines.some((l) => l.endsWith(why)), 'the reason');
    expect(recorders).toHaveLength(0);
    expect(camera.linkState).toBe('off');
  });
});
