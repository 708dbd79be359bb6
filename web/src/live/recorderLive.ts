// Going live while recording: the recorder's own chunks feed the live encoder, so one capture
// and one in-page encoder serve both the file and the stream.
import { translatable, translate } from '../core/i18n';
import { CANCELLED } from '../media/recorder/countdown.svelte';
import { Mp4Repair } from '../media/mp4Repair';
import type { StreamDestination } from './destinations';
import type { LiveSource } from './liveArgs';

/** Where a recording source can go live; `screenHere` is whether screen streaming works here. */
export type LiveReach = 'yes' | 'needs-video' | 'screen-not-here';

export function liveReach(how: 'camera' | 'screen' | 'both' | 'audio', screenHere: boolean): LiveReach {
  if (how === 'audio') return 'needs-video';
  if (how === 'camera') return 'yes';
  return screenHere ? 'yes' : 'screen-not-here';
}

/** Why a screen and camera recording can't stream in this desktop app. */
export const COMPOSITE_TOO_SLOW = translatable("it can't put the screen and camera together fast enough to stream them");

export const NEEDS_VIDEO = translatable('Going live needs video. Choose Camera, Screen, or Screen and camera.');

export interface WritableSession {
  write(b: Blob | Uint8Array): Promise<void>;
  stop(): Promise<void>;
}

/**
 * Passes a recorder's chunks on to a live session in their order. Linux WebKit's fragmented
 * MP4 is repaired on the way, as it is for the file, or FFmpeg loses fragments.
 */
export class RecorderFeed {
  #chain: Promise<void> = Promise.resolve();
  #repair: Mp4Repair | null;
  #stopped = false;

  constructor(
    private readonly session: WritableSession,
    repair: boolean,
  ) {
    this.#repair = repair ? new Mp4Repair() : null;
  }

  readonly push = (chunk: Blob): void => {
    if (this.#stopped) return;
    this.#chain = this.#chain.then(async () => {
      const bytes = new Uint8Array(await chunk.arrayBuffer());
      const out = this.#repair ? this.#repair.push(bytes) : bytes;
      if (out.length > 0) void this.session.write(out);
    });
  };

  /** Writes what is queued, then stops the session (once). */
  async stop(): Promise<void> {
    if (this.#stopped) return;
    this.#stopped = true;
    await this.#chain.catch(() => {});
    await this.session.stop();
  }
}

/** The live source of a recording fed through standard input. */
export function recordingSource(hasAudio: boolean, width: number, height: number): LiveSource {
  return { kind: 'stdin', hasAudio, tall: height > width };
}

export interface LiveRecordingStart<R, S extends WritableSession> {
  /** False once the recorder panel has closed. */
  open: () => boolean;
  /** Starts the stream; without it the recording doesn't go live. */
  live?: () => Promise<S>;
  /** Whether the recorder's pieces need the fragmented-MP4 repair on the way. */
  repair: boolean;
  /** Told the session as soon as it exists, so its lines show during the countdown. */
  onSession?: (session: S) => void;
  /** The countdown and the recorder's start, given the feed's chunk callback when live. */
  record: (onChunk: ((chunk: Blob) => void) | undefined) => Promise<R>;
  /** Throws away a recorder that started after the panel closed. */
  discard: (recorder: R) => Promise<void>;
}

/**
 * Starts the stream, then the recording that feeds it. A panel can close while either is still
 * coming (the live start or the recorder's start after the countdown); nothing it started may
 * outlive it, so what arrives late is ended at once and the start fails as cancelled.
 */
export async function startLiveRecording<R, S extends WritableSession>(o: LiveRecordingStart<R, S>): Promise<{ recorder: R; feed: RecorderFeed | null }> {
  const closed = () => new Error(translate(CANCELLED));
  let feed: RecorderFeed | null = null;
  try {
    if (o.live) {
      const session = await o.live();
      feed = new RecorderFeed(session, o.repair);
      o.onSession?.(session);
      if (!o.open()) throw closed();
    }
    const recorder = await o.record(feed?.push);
    if (!o.open()) {
      await o.discard(recorder).catch(() => {});
      throw closed();
    }
    return { recorder, feed };
  } catch (e) {
    await feed?.stop().catch(() => {});
    throw e;
  }
}

/**
 * Whether a screen recording can stream here. The screen alone streams its own pieces; with a
 * camera beside, the two pictures must be put together as they record, which this desktop's
 * web view does at about 4 frames a second at 1080p: there only a browser can.
 */
export function screenStreamsHere(how: string, app: boolean, canCaptureScreen: boolean): boolean {
  if (how === 'both') return !app && canCaptureScreen;
  return app || canCaptureScreen;
}
