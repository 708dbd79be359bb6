// MP4 copies made in the page for posting: the primary video re-encoded to H.264 with the
// page's WebCodecs, the sound in AAC (or Opus), written as fragmented MP4 through a stream so
// that a long video never has to fit in memory.
import type { Conversion, InputAudioTrack, Source, StreamTargetChunk } from 'mediabunny';
import { translate, translatable } from '../../core/i18n';
import { concatBytes } from '../../library/types';
import { unavailableText, worksText } from '../availability';
import { videoKbpsFor } from '../encoders';
import { readyAacEncoding, readyVp9Decoding } from '../pageCodecs';

type MB = typeof import('mediabunny');

/** Where a copy's source is read from: a file, or any source the media library reads. */
export type WebCopyReader = Blob | Source;

export interface WebCopySettings {
  width: number;
  height: number;
  fps: number;
  videoKbps: number;
  audioKbps: number;
}

export interface WebCopyOptions extends WebCopySettings {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

export interface WebVideoProbe {
  width: number;
  height: number;
  fps: number | null;
}

export const ODD_SIDES = translatable("A copy's width and height must be even numbers.");
export const NO_RATE = translatable("A copy's frame rate must be above zero.");
export const NO_BITRATE = translatable("A copy's bitrates must be above zero.");
export const NO_H264 = translatable("This browser can't make H.264 video {width}×{height}.");
export const NO_VIDEO = translatable('This file has no video to copy.');
const CANT_PLAY = {
  video: translatable("This browser can't play this file's video, so it can't copy it."),
  audio: translatable("This browser can't play this file's audio, so it can't copy it."),
} as const;
const CANT_MAKE = {
  video: translatable("This browser can't make H.264 video for the copy."),
  audio: translatable("This browser can't make AAC or Opus audio for the copy."),
} as const;
export const INVALID = translatable("This video can't be copied here.");
export const UNREADABLE = translatable("This browser can't read this video, so it can't make an MP4 of it.");
export const NO_COPIES_WHY = translatable("it can't make the MP4 (H.264) video that sites need");

const AUDIO_RATES = [44100, 48000];
/** Fragments of at least this many seconds; also the keyframe interval. */
const FRAGMENT_SECONDS = 2;
const PROBE_PACKETS = 100;

// --- Pure parts ---

const evenSide = (n: number) => Math.max(2, 2 * Math.round(n / 2));

/** The copy's settings for a probed video: even sides, a whole rate in 1..60, "high" bitrate. */
export function webCopySettings(probe: WebVideoProbe): WebCopySettings {
  const width = evenSide(probe.width);
  const height = evenSide(probe.height);
  const fps = Math.min(60, Math.max(1, Math.round(probe.fps ?? 30)));
  // A tiny picture would round to no bitrate at all, which no encoder takes.
  return { width, height, fps, videoKbps: Math.max(1, videoKbpsFor({ width, height, fps }, 'high')), audioKbps: 192 };
}

/** The first problem with a copy's settings, or null. */
export function webCopyProblem(s: WebCopySettings): string | null {
  const even = (n: number) => Number.isInteger(n) && n >= 2 && n % 2 === 0;
  if (!even(s.width) || !even(s.height)) return ODD_SIDES;
  if (!(s.fps > 0) || !Number.isFinite(s.fps)) return NO_RATE;
  if (!(s.videoKbps > 0) || !(s.audioKbps > 0) || !Number.isFinite(s.videoKbps) || !Number.isFinite(s.audioKbps)) return NO_BITRATE;
  return null;
}

/** The copy's sound: channels and rate; the codec choice depends on what the page encodes. */
export function webCopyAudioShape(channels: number, rate: number): { numberOfChannels: number; sampleRate: number } {
  return { numberOfChannels: Math.max(1, Math.min(2, channels)), sampleRate: AUDIO_RATES.includes(rate) ? rate : 48000 };
}

/** Progress as a fraction the dialog can show. */
export const clampProgress = (f: number): number => (Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0);

// --- Page parts ---

function stopped(): Error {
  const e = new Error(translate('Stopped'));
  e.name = 'AbortError';
  return e;
}

const sourceOf = (mb: MB, reader: WebCopyReader): Source => (reader instanceof Blob ? new mb.BlobSource(reader) : reader);

/** Whether this browser can make web copies at all: WebCodecs both ways, writable streams, H.264 at 720p. */
export async function canMakeWebCopies(): Promise<boolean> {
  const g = globalThis as Record<string, unknown>;
  if (!['VideoEncoder', 'VideoDecoder', 'WritableStream'].every((n) => typeof g[n] === 'function')) return false;
  const mb = await import('mediabunny');
  return mb.canEncodeVideo('avc', { width: 1280, height: 720, bitrate: videoKbpsFor({ width: 1280, height: 720, fps: 30 }, 'high') * 1000 }).catch(() => false);
}

/** The primary video's display size and its packet rate over the first packets; null when unreadable. */
export async function probeWebVideo(reader: WebCopyReader): Promise<WebVideoProbe | null> {
  const mb = await import('mediabunny');
  const input = new mb.Input({ source: sourceOf(mb, reader), formats: mb.ALL_FORMATS });
  try {
    const video = await input.getPrimaryVideoTrack();
    if (!video) return null;
    const width = await video.getDisplayWidth();
    const height = await video.getDisplayHeight();
    if (!(width > 0) || !(height > 0)) return null;
    const stats = await video.computePacketStats(PROBE_PACKETS).catch(() => null);
    const rate = stats?.averagePacketRate ?? 0;
    return { width, height, fps: Number.isFinite(rate) && rate > 0 ? rate : null };
  } catch {
    return null;
  } finally {
    input.dispose();
  }
}

/** A byte writer fed from the media library's positioned chunks, which must arrive in order. */
function sequentialTarget(writer: WritableStreamDefaultWriter<Uint8Array>): WritableStream<StreamTargetChunk> {
  let at = 0;
  return new WritableStream<StreamTargetChunk>({
    async write(chunk) {
      if (chunk.position !== at) throw new Error(translate(INVALID));
      at += chunk.data.byteLength;
      await writer.write(chunk.data);
    },
  });
}

async function audioChoice(mb: MB, track: InputAudioTrack, kbps: number) {
  const shape = webCopyAudioShape(track.numberOfChannels, track.sampleRate);
  const bitrate = kbps * 1000;
  if (await mb.canEncodeAudio('aac', { ...shape, bitrate })) return { codec: 'aac' as const, ...shape, bitrate, forceTranscode: true };
  // Sound already in a codec sites take is copied as it is — unless it starts before zero (a
  // WebM's Opus priming), which fragmented MP4 stores as a negative decode time that FFmpeg
  // reads as the sound starting late.
  const copyable = (track.codec === 'aac' || track.codec === 'opus') && track.numberOfChannels <= 2;
  if (copyable && (await track.getFirstTimestamp().catch(() => -1)) >= 0) return {};
  const opus = { numberOfChannels: shape.numberOfChannels, sampleRate: 48000 };
  if (await mb.canEncodeAudio('opus', { ...opus, bitrate })) return { codec: 'opus' as const, ...opus, bitrate, forceTranscode: true };
  return { codec: 'aac' as const, ...shape, bitrate, forceTranscode: true };
}

function droppedText(kind: 'video' | 'audio', reason: string): string {
  if (reason === 'unknown_source_codec' || reason === 'undecodable_source_codec') return translate(CANT_PLAY[kind]);
  return translate(CANT_MAKE[kind]);
}

/**
 * Writes an MP4 copy of the reader's primary video (and sound) to the writer, which is closed
 * when the copy is whole and aborted otherwise. Errors carry the sentence to show.
 */
export async function makeWebCopy(reader: WebCopyReader, writer: WritableStream<Uint8Array>, options: WebCopyOptions): Promise<void> {
  const { signal, onProgress } = options;
  const out = writer.getWriter();
  const fail = async (e: unknown): Promise<never> => {
    await out.abort(e).catch(() => {});
    throw e;
  };
  const problem = webCopyProblem(options);
  if (problem) return fail(new Error(translate(problem)));
  if (signal?.aborted) return fail(stopped());

  const mb = await import('mediabunny');
  await Promise.all([readyAacEncoding(), readyVp9Decoding()]);
  const { width, height, fps } = options;
  const videoBitrate = options.videoKbps * 1000;
  const encodable = await mb.canEncodeVideo('avc', { width, height, bitrate: videoBitrate, frameRate: fps }).catch(() => false);
  if (!encodable) return fail(new Error(translate(NO_H264, [width, height])));

  const input = new mb.Input({ source: sourceOf(mb, reader), formats: mb.ALL_FORMATS });
  let conversion: Conversion | null = null;
  const cancel = () => void conversion?.cancel();
  try {
    const video = await input.getPrimaryVideoTrack().catch(() => null);
    if (!video) throw new Error(translate(NO_VIDEO));
    const output = new mb.Output({
      format: new mb.Mp4OutputFormat({ fastStart: 'fragmented', minimumFragmentDuration: FRAGMENT_SECONDS }),
      target: new mb.StreamTarget(sequentialTarget(out)),
    });
    conversion = await mb.Conversion.init({
      input,
      output,
      tracks: 'primary',
      showWarnings: false,
      video: {
        codec: 'avc',
        width,
        height,
        fit: 'contain',
        frameRate: fps,
        bitrate: videoBitrate,
        keyFrameInterval: FRAGMENT_SECONDS,
        forceTranscode: true,
        // Rotation is turned into pixels: sites read the copy as it is stored.
        allowTransformationMetadata: false,
      },
      audio: (track) => audioChoice(mb, track, options.audioKbps),
    });
    const dropped = conversion.discardedTracks.find((d) => d.reason !== 'discarded_by_user' && d.reason !== 'max_track_count_reached');
    if (dropped) throw new Error(droppedText(dropped.track.type === 'video' ? 'video' : 'audio', dropped.reason));
    if (!conversion.isValid) throw new Error(translate(INVALID));
    if (onProgress) conversion.onProgress = (f) => onProgress(clampProgress(f));
    signal?.addEventListener('abort', cancel, { once: true });
    if (signal?.aborted) throw stopped();
    await conversion.execute();
    await out.close();
  } catch (e) {
    const error = signal?.aborted || e instanceof mb.ConversionCanceledError ? stopped() : e;
    return fail(error);
  } finally {
    signal?.removeEventListener('abort', cancel);
    input.dispose();
  }
}

/**
 * The posting copy of a browser export: checks the browser, probes the video, works out the
 * settings and makes the copy. Failures name where posting works.
 */
export async function makePostingCopy(reader: WebCopyReader, writer: WritableStream<Uint8Array>, options: { signal?: AbortSignal; onProgress?: (fraction: number) => void } = {}): Promise<void> {
  if (!(await canMakeWebCopies())) {
    await writer.abort().catch(() => {});
    throw new Error(unavailableText('post', undefined, { why: translate(NO_COPIES_WHY) }));
  }
  const withWhere = (message: string) => [message, worksText('post')].filter((t) => t !== '').join(' ');
  const probe = await probeWebVideo(reader);
  if (!probe) {
    await writer.abort().catch(() => {});
    throw new Error(withWhere(translate(UNREADABLE)));
  }
  try {
    await makeWebCopy(reader, writer, { ...webCopySettings(probe), ...options });
  } catch (e) {
    if (e instanceof Error && e.name === 'AbortError') throw e;
    throw new Error(withWhere(e instanceof Error ? e.message : String(e)));
  }
}

/** A writer that keeps everything written, for copies small enough to hold in memory. */
export function memoryWriter(): { writer: WritableStream<Uint8Array>; bytes: () => Uint8Array } {
  const parts: Uint8Array[] = [];
  const writer = new WritableStream<Uint8Array>({ write: (chunk) => void parts.push(chunk.slice()) });
  return {
    writer,
    bytes: () => concatBytes(parts),
  };
}
