// The streams recordings are made of: mixing sound, cropping a screen to a region, and opening
// the microphone and the camera with the user's settings.
import { isWholeScreen, regionPixels, type Region } from './region';
import { cameraConstraints, cameraFallback, downscalePlan, tooSlow, type CameraWish } from './sources';

/** A stream with at most one audio track: several are mixed in an audio context. */
export function mixAudioTracks(stream: MediaStream): { stream: MediaStream; close: () => void } {
  const audio = stream.getAudioTracks();
  if (audio.length <= 1) return { stream, close: () => {} };
  const context = new AudioContext();
  const destination = context.createMediaStreamDestination();
  for (const track of audio) context.createMediaStreamSource(new MediaStream([track])).connect(destination);
  const mixed = new MediaStream([...stream.getVideoTracks(), ...destination.stream.getAudioTracks()]);
  return { stream: mixed, close: () => void context.close().catch(() => {}) };
}

export interface Cropped {
  track: MediaStreamTrack;
  worksInBackground: boolean;
  stop: () => void;
}

declare const MediaStreamTrackProcessor: (new (init: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> }) | undefined;
declare const MediaStreamTrackGenerator: (new (init: { kind: 'video' }) => MediaStreamTrack & { writable: WritableStream<VideoFrame> }) | undefined;

export function hasTrackProcessing(): boolean {
  return typeof MediaStreamTrackProcessor === 'function' && typeof MediaStreamTrackGenerator === 'function';
}

/** A track showing only the region of a screen track. */
export function cropTrack(track: MediaStreamTrack, region: Region | null, fps = 30): Cropped {
  if (isWholeScreen(region)) return { track, worksInBackground: true, stop: () => {} };
  // A plain copy: the picker's region may be a reactive proxy, which a worker can't receive.
  const r = { x: region!.x, y: region!.y, width: region!.width, height: region!.height };
  if (hasTrackProcessing()) {
    const processor = new MediaStreamTrackProcessor!({ track });
    const generator = new MediaStreamTrackGenerator!({ kind: 'video' });
    const worker = new Worker(new URL('./cropWorker.ts', import.meta.url), { type: 'module' });
    worker.postMessage({ readable: processor.readable, writable: generator.writable, region: r }, [
      processor.readable as unknown as Transferable,
      generator.writable as unknown as Transferable,
    ]);
    return {
      track: generator,
      worksInBackground: true,
      stop: () => {
        generator.stop();
        worker.terminate();
      },
    };
  }
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = new MediaStream([track]);
  void video.play().catch(() => {});
  const canvas = document.createElement('canvas');
  const settings = track.getSettings();
  const first = regionPixels(r, settings.width ?? 2, settings.height ?? 2);
  canvas.width = first.width;
  canvas.height = first.height;
  const context = canvas.getContext('2d')!;
  const out = canvas.captureStream(fps).getVideoTracks()[0];
  const timer = setInterval(() => {
    if (!video.videoWidth) return;
    const rect = regionPixels(r, video.videoWidth, video.videoHeight);
    if (canvas.width !== rect.width || canvas.height !== rect.height) {
      canvas.width = rect.width;
      canvas.height = rect.height;
    }
    context.drawImage(video, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  }, 1000 / fps);
  return {
    track: out,
    worksInBackground: false,
    stop: () => {
      clearInterval(timer);
      out.stop();
      video.srcObject = null;
    },
  };
}

const errorName = (e: unknown) => String((e as { name?: unknown } | null)?.name ?? '');

/**
 * Opens a microphone: the chosen device exactly, else the default. The camera and audio
 * recorders use gain control and fall back on any failure; the screen recorder has no gain
 * control and falls back only when the device is missing or can't give what was asked.
 */
async function openMic(deviceId: string, note: (error: unknown) => void, screen: boolean): Promise<MediaStream> {
  const base: MediaTrackConstraints = screen
    ? { echoCancellation: true, noiseSuppression: true }
    : { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  const ask = (audio: MediaTrackConstraints) => navigator.mediaDevices.getUserMedia({ audio });
  try {
    let stream: MediaStream;
    try {
      stream = await ask(deviceId ? { ...base, deviceId: { exact: deviceId } } : base);
    } catch (e) {
      if (!deviceId || (screen && !['OverconstrainedError', 'NotFoundError'].includes(errorName(e)))) throw e;
      stream = await ask(base);
    }
    note(null);
    return stream;
  } catch (e) {
    note(e);
    throw e;
  }
}

/** The microphone with echo cancellation, noise suppression and gain control. */
export const openMicrophone = (deviceId: string, note: (error: unknown) => void) => openMic(deviceId, note, false);

/** The screen recorder's microphone. */
export const openScreenMicrophone = (deviceId: string, note: (error: unknown) => void) => openMic(deviceId, note, true);

export interface OpenedCamera {
  /** What the preview shows and the recorder records. */
  stream: MediaStream;
  /** The camera's own stream (stopped on close). */
  source: MediaStream;
  width: number;
  height: number;
  fps: number;
  close: () => void;
}

async function ask(video: MediaTrackConstraints | true): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({ video, audio: false });
}

/** Opens the camera with the preset, reopens a slow one at a fixed rate, and copies an oversized one down. */
export async function openCameraStream(wish: CameraWish): Promise<OpenedCamera> {
  const first = async () => {
    try {
      return await ask(cameraConstraints(wish));
    } catch {
      return ask(cameraFallback(wish));
    }
  };
  let source = await first();
  let settings = source.getVideoTracks()[0]?.getSettings() ?? {};
  if (tooSlow(wish, settings.frameRate)) {
    source.getTracks().forEach((t) => t.stop());
    try {
      source = await ask(cameraConstraints(wish, true));
    } catch {
      source = await first();
    }
    settings = source.getVideoTracks()[0]?.getSettings() ?? {};
  }
  const width = settings.width ?? 0;
  const height = settings.height ?? 0;
  const plan = downscalePlan(wish, { width, height, frameRate: settings.frameRate });
  if (!plan) {
    return { stream: source, source, width, height, fps: settings.frameRate ?? wish.fps, close: () => source.getTracks().forEach((t) => t.stop()) };
  }
  const copy = canvasCopy(source, plan);
  return {
    stream: copy.stream,
    source,
    width: plan.width,
    height: plan.height,
    fps: plan.fps,
    close: () => {
      copy.stop();
      source.getTracks().forEach((t) => t.stop());
    },
  };
}

/** The camera drawn into a canvas at a set size and rate, on a schedule that doesn't drift. */
function canvasCopy(source: MediaStream, plan: { width: number; height: number; fps: number }) {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = source;
  void video.play().catch(() => {});
  const canvas = document.createElement('canvas');
  canvas.width = plan.width;
  canvas.height = plan.height;
  const context = canvas.getContext('2d')!;
  const stream = canvas.captureStream(plan.fps);
  const period = 1000 / plan.fps;
  const start = performance.now();
  let n = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const draw = () => {
    if (video.videoWidth) context.drawImage(video, 0, 0, plan.width, plan.height);
    n++;
    timer = setTimeout(draw, Math.max(0, start + n * period - performance.now()));
  };
  draw();
  return {
    stream,
    stop: () => {
      clearTimeout(timer);
      stream.getTracks().forEach((t) => t.stop());
      video.srcObject = null;
    },
  };
}
