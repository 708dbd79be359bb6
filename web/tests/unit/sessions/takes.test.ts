// The camera's full-quality take between a sending camera and a receiving host, over paired
// in-memory data channels that can drop like a real link.
import { afterEach, describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import {
  TakeReceiver,
  TakeSender,
  parseTakeMessage,
  takeTexts,
  type TakeChannel,
  type TakeRecorder,
  type TakeTransfer,
} from '../../../src/sessions/takes.svelte';
import { cameraTakeSink, takeFileName } from '../../../src/sessions/takeSink';

class End extends EventTarget implements TakeChannel {
  readyState = 'open';
  binaryType = 'blob';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  other!: End;
  sent: unknown[] = [];
  send(data: string | ArrayBuffer | Uint8Array) {
    if (this.readyState !== 'open') throw new Error('closed');
    const copy = typeof data === 'string' ? data : (data instanceof Uint8Array ? data : new Uint8Array(data)).slice().buffer;
    this.sent.push(copy);
    const to = this.other;
    queueMicrotask(() => {
      if (to.readyState !== 'open') return;
      const e = new Event('message') as Event & { data: unknown };
      e.data = copy;
      to.dispatchEvent(e);
    });
  }
  close() {
    for (const end of [this, this.other]) {
      if (end.readyState === 'closed') continue;
      end.readyState = 'closed';
      end.dispatchEvent(new Event('close'));
    }
  }
  texts() {
    return this.sent.filter((d): d is string => typeof d === 'string').map((d) => JSON.parse(d));
  }
}

function pair(): [End, End] {
  const a = new End();
  const b = new End();
  a.other = b;
  b.other = a;
  return [a, b];
}

/** A recorder that hands over the given bytes in chunks when stopped. */
function fakeRecorder(bytes: Uint8Array) {
  return (_stream: MediaStream, type: string): TakeRecorder => {
    const r: TakeRecorder = {
      mimeType: type,
      state: 'inactive',
      ondataavailable: null,
      onstop: null,
      onerror: null,
      start() {
        (r as { state: string }).state = 'recording';
      },
      stop() {
        (r as { state: string }).state = 'inactive';
        queueMicrotask(() => {
          for (let i = 0; i < bytes.length; i += 100_000) r.ondataavailable?.({ data: new Blob([bytes.slice(i, i + 100_000)]) });
          r.onstop?.();
        });
      },
    };
    return r;
  };
}

const bytesOf = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) & 255);

interface MemoryFile {
  path: string;
  type: string;
  parts: Uint8Array[];
  aborted: boolean;
  finished: boolean;
}

function memorySink(onWrite: (file: MemoryFile) => void = () => {}) {
  const files: MemoryFile[] = [];
  return {
    files,
    sink: {
      async open(path: string, type: string) {
        const file: MemoryFile = { path, type, parts: [], aborted: false, finished: false };
        files.push(file);
        return {
          async write(b: Uint8Array) {
            file.parts.push(b);
            onWrite(file);
          },
          async finish() {
            file.finished = true;
            return path.replace(/\.\w+$/, '.webm');
          },
          async abort() {
            file.aborted = true;
          },
        };
      },
    },
  };
}

const joined = (f: MemoryFile) => new Uint8Array(Buffer.concat(f.parts));
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));
const settled = () => new Promise((r) => setTimeout(r, 0));
async function until(check: () => boolean) {
  await vi.waitFor(() => expect(check()).toBe(true), { timeout: 5_000, interval: 1 });
}

function hostWith(o: { free?: number | null; onWrite?: (f: MemoryFile) => void; now?: () => number } = {}) {
  const { sink, files } = memorySink(o.onWrite);
  const done: TakeTransfer[] = [];
  const failed: TakeTransfer[] = [];
  const started: TakeTransfer[] = [];
  const receiver = new TakeReceiver({
    sink,
    freeSpace: async () => o.free ?? null,
    floor: 500,
    sizeText: (n) => `${n} B`,
    onStart: (t) => started.push(t),
    onDone: (t) => done.push(t),
    onFailed: (t) => failed.push(t),
    now: o.now,
  });
  return { receiver, files, done, failed, started };
}

function cameraWith(bytes: Uint8Array) {
  return new TakeSender({ makeRecorder: fakeRecorder(bytes), supported: (t) => t.startsWith('video/webm') });
}

describe('the take travels from camera to host', () => {
  it('arrives whole, the camera forgets it on "got", and two takes come one after the other', async () => {
    const first = bytesOf(300_000);
    const second = bytesOf(70_000, 7);
    const host = hostWith();
    const recordings = [first, second];
    const camera = new TakeSender({ makeRecorder: (s, t) => fakeRecorder(recordings.shift()!)(s, t), supported: () => true });
    const [camEnd, hostEnd] = pair();
    camera.setChannel(camEnd);
    host.receiver.channel('cam1', hostEnd);
    camera.start('take-1', {} as MediaStream, 'video/mp4');
    camera.stop();
    camera.start('take-2', {} as MediaStream, 'video/mp4');
    camera.stop();
    host.receiver.expect('take-1', 'cam1', 'Media/Talk.mp4');
    host.receiver.expect('take-2', 'cam1', 'Media/Talk 2.mp4');
    await until(() => host.done.length === 2);
    expect(host.files.map((f) => [f.path, f.type, f.finished, f.aborted])).toEqual([
      ['Media/Talk.mp4', 'video/mp4', true, false],
      ['Media/Talk 2.mp4', 'video/mp4', true, false],
    ]);
    expect(same(joined(host.files[0]), first)).toBe(true);
    expect(same(joined(host.files[1]), second)).toBe(true);
    // The second take is asked for only after the first is in.
    const asked = hostEnd.texts().map((m) => `${m.t} ${m.take}`);
    expect(asked).toEqual(['want take-1', 'got take-1', 'want take-2', 'got take-2']);
    expect(host.receiver.transfers.map((t) => [t.state, t.got, t.size, t.result])).toEqual([
      ['done', 300_000, 300_000, 'Media/Talk.webm'],
      ['done', 70_000, 70_000, 'Media/Talk 2.webm'],
    ]);
    await until(() => camera.status?.phase === 'sent');
    expect(camera.unsent).toBeNull();
  });

  it('waits for a take still recording, then sends it from the start', async () => {
    const bytes = bytesOf(40_000);
    const host = hostWith();
    const camera = cameraWith(bytes);
    const [camEnd, hostEnd] = pair();
    camera.setChannel(camEnd);
    host.receiver.channel('cam1', hostEnd);
    camera.start('t1', {} as MediaStream, 'video/mp4');
    host.receiver.expect('t1', 'cam1', 'Media/A.mp4');
    await settled();
    expect(camEnd.sent).toEqual([]);
    expect(camera.status).toEqual({ take: 't1', phase: 'recording', sent: 0, size: 0 });
    camera.stop();
    await until(() => host.done.length === 1);
    expect(host.files[0].type).toBe('video/webm;codecs=vp8,opus');
    expect(same(joined(host.files[0]), bytes)).toBe(true);
  });

  it('resumes from the bytes received after the channel drops at 40 %', async () => {
    const bytes = bytesOf(500_000);
    let [camEnd, hostEnd] = pair();
    let dropped = false;
    let received = 0;
    hostEnd.addEventListener('message', (e) => {
      const data = (e as MessageEvent).data;
      if (typeof data !== 'string') received += data.byteLength;
      if (!dropped && received >= 200_000) {
        dropped = true;
        camEnd.close();
      }
    });
    const host = hostWith();
    const camera = cameraWith(bytes);
    camera.setChannel(camEnd);
    host.receiver.channel('cam1', hostEnd);
    camera.start('t1', {} as MediaStream, 'video/webm');
    camera.stop();
    host.receiver.expect('t1', 'cam1', 'Media/A.webm');
    await until(() => dropped && host.receiver.transfers[0].state === 'waiting');
    await until(() => camera.status?.phase === 'ready');
    const got = host.receiver.transfers[0].got;
    expect(got).toBeGreaterThanOrEqual(180_000);
    expect(got).toBeLessThan(500_000);

    [camEnd, hostEnd] = pair();
    camera.setChannel(camEnd);
    host.receiver.channel('cam1', hostEnd);
    await until(() => host.done.length === 1);
    expect(hostEnd.texts()[0]).toEqual({ t: 'want', take: 't1', from: got });
    expect(camEnd.texts()[0]).toMatchObject({ t: 'file', take: 't1', size: 500_000, from: got });
    expect(host.files).toHaveLength(1);
    expect(same(joined(host.files[0]), bytes)).toBe(true);
  });

  it('a take the host dropped is forgotten by the camera', async () => {
    const host = hostWith();
    const camera = cameraWith(bytesOf(1_000));
    const [camEnd, hostEnd] = pair();
    camera.setChannel(camEnd);
    host.receiver.channel('cam1', hostEnd);
    camera.start('t1', {} as MediaStream, 'video/webm');
    camera.stop();
    await until(() => camera.unsent !== null);
    host.receiver.discard('t1', 'cam1');
    await until(() => camera.status === null);
    host.receiver.expect('t1', 'cam1', 'Media/A.webm');
    await until(() => host.failed.length === 1);
    expect(host.failed[0].why).toBe(takeTexts.none());
    expect(host.files).toEqual([]);
  });
});

/** A scripted camera: answers the first "want" with these messages. */
function scripted(end: End, replies: (string | Uint8Array | object)[]) {
  end.addEventListener('message', (e) => {
    const m = JSON.parse((e as MessageEvent).data);
    if (m.t !== 'want') return;
    for (const r of replies) end.send(typeof r === 'string' || r instanceof Uint8Array ? r : JSON.stringify(r));
  });
}

describe('the host keeps its own recording when the camera’s take goes wrong', () => {
  const file = (size: number, from = 0) => ({ t: 'file', take: 't1', size, type: 'video/webm', from });
  const cases: { name: string; replies: (string | Uint8Array | object)[]; free?: number; why: string | null; opened: boolean }[] = [
    { name: 'a complete file', replies: [file(10), bytesOf(10), { t: 'done', take: 't1' }], why: null, opened: true },
    { name: 'a camera that lost it', replies: [{ t: 'none', take: 't1' }], why: takeTexts.none(), opened: false },
    { name: '"done" before the end', replies: [file(10), bytesOf(4), { t: 'done', take: 't1' }], why: takeTexts.partial(), opened: true },
    { name: 'more bytes than announced', replies: [file(10), bytesOf(12)], why: takeTexts.tooMuch(), opened: true },
    { name: '"done" without a file', replies: [{ t: 'done', take: 't1' }], why: takeTexts.partial(), opened: false },
    { name: 'a file that starts elsewhere', replies: [file(10, 3)], why: takeTexts.changed(), opened: false },
    { name: 'a size beyond the free space', replies: [file(2_000), bytesOf(2_000), { t: 'done', take: 't1' }], free: 2_400, why: takeTexts.noSpace('2500 B', '2400 B'), opened: false },
    {
      name: 'noise around a good file',
      replies: ['nonsense', '{"t":"file"}', bytesOf(3), { t: 'none', take: 'other' }, file(5), bytesOf(5), '[]', { t: 'done', take: 't1' }],
      why: null,
      opened: true,
    },
  ];
  it.each(cases)('$name', async ({ replies, free, why, opened }) => {
    const host = hostWith({ free });
    const [camEnd, hostEnd] = pair();
    scripted(camEnd, replies);
    host.receiver.channel('cam1', hostEnd);
    host.receiver.expect('t1', 'cam1', 'Media/A.mp4');
    await until(() => host.done.length + host.failed.length === 1);
    await settled();
    expect(host.failed.map((t) => t.why)).toEqual(why ? [why] : []);
    if (!opened) expect(host.files).toEqual([]);
    if (!why) expect(host.files).toHaveLength(1);
    // Nothing but a complete file is ever put in the recording's place; partial files go.
    for (const f of host.files) expect(f).toMatchObject({ finished: why === null, aborted: why !== null });
  });

  it('fails a resumed file that announces another size with the "changed" text', async () => {
    const host = hostWith();
    let [camEnd, hostEnd] = pair();
    scripted(camEnd, [file(10), bytesOf(4)]);
    host.receiver.channel('cam1', hostEnd);
    host.receiver.expect('t1', 'cam1', 'Media/A.mp4');
    await until(() => host.receiver.transfers[0].got === 4);
    camEnd.close();
    [camEnd, hostEnd] = pair();
    scripted(camEnd, [file(12, 4)]);
    host.receiver.channel('cam1', hostEnd);
    await until(() => host.failed.length === 1);
    expect(host.failed[0]).toMatchObject({ why: takeTexts.changed(), got: 4, size: 10 });
    await settled();
    expect(host.files[0]).toMatchObject({ aborted: true, finished: false });
  });

  it.each([
    ['the camera leaves', (r: TakeReceiver) => r.drop('cam1'), takeTexts.left()],
    ['the session ends', (r: TakeReceiver) => r.clear(), takeTexts.ended()],
  ])('fails unfinished transfers when %s', async (_, act, why) => {
    const host = hostWith();
    host.receiver.expect('t1', 'cam1', 'Media/A.mp4');
    act(host.receiver);
    expect(host.failed.map((t) => t.why)).toEqual([why]);
  });

  it('gives up on a transfer silent for three minutes', () => {
    let now = 0;
    const host = hostWith({ now: () => now });
    host.receiver.expect('t1', 'cam1', 'Media/A.mp4');
    now = 180_000;
    host.receiver.check();
    expect(host.failed).toEqual([]);
    now = 180_001;
    host.receiver.check();
    expect(host.failed.map((t) => t.why)).toEqual([takeTexts.silent()]);
  });
});

describe('take messages', () => {
  it.each([
    ['{"t":"want","take":"a","from":0}', { t: 'want', take: 'a', from: 0 }],
    ['{"t":"file","take":"a","size":5,"type":"video/webm","from":2}', { t: 'file', take: 'a', size: 5, type: 'video/webm', from: 2 }],
    ['{"t":"done","take":"a","extra":1}', { t: 'done', take: 'a' }],
    ['{"t":"want","take":"a","from":-1}', null],
    ['{"t":"want","take":"a","from":1.5}', null],
    ['{"t":"file","take":"a","size":5,"from":0}', null],
    [`{"t":"file","take":"a","size":5,"type":"${'x'.repeat(101)}","from":0}`, null],
    [`{"t":"got","take":"${'a'.repeat(65)}"}`, null],
    ['{"t":"got","take":""}', null],
    ['{"t":"hello","take":"a"}', null],
    ['["want"]', null],
    ['not json', null],
  ])('%s', (text, expected) => {
    expect(parseTakeMessage(text)).toEqual(expected);
  });

  it('never throws on any text', () => {
    fc.assert(fc.property(fc.oneof(fc.string(), fc.json()), (s) => void parseTakeMessage(s)));
  });
});

describe('the host’s take file', () => {
  it.each([
    ['Media/Talk.mp4', 'video/mp4;codecs=avc1', 'Talk.camera.finalizing.mp4'],
    ['Media/Talk.mp4', 'video/webm;codecs=vp8,opus', 'Talk.camera.finalizing.webm'],
    ['Talk.v2.webm', 'audio/ogg', 'Talk.v2.camera.finalizing.ogg'],
    ['A/B/x.mp4', 'audio/wav', 'x.camera.finalizing.wav'],
    ['x.mp4', 'application/octet-stream', 'x.camera.finalizing.webm'],
  ])('%s taking %s is written as %s', (recording, type, name) => {
    expect(takeFileName(recording, type)).toBe(name);
  });

  it('is finalised and swapped in when finished, and removed when aborted or when the swap fails', async () => {
    const log: string[] = [];
    let swapFails = false;
    const sink = cameraTakeSink({
      openWriter: async (folder, name) => {
        log.push(`open ${folder}/${name}`);
        return { path: `${folder}/${name}`, writer: { write: async () => void log.push('write'), close: async () => void log.push('close') } };
      },
      remove: async (p) => void log.push(`remove ${p}`),
      finalize: async (p) => void log.push(`finalize ${p}`),
      swapIn: async (rec, p) => {
        if (swapFails) throw new Error('disk gone');
        log.push(`swap ${p} for ${rec}`);
        return 'Media/Talk.webm';
      },
    });
    const w = await sink.open('Media/Talk.mp4', 'video/webm');
    await w.write(new Uint8Array(1));
    expect(await w.finish()).toBe('Media/Talk.webm');
    const a = await sink.open('Media/Talk.mp4', 'video/webm');
    await a.abort();
    await a.abort();
    swapFails = true;
    const f = await sink.open('Media/Talk.mp4', 'video/mp4');
    await expect(f.finish()).rejects.toThrow('disk gone');
    const file = 'Media/Talk.camera.finalizing';
    expect(log).toEqual([
      `open ${file}.webm`,
      'write',
      'close',
      `finalize ${file}.webm`,
      `swap ${file}.webm for Media/Talk.mp4`,
      `open ${file}.webm`,
      'close',
      `remove ${file}.webm`,
      `remove ${file}.webm`,
      `open ${file}.mp4`,
      'close',
      `finalize ${file}.mp4`,
      `remove ${file}.mp4`,
    ]);
  });
});

afterEach(() => {
  vi.useRealTimers();
});
