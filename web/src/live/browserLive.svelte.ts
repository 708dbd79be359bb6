// The browser's road to going live: it records with MediaRecorder and hands the recording to
// the service in pieces; the service sends it on to each destination. Also the options every
// stream through the service carries (`relayOptions`).
import { translatable, translate } from '../core/i18n';
import { parseInvites } from './goLive';
import type { StreamDestination } from './destinations';
import type { LiveStatus } from './liveStatus';
import { QUALITIES, type ChatMode, type Quality, type StreamingData, type WatchAccess } from './streamingSettings.svelte';

export const SIGN_IN_TO_RELAY_APP = translatable('Sign in to stream through Quorvel, or in Go live on…, choose From this computer.');
export const SIGN_IN_TO_RELAY_BROWSER = translatable('Sign in to stream through Quorvel, or use the Quorvel app, which streams straight from your device.');

export interface WatchOptions {
  chatMode: ChatMode;
  rewind: boolean;
  access: WatchAccess;
  orgId?: string;
  invites?: string[];
  code?: string | null;
}

export interface RelayOptions {
  delayMinutes: number;
  startAt: number | null;
  watch: WatchOptions | null;
}

export interface RelayFacts {
  settings: Pick<StreamingData, 'delayMinutes' | 'watchPage' | 'chatMode' | 'watchRewind' | 'watchAccess' | 'watchOrgId' | 'watchInvites' | 'watchCode'>;
  routeInUse: 'device' | 'quorvel';
  signedIn: boolean;
  inApp: boolean;
}

/**
 * What a stream through the service is made with, or null when it doesn't go through the
 * service (unless forced, as scheduling is). Signed out, it can't go through at all.
 */
export function relayOptions(startAt: number | null, force: boolean, f: RelayFacts): RelayOptions | null {
  if (!force && f.routeInUse !== 'quorvel') return null;
  if (!f.signedIn) throw new Error(translate(f.inApp ? SIGN_IN_TO_RELAY_APP : SIGN_IN_TO_RELAY_BROWSER));
  const s = f.settings;
  let watch: WatchOptions | null = null;
  if (s.watchPage) {
    watch = { chatMode: s.chatMode, rewind: s.watchRewind, access: s.watchAccess };
    if (s.watchAccess === 'org' && s.watchOrgId) watch.orgId = s.watchOrgId;
    if (s.watchAccess === 'invited') {
      watch.invites = parseInvites(s.watchInvites);
      watch.code = s.watchCode.trim() || null;
    }
  }
  return { delayMinutes: s.delayMinutes, startAt, watch };
}

export type InputKind = 'web-h264' | 'web';

export interface RecorderOptions {
  options: MediaRecorderOptions & { videoKeyFrameIntervalDuration: number };
  timeSlice: number;
  input: InputKind;
}

const H264_TYPES = ['video/webm;codecs=avc1,opus', 'video/mp4;codecs=avc1,mp4a.40.2', 'video/mp4;codecs=avc1,opus', 'video/mp4;codecs=avc1'];
const OTHER_TYPES = ['video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm', 'video/mp4'];
const PIECE_MS = 2000;

/** Whether constructing a MediaRecorder reads `videoKeyFrameIntervalDuration` (so it honours it). */
function readsKeyFrameInterval(Recorder: typeof MediaRecorder): boolean {
  let read = false;
  const options = {};
  Object.defineProperty(options, 'videoKeyFrameIntervalDuration', {
    enumerable: true,
    get: () => {
      read = true;
      return PIECE_MS;
    },
  });
  try {
    new Recorder(new MediaStream(), options);
  } catch {
    /* only the reading matters */
  }
  return read;
}

/** How a browser records a stream for the service at this quality, or null when it can't. */
export function browserRecorderOptions(quality: Quality, Recorder: typeof MediaRecorder | undefined = globalThis.MediaRecorder): RecorderOptions | null {
  if (!Recorder) return null;
  const h264 = H264_TYPES.find((t) => Recorder.isTypeSupported(t));
  const mimeType = h264 ?? OTHER_TYPES.find((t) => Recorder.isTypeSupported(t));
  if (!mimeType) return null;
  return {
    options: { mimeType, videoBitsPerSecond: QUALITIES[quality].kbps * 1000, audioBitsPerSecond: 128_000, videoKeyFrameIntervalDuration: PIECE_MS },
    timeSlice: PIECE_MS,
    input: h264 && readsKeyFrameInterval(Recorder) ? 'web-h264' : 'web',
  };
}

/** The part of a service broadcast a browser session feeds. */
export interface RelayBroadcast {
  piece(seq: number, bytes: number): void;
  finish(seq: number): void;
}

/** The pieces a browser session keeps until they are uploaded. */
export class MemoryPieces {
  readonly pieces = new Map<number, Uint8Array>();
  async read(seq: number): Promise<Uint8Array> {
    const bytes = this.pieces.get(seq);
    if (!bytes) throw new Error(translate('Piece {seq} is gone.', [seq]));
    return bytes;
  }
  async done(seq: number): Promise<void> {
    this.pieces.delete(seq);
  }
  async clear(): Promise<void> {
    this.pieces.clear();
  }
}

export class BrowserLiveSession {
  status = $state<LiveStatus>({ session: 0, state: 'starting', error: null, seconds: 0, speed: null, destinations: [] });
  #seq = 0;
  #startedAt: number | null = null;
  #closed = false;
  #queue: Promise<void> = Promise.resolve();
  #clock: ReturnType<typeof setInterval> | undefined;

  constructor(
    readonly destinations: StreamDestination[],
    readonly relayed: RelayBroadcast,
    readonly recorder: RecorderOptions,
    readonly store: MemoryPieces = new MemoryPieces(),
  ) {}

  get over(): boolean {
    return this.status.state === 'ended' || this.status.state === 'failed';
  }

  /** A recorder chunk becomes the next piece; empty chunks and chunks after Stop are dropped. */
  write(blob: Blob): Promise<void> {
    this.#queue = this.#queue.then(async () => {
      if (this.#closed || blob.size === 0) return;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      if (this.#closed) return;
      const seq = this.#seq++;
      if (this.#startedAt === null) {
        this.#startedAt = Date.now();
        this.#clock = setInterval(() => this.#tick(), 1000);
      }
      this.store.pieces.set(seq, bytes);
      this.relayed.piece(seq, bytes.length);
      this.status = { ...this.status, state: 'live' };
      this.#tick();
    });
    return this.#queue;
  }

  #tick(): void {
    if (this.#startedAt !== null && !this.over) this.status = { ...this.status, seconds: Math.floor((Date.now() - this.#startedAt) / 1000) };
  }

  /** After the queued writes, tells the broadcast which piece was the last (-1: none). */
  async stop(): Promise<void> {
    await this.#queue;
    if (this.#closed) return;
    this.#closed = true;
    clearInterval(this.#clock);
    this.relayed.finish(this.#seq - 1);
    this.status = { ...this.status, state: 'ended' };
  }
}
