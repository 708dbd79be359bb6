// Combining a take in the page (browsers, where there is no FFmpeg): both recordings decoded
// with WebCodecs, each output frame composed by the layout at 30 frames per second in YUV,
// the sound of both mixed in 10-second blocks of an offline audio context.
import {
  ALL_FORMATS,
  AudioBufferSink,
  AudioBufferSource,
  BufferTarget,
  CustomSource,
  Input,
  Mp4OutputFormat,
  Output,
  QUALITY_HIGH,
  VideoSample,
  VideoSampleSink,
  VideoSampleSource,
  WebMOutputFormat,
  getFirstEncodableAudioCodec,
  getFirstEncodableVideoCodec,
  type InputAudioTrack,
  type InputVideoTrack,
} from 'mediabunny';
import { translatable, translate } from '../../core/i18n';
import type { LibraryReader } from '../../library/types';
import { readyAacEncoding, readyVp9Decoding } from '../pageCodecs';
import type { CombineOptions } from './combine';
import { drawPlanes, fillPlanes, i420Planes, i420Size, rgbaToI420, type Plane, type Planes } from './compose';
import type { TakeArrangement } from './layouts';

export const FPS = 30;
const RATE = 48_000;
const BLOCK_SECS = 10;

export const NEEDS_VIDEO = translatable('Both recordings need video to be combined.');
export const CANT_DECODE = translatable("This browser can't play these recordings, so it can't combine them.");
export const CANT_ENCODE = translatable("This browser can't encode video.");
export const CANT_DRAW = translatable("This browser can't draw the video.");
export const CAME_OUT_EMPTY = translatable('The combined video came out empty.');

type Canvas = HTMLCanvasElement | OffscreenCanvas;
type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function makeCanvas(width: number, height: number): Canvas {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

const inputOf = (reader: LibraryReader) =>
  new Input({
    formats: ALL_FORMATS,
    source: new CustomSource({ getSize: () => reader.size, read: (start, end) => reader.read(start, end), prefetchProfile: 'fileSystem' }),
  });

function stopped(signal?: AbortSignal): never {
  if (signal?.reason !== undefined) throw signal.reason;
  throw new DOMException('Stopped', 'AbortError');
}

interface Side {
  video: InputVideoTrack;
  audio: InputAudioTrack[];
  /** The first time stamp of the video, where this recording's own time starts. */
  first: number;
}

async function side(input: Input): Promise<Side> {
  const video = await input.getPrimaryVideoTrack();
  if (!video) throw new Error(translate(NEEDS_VIDEO));
  if (!(await video.canDecode())) throw new Error(translate(CANT_DECODE));
  const audio: InputAudioTrack[] = [];
  for (const t of await input.getAudioTracks()) if (await t.canDecode()) audio.push(t);
  return { video, audio, first: await video.getFirstTimestamp() };
}

const half = (n: number) => Math.ceil(n / 2);

/**
 * The picture of a decoded frame as planes: copied out as they are when the frame is YUV 4:2:0
 * upright with square pixels, else drawn once at its display size and converted.
 */
async function planesOf(sample: VideoSample, scratch: { bytes: Uint8Array | null }): Promise<Planes> {
  const { width, height } = sample.visibleRect;
  const upright = sample.rotation === 0 && !sample.flip && sample.pixelAspectRatio.num === sample.pixelAspectRatio.den;
  const format = sample.format;
  if (upright && (format === 'I420' || format === 'I420A' || format === 'NV12')) {
    const size = sample.allocationSize();
    if (!scratch.bytes || scratch.bytes.byteLength < size) scratch.bytes = new Uint8Array(size);
    const data = scratch.bytes;
    const layout = await sample.copyTo(data);
    const plane = (i: number, step: number, extra = 0): Plane => ({
      data,
      offset: layout[i].offset + extra,
      stride: layout[i].stride,
      step,
      width: i === 0 ? width : half(width),
      height: i === 0 ? height : half(height),
    });
    return format === 'NV12' ? [plane(0, 1), plane(1, 2), plane(1, 2, 1)] : [plane(0, 1), plane(1, 1), plane(2, 1)];
  }
  const w = sample.displayWidth;
  const h = sample.displayHeight;
  const canvas = makeCanvas(w, h);
  const ctx = canvas.getContext('2d') as Context | null;
  if (!ctx) throw new Error(translate(CANT_DRAW));
  sample.draw(ctx, 0, 0, w, h);
  return i420Planes(rgbaToI420(ctx.getImageData(0, 0, w, h).data, w, h), w, h);
}

/** The frame times of one input: its first time stamp plus i / 30 for every output frame. */
function* frameTimes(first: number, frames: number): Generator<number> {
  for (let i = 0; i < frames; i++) yield first + i / FPS;
}

/** Mixes every sound track of both inputs over [from, from + length) of the take's time. */
async function mixBlock(tracks: readonly { track: InputAudioTrack; first: number }[], from: number, length: number): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(2, Math.max(1, Math.round(length * RATE)), RATE);
  for (const { track, first } of tracks) {
    const sink = new AudioBufferSink(track);
    for await (const { buffer, timestamp } of sink.buffers(first + from, first + from + length)) {
      const node = ctx.createBufferSource();
      node.buffer = buffer;
      node.connect(ctx.destination);
      const when = timestamp - first - from;
      if (when >= 0) node.start(when);
      else node.start(0, -when);
    }
  }
  return ctx.startRendering();
}

/** One video of the two recordings drawn by the arrangement; answers its bytes and extension. */
export async function combineWithWebCodecs(
  screenReader: LibraryReader,
  cameraReader: LibraryReader,
  A: TakeArrangement,
  { signal, onProgress }: Pick<CombineOptions, 'signal' | 'onProgress'> = {},
): Promise<{ bytes: Uint8Array; ext: 'mp4' | 'webm' }> {
  await Promise.all([readyAacEncoding(), readyVp9Decoding()]);
  const screenInput = inputOf(screenReader);
  const cameraInput = inputOf(cameraReader);
  let output: Output | null = null;
  try {
    const screen = await side(screenInput);
    const camera = await side(cameraInput);
    const codec = await getFirstEncodableVideoCodec(['avc', 'vp9', 'vp8'], { width: A.width, height: A.height, quality: QUALITY_HIGH });
    if (!codec) throw new Error(translate(CANT_ENCODE));
    const ext = codec === 'avc' ? 'mp4' : 'webm';
    const format = ext === 'mp4' ? new Mp4OutputFormat({ fastStart: 'in-memory' }) : new WebMOutputFormat();
    const target = new BufferTarget();
    output = new Output({ format, target });

    const video = new VideoSampleSource({ codec, bitrate: QUALITY_HIGH });
    output.addVideoTrack(video, { frameRate: FPS });

    const sounds = [
      ...screen.audio.map((track) => ({ track, first: screen.first })),
      ...camera.audio.map((track) => ({ track, first: camera.first })),
    ];
    let audio: AudioBufferSource | null = null;
    if (sounds.length > 0) {
      const audioCodec = await getFirstEncodableAudioCodec(format.getSupportedAudioCodecs(), { numberOfChannels: 2, sampleRate: RATE, quality: QUALITY_HIGH });
      if (audioCodec) {
        audio = new AudioBufferSource({ codec: audioCodec, bitrate: QUALITY_HIGH });
        output.addAudioTrack(audio);
      }
    }
    await output.start();

    // As long as the longer recording, as FFmpeg's combine: whichever ends first keeps its
    // last picture.
    const lengths = await Promise.all([screen, camera].map(async (x) => (await x.video.computeDuration()) - x.first));
    const D = Math.max(0, ...lengths);
    const F = Math.max(1, Math.round(D * FPS));
    const pictures = async () => {
      const screens = new VideoSampleSink(screen.video).samplesAtTimestamps(frameTimes(screen.first, F));
      const cameras = new VideoSampleSink(camera.video).samplesAtTimestamps(frameTimes(camera.first, F));
      const s = A.screen;
      const c = A.camera;
      const k = A.cameraCrop;
      const frame = new Uint8Array(i420Size(A.width, A.height));
      const canvas = i420Planes(frame, A.width, A.height);
      const scratch = { screen: { bytes: null }, camera: { bytes: null } };
      // Whichever recording ends first keeps its last picture.
      let screenPlanes: Planes | null = null;
      let cameraPlanes: Planes | null = null;
      let cameraSize = { width: 0, height: 0 };
      try {
        for (let i = 0; i < F; i++) {
          if (signal?.aborted) stopped(signal);
          const [a, b] = await Promise.all([screens.next(), cameras.next()]);
          const screenSample = a.done ? null : a.value;
          const camSample = b.done ? null : b.value;
          try {
            if (screenSample) screenPlanes = await planesOf(screenSample, scratch.screen);
            if (camSample) {
              cameraPlanes = await planesOf(camSample, scratch.camera);
              cameraSize = { width: camSample.displayWidth, height: camSample.displayHeight };
            }
          } finally {
            screenSample?.close();
            camSample?.close();
          }
          fillPlanes(canvas);
          if (screenPlanes) drawPlanes(screenPlanes, { x: 0, y: 0, width: screenPlanes[0].width, height: screenPlanes[0].height }, canvas, s);
          if (cameraPlanes) {
            const { width: w, height: h } = cameraSize;
            drawPlanes(cameraPlanes, { x: k.x * w, y: k.y * h, width: k.width * w, height: k.height * h }, canvas, c);
          }
          // A frame of our own: a sample made from bytes would copy them twice more.
          const picture = new VideoFrame(frame, {
            format: 'I420',
            codedWidth: A.width,
            codedHeight: A.height,
            timestamp: Math.round((i * 1e6) / FPS),
            duration: Math.round(1e6 / FPS),
          });
          const sample = new VideoSample(picture);
          try {
            await video.add(sample);
          } finally {
            sample.close();
          }
          onProgress?.((i + 1) / F);
        }
      } finally {
        await Promise.all([screens.return(undefined), cameras.return(undefined)]);
      }
    };
    const sound = async () => {
      if (!audio) return;
      for (let from = 0; from < D; from += BLOCK_SECS) {
        if (signal?.aborted) stopped(signal);
        await audio.add(await mixBlock(sounds, from, Math.min(BLOCK_SECS, D - from)));
      }
    };
    await Promise.all([pictures(), sound()]);
    if (signal?.aborted) stopped(signal);
    await output.finalize();
    const buffer = target.buffer;
    if (!buffer || buffer.byteLength === 0) throw new Error(translate(CAME_OUT_EMPTY));
    return { bytes: new Uint8Array(buffer), ext };
  } catch (e) {
    if (output && output.state !== 'finalized' && output.state !== 'canceled') await output.cancel().catch(() => {});
    throw e;
  } finally {
    screenInput.dispose();
    cameraInput.dispose();
  }
}
