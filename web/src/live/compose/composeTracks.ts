// Screen and camera as one picture for going live. Where the page can hand frame streams to a
// worker (track processors and generators), the drawing runs there; elsewhere it runs in the
// page on a canvas whose captured stream is the track.
import { CompositeDrawing, type CompositeOptions } from './drawing';
import type { CompositeStart } from './compositeWorker';

export interface ComposeOptions extends CompositeOptions {
  screen: MediaStreamTrack;
  camera: MediaStreamTrack | null;
  fps: number;
  /** Draw in the page even where a worker could. */
  onPage?: boolean;
}

export interface ComposedTrack {
  track: MediaStreamTrack;
  inWorker: boolean;
  stop(): void;
}

interface TrackProcessor {
  readable: ReadableStream<VideoFrame>;
}
interface TrackGenerator extends MediaStreamTrack {
  writable: WritableStream<VideoFrame>;
}
type ProcessorClass = new (o: { track: MediaStreamTrack }) => TrackProcessor;
type GeneratorClass = new (o: { kind: 'video' }) => TrackGenerator;

const WORKER_GRACE_MS = 500;

export function composeTracks(o: ComposeOptions): ComposedTrack {
  const g = globalThis as unknown as { MediaStreamTrackProcessor?: ProcessorClass; MediaStreamTrackGenerator?: GeneratorClass };
  if (g.MediaStreamTrackProcessor && g.MediaStreamTrackGenerator && !o.onPage) return inWorker(o, g.MediaStreamTrackProcessor, g.MediaStreamTrackGenerator);
  return onCanvas(o);
}

function inWorker(o: ComposeOptions, Processor: ProcessorClass, Generator: GeneratorClass): ComposedTrack {
  const generator = new Generator({ kind: 'video' });
  const worker = new Worker(new URL('./compositeWorker.ts', import.meta.url), { type: 'module' });
  const screen = new Processor({ track: o.screen }).readable;
  const camera = o.camera ? new Processor({ track: o.camera }).readable : null;
  const start: CompositeStart = { screen, camera, output: generator.writable, layout: o.layout, cameraSize: o.cameraSize, box: o.box, fps: o.fps };
  worker.postMessage(start, [screen, ...(camera ? [camera] : []), generator.writable] as unknown as Transferable[]);
  let stopped = false;
  return {
    track: generator,
    inWorker: true,
    stop() {
      if (stopped) return;
      stopped = true;
      worker.postMessage('stop');
      generator.stop();
      setTimeout(() => worker.terminate(), WORKER_GRACE_MS);
    },
  };
}

function playing(track: MediaStreamTrack): HTMLVideoElement {
  const v = document.createElement('video');
  v.muted = true;
  v.playsInline = true;
  v.srcObject = new MediaStream([track]);
  void v.play().catch(() => undefined);
  return v;
}

const videoSize = (v: HTMLVideoElement) => (v.videoWidth > 0 ? { width: v.videoWidth, height: v.videoHeight } : null);

function onCanvas(o: ComposeOptions): ComposedTrack {
  const drawing = new CompositeDrawing(o);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 2;
  const ctx = canvas.getContext('2d')!;
  const screen = playing(o.screen);
  const camera = o.camera ? playing(o.camera) : null;
  const track = canvas.captureStream(o.fps).getVideoTracks()[0];
  const period = 1000 / o.fps;
  const started = performance.now();
  let ticks = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Each tick is scheduled from the start time, so a late one doesn't push the rest back.
  const tick = () => {
    const s = videoSize(screen);
    if (s) drawing.draw(ctx, screen, s, camera && videoSize(camera) ? camera : null, camera ? videoSize(camera) : null);
    ticks++;
    timer = setTimeout(tick, Math.max(0, started + ticks * period - performance.now()));
  };
  tick();
  let stopped = false;
  return {
    track,
    inWorker: false,
    stop() {
      if (stopped) return;
      stopped = true;
      clearTimeout(timer);
      track.stop();
      for (const v of [screen, camera]) {
        if (!v) continue;
        v.pause();
        v.srcObject = null;
      }
    },
  };
}
