// Camera take transfer, as a ratio to a baseline measured in the same run: the camera's
// `TakeSender` to the host's `TakeReceiver` (pieces, acknowledgements, a sink that keeps the
// bytes) over a paired in-memory channel, to a bare loop sending the same bytes in the same
// pieces over the same channel. Target ≥ 0.7. A real WebRTC data channel is not measured here.
//
//   npm --prefix web run bench:sessions:takes
import { performance } from 'node:perf_hooks';
import { webModules } from '../support/desktopPage.mts';

const SIZE = 64 * 1024 * 1024;
const REPS = 5;
const { server, load } = await webModules();
const { TakeSender, TakeReceiver, takePiece } = await load('/src/sessions/takes.svelte.ts');

/** One end of an in-memory channel: messages arrive in order, a microtask later. */
class End extends EventTarget {
  readyState = 'open';
  binaryType = 'arraybuffer';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  other!: End;
  send(data: string | ArrayBuffer | Uint8Array) {
    const copy = typeof data === 'string' ? data : (data instanceof Uint8Array ? data : new Uint8Array(data)).slice().buffer;
    const to = this.other;
    queueMicrotask(() => {
      const e = new Event('message') as Event & { data: unknown };
      e.data = copy;
      to.dispatchEvent(e);
    });
  }
  close() {}
}
function pair(): [End, End] {
  const a = new End();
  const b = new End();
  a.other = b;
  b.other = a;
  return [a, b];
}

const bytes = new Uint8Array(SIZE).map((_, i) => i & 255);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function bare(): Promise<number> {
  const [a, b] = pair();
  let got = 0;
  const done = new Promise<void>((r) =>
    b.addEventListener('message', (e) => {
      got += ((e as Event & { data: ArrayBuffer }).data).byteLength;
      if (got >= SIZE) r();
    }),
  );
  const t0 = performance.now();
  for (let at = 0; at < SIZE; at += takePiece) a.send(bytes.subarray(at, at + takePiece));
  await done;
  return performance.now() - t0;
}

async function take(n: number): Promise<number> {
  let finished!: () => void;
  const done = new Promise<void>((r) => (finished = r));
  let kept = 0;
  const receiver = new TakeReceiver({
    sink: {
      async open(path: string) {
        return {
          async write(b: Uint8Array) {
            kept += b.length;
          },
          async finish() {
            return path;
          },
          async abort() {},
        };
      },
    },
    onDone: () => finished(),
    onFailed: (t: { why: string }) => {
      throw new Error(t.why);
    },
  });
  const sender = new TakeSender({
    supported: () => true,
    makeRecorder: () => {
      const r = {
        mimeType: 'video/webm',
        state: 'inactive',
        ondataavailable: null as null | ((e: { data: Blob }) => void),
        onstop: null as null | (() => void),
        onerror: null,
        start() {
          r.state = 'recording';
        },
        stop() {
          r.state = 'inactive';
          queueMicrotask(() => {
            r.ondataavailable?.({ data: new Blob([bytes]) });
            r.onstop?.();
          });
        },
      };
      return r;
    },
  });
  const [cam, host] = pair();
  sender.setChannel(cam);
  receiver.channel('cam', host);
  sender.start(`take-${n}`, {} as MediaStream, 'video/webm');
  sender.stop();
  await new Promise((r) => setTimeout(r, 0));
  const t0 = performance.now();
  receiver.expect(`take-${n}`, 'cam', `Media/Take ${n}.webm`);
  await done;
  const ms = performance.now() - t0;
  if (kept !== SIZE) throw new Error(`kept ${kept} of ${SIZE} bytes`);
  receiver.clear();
  sender.clear();
  return ms;
}

const bareTimes: number[] = [];
const takeTimes: number[] = [];
for (let i = 0; i < REPS; i++) {
  bareTimes.push(await bare());
  takeTimes.push(await take(i));
}
await server.close();
const rate = (ms: number) => SIZE / 1_000_000 / (ms / 1000);
console.log(
  `take transfer of ${SIZE / 1_048_576} MiB: ${rate(median(takeTimes)).toFixed(0)} MB/s; bare send loop ${rate(median(bareTimes)).toFixed(0)} MB/s; ratio ${(median(bareTimes) / median(takeTimes)).toFixed(2)} (target ≥ 0.7)`,
);
