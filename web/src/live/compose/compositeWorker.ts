// The live composite off the page's thread: the newest screen and camera frames are drawn on
// an offscreen canvas every 1/fps s and written to the page's track generator.
import { CompositeDrawing, type CompositeOptions } from './drawing';

export interface CompositeStart extends CompositeOptions {
  screen: ReadableStream<VideoFrame>;
  camera: ReadableStream<VideoFrame> | null;
  output: WritableStream<VideoFrame>;
  fps: number;
}

const size = (f: VideoFrame) => ({ width: f.displayWidth, height: f.displayHeight });

let stop: (() => void) | null = null;

function run(m: CompositeStart): void {
  const drawing = new CompositeDrawing(m);
  const canvas = new OffscreenCanvas(2, 2);
  const ctx = canvas.getContext('2d')!;
  const writer = m.output.getWriter();
  const newest: { screen: VideoFrame | null; camera: VideoFrame | null } = { screen: null, camera: null };
  const readers = [m.screen.getReader(), ...(m.camera ? [m.camera.getReader()] : [])];
  let stopped = false;
  let writing = false;

  const read = async (reader: ReadableStreamDefaultReader<VideoFrame>, which: 'screen' | 'camera') => {
    while (!stopped) {
      const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
      if (done || !value) return;
      if (stopped) return value.close();
      newest[which]?.close();
      newest[which] = value;
    }
  };
  void read(readers[0], 'screen');
  if (readers[1]) void read(readers[1], 'camera');

  const end = () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    for (const r of readers) void r.cancel().catch(() => undefined);
    newest.screen?.close();
    newest.camera?.close();
    newest.screen = newest.camera = null;
    void writer.close().catch(() => undefined);
  };
  stop = end;

  const timer = setInterval(() => {
    const s = newest.screen;
    // A tick is skipped while the last picture is still being written.
    if (stopped || !s || writing) return;
    const c = newest.camera;
    drawing.draw(ctx, s, size(s), c, c ? size(c) : null);
    const frame = new VideoFrame(canvas, { timestamp: Math.round(performance.now() * 1000) });
    writing = true;
    writer.write(frame).then(
      () => {
        frame.close();
        writing = false;
      },
      () => {
        frame.close();
        end();
      },
    );
  }, 1000 / m.fps);
}

self.onmessage = (e: MessageEvent<CompositeStart | 'stop'>) => {
  if (e.data === 'stop') stop?.();
  else run(e.data);
};
