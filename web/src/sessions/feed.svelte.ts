// The cloud feed: a camera without a direct link records its picture in short chunks and sends
// them through the relay socket as binary feed frames; the host plays them through a media source
// and redraws them as a live stream.
import { decodeFeedFrame, encodeFeedFrame, feedPayloadLimit } from './feedFrame';
import { targetFromUserAgent } from '../shell/platform';
import { serialise, type FrameOf } from './protocol';
import type { LinkState } from './rtcLink.svelte';

export const feedTiming = {
  chunkMs: 250,
  checkMs: 250,
  startMs: 15_000,
  againGapMs: 2_000,
  behindBytes: 2_097_152,
  caughtUpBytes: 262_144,
};

const soundTypes = ['video/webm;codecs=vp8,opus', 'video/webm', 'video/mp4'];
const silentTypes = ['video/webm;codecs=vp8', 'video/webm', 'video/mp4'];

export interface FeedRecorder {
  mimeType: string;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  start(timeslice: number): void;
  stop(): void;
}

export interface FeedSocket {
  text(frame: string): void;
  bytes(buffer: Uint8Array): void;
  queued(): number;
}

export interface FeedSenderOptions {
  id: string;
  socket: FeedSocket;
  makeRecorder?: (stream: MediaStream, type: string) => FeedRecorder;
  supported?: (type: string) => boolean;
  /** A stream of the tracks (tests run without MediaStream). */
  makeStream?: (tracks: MediaStreamTrack[]) => MediaStream;
}

export type FeedState = 'off' | 'sending' | 'behind';

/** Whether this platform can record a feed. */
export const feedRecordingPossible = (): boolean => typeof MediaRecorder !== 'undefined';

/** Whether this platform can play a feed: not on Linux, and with media sources and canvas capture. */
export function feedPlaybackPossible(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  if (targetFromUserAgent(userAgent) === 'linux') return false;
  return (
    typeof MediaSource !== 'undefined' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    typeof HTMLCanvasElement.prototype.captureStream === 'function'
  );
}

function defaultRecorder(stream: MediaStream, type: string): FeedRecorder {
  return new MediaRecorder(stream, {
    mimeType: type,
    videoBitsPerSecond: 1_500_000,
    audioBitsPerSecond: 64_000,
  }) as unknown as FeedRecorder;
}

export class FeedSender {
  state = $state<FeedState>('off');
  private n = 0;
  private seq = 0;
  private stream: MediaStream | null = null;
  private hasSound = false;
  private recorder: FeedRecorder | null = null;
  private chain: Promise<void> = Promise.resolve();
  private check: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly o: FeedSenderOptions) {}

  start(video: MediaStreamTrack, audio: MediaStreamTrack | null): void {
    const tracks = audio ? [video, audio] : [video];
    this.stream = this.o.makeStream ? this.o.makeStream(tracks) : new MediaStream(tracks);
    this.hasSound = audio !== null;
    this.stopCheck();
    this.restart();
  }

  again(): void {
    if (!this.stream || this.state === 'behind') return;
    this.restart();
  }

  stop(): void {
    this.halt();
    this.stopCheck();
    this.stream = null;
    this.n++;
    this.state = 'off';
  }

  private halt(): void {
    const r = this.recorder;
    this.recorder = null;
    if (!r) return;
    r.ondataavailable = r.onerror = null;
    try {
      r.stop();
    } catch {
      // Already stopped.
    }
  }

  private stopCheck(): void {
    if (this.check !== null) clearInterval(this.check);
    this.check = null;
  }

  private restart(): void {
    this.halt();
    const n = ++this.n;
    this.seq = 0;
    const stream = this.stream;
    if (!stream) return;
    const supported = this.o.supported ?? ((t: string) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(t));
    const chosen = (this.hasSound ? soundTypes : silentTypes).find((t) => supported(t));
    let recorder: FeedRecorder;
    try {
      if (!chosen) throw new Error('no type');
      recorder = (this.o.makeRecorder ?? defaultRecorder)(stream, chosen);
      recorder.ondataavailable = (e) => {
        if (e.data.size > 0) this.chain = this.chain.then(() => this.chunk(n, e.data)).catch(() => {});
      };
      recorder.onerror = () => {
        if (this.recorder === recorder) this.fail();
      };
      recorder.start(feedTiming.chunkMs);
    } catch {
      this.fail();
      return;
    }
    this.recorder = recorder;
    const type = recorder.mimeType || chosen || 'video/webm';
    this.o.socket.text(serialise({ v: 1, t: 'feed', id: this.o.id, n, type }));
    this.state = 'sending';
  }

  private fail(): void {
    this.halt();
    this.stopCheck();
    this.n++;
    this.state = 'off';
  }

  private async chunk(n: number, data: Blob): Promise<void> {
    if (n !== this.n) return;
    const bytes = new Uint8Array(await data.arrayBuffer());
    for (let at = 0; at < bytes.length; at += feedPayloadLimit) {
      if (n !== this.n || this.state !== 'sending') return;
      if (this.o.socket.queued() > feedTiming.behindBytes) {
        this.fallBehind();
        return;
      }
      const payload = bytes.subarray(at, at + feedPayloadLimit);
      this.o.socket.bytes(encodeFeedFrame({ id: this.o.id, n, seq: this.seq++, payload }));
    }
  }

  /** Too much waits in the socket: stop recording until it drains, then start a new recording. */
  private fallBehind(): void {
    this.halt();
    this.n++;
    this.state = 'behind';
    this.stopCheck();
    this.check = setInterval(() => {
      if (this.o.socket.queued() > feedTiming.caughtUpBytes) return;
      this.stopCheck();
      if (this.state === 'behind') this.restart();
    }, feedTiming.checkMs);
  }
}

export interface FeedPlayerLike {
  begin(type: string): boolean;
  append(bytes: Uint8Array): void;
  close(): void;
  readonly stream: MediaStream | null;
  onPlaying: ((playing: boolean) => void) | null;
}

export interface FeedCamera {
  id: string;
  stream: MediaStream | null;
  state: LinkState;
  relayed: true;
}

interface FeedEntry {
  player: FeedPlayerLike;
  n: number | null;
  next: number;
  playing: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface FeedReceiverOptions {
  send: (frame: FrameOf<'again'>) => void;
  makePlayer: () => FeedPlayerLike;
  onChange?: () => void;
  /** Whether bytes from this id may be asked to start again (a listed camera). */
  accepts?: (id: string) => boolean;
  now?: () => number;
}

export class FeedReceiver {
  cameras = $state<FeedCamera[]>([]);
  private entries = new Map<string, FeedEntry>();
  private lastAgain = new Map<string, number>();
  private readonly now: () => number;

  constructor(private readonly o: FeedReceiverOptions) {
    this.now = o.now ?? Date.now;
  }

  has(id: string): boolean {
    return this.entries.has(id);
  }

  feed(f: FrameOf<'feed'>): void {
    let entry = this.entries.get(f.id);
    if (!entry) {
      const player = this.o.makePlayer();
      const made: FeedEntry = { player, n: null, next: 0, playing: false, timer: null };
      player.onPlaying = (playing) => {
        if (this.entries.get(f.id) !== made) return;
        made.playing = playing;
        if (playing && made.timer !== null) {
          clearTimeout(made.timer);
          made.timer = null;
        }
        this.list(f.id, playing ? 'connected' : 'connecting');
      };
      this.entries.set(f.id, made);
      entry = made;
      this.list(f.id, 'connecting');
    }
    entry.n = f.n;
    entry.next = 0;
    if (!entry.player.begin(f.type)) {
      entry.n = null;
      this.list(f.id, 'failed');
      return;
    }
    this.list(f.id, 'connecting');
    if (entry.playing || entry.timer !== null) return;
    const e = entry;
    e.timer = setTimeout(() => {
      e.timer = null;
      if (this.entries.get(f.id) === e && !e.playing) this.list(f.id, 'failed');
    }, feedTiming.startMs);
  }

  bytes(data: ArrayBuffer | Uint8Array): void {
    const f = decodeFeedFrame(data);
    if (!f) return;
    const entry = this.entries.get(f.id);
    if (entry && entry.n !== null) {
      if (f.n === entry.n && f.seq === entry.next) {
        entry.next++;
        entry.player.append(f.payload);
        return;
      }
      if (f.n < entry.n) return;
      entry.n = null;
    }
    // A gap, an unannounced recording or bytes before any "feed": wait for a new recording.
    if (!entry && this.o.accepts && !this.o.accepts(f.id)) return;
    const now = this.now();
    if (now - (this.lastAgain.get(f.id) ?? -Infinity) < feedTiming.againGapMs) return;
    this.lastAgain.set(f.id, now);
    this.o.send({ v: 1, t: 'again', id: f.id });
  }

  drop(id: string): void {
    const entry = this.entries.get(id);
    this.lastAgain.delete(id);
    if (!entry) return;
    if (entry.timer !== null) clearTimeout(entry.timer);
    entry.player.onPlaying = null;
    entry.player.close();
    this.entries.delete(id);
    this.cameras = this.cameras.filter((c) => c.id !== id);
    this.o.onChange?.();
  }

  clear(): void {
    for (const id of [...this.entries.keys()]) this.drop(id);
    this.lastAgain.clear();
  }

  private list(id: string, state: LinkState): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    const old = this.cameras.find((c) => c.id === id);
    this.cameras = [...this.cameras.filter((c) => c.id !== id), { id, stream: entry.player.stream, state, relayed: true }];
    if (old?.state !== state) this.o.onChange?.();
  }
}

/** The media type a media source is asked for: base type and quoted codecs, defaults filled in. */
export function feedMediaType(type: string): string {
  const [base, ...params] = type.split(';').map((p) => p.trim());
  const codecs = params
    .map((p) => /^codecs\s*=\s*"?([^"]*)"?$/i.exec(p))
    .find((m) => m)?.[1];
  if (codecs !== undefined) return `${base};codecs="${codecs}"`;
  if (base === 'video/mp4') return 'video/mp4;codecs="avc1.42E01E,mp4a.40.2"';
  if (base === 'video/webm') return 'video/webm;codecs="vp8,opus"';
  return type;
}

/** Plays a feed through a media source in a hidden video and redraws it on a canvas, whose
 *  capture (with the video's sound where possible) is the camera's stream. */
export class FeedPlayer implements FeedPlayerLike {
  onPlaying: ((playing: boolean) => void) | null = null;
  readonly stream: MediaStream;
  private readonly video = document.createElement('video');
  private readonly canvas = document.createElement('canvas');
  private source: MediaSource | null = null;
  private buffer: SourceBuffer | null = null;
  private queue: Uint8Array[] = [];
  private audio: AudioContext | null = null;
  private draw: ReturnType<typeof setInterval>;
  private url: string | null = null;

  constructor() {
    this.video.muted = false;
    this.video.playsInline = true;
    this.video.autoplay = true;
    this.canvas.width = 640;
    this.canvas.height = 360;
    this.stream = this.canvas.captureStream(30);
    try {
      this.audio = new AudioContext();
      const from = this.audio.createMediaElementSource(this.video);
      const to = this.audio.createMediaStreamDestination();
      from.connect(to);
      for (const t of to.stream.getAudioTracks()) this.stream.addTrack(t);
    } catch {
      this.audio = null;
    }
    this.video.addEventListener('playing', () => this.onPlaying?.(true));
    this.video.addEventListener('waiting', () => this.onPlaying?.(false));
    const context = this.canvas.getContext('2d');
    this.draw = setInterval(() => {
      const v = this.video;
      if (!context || v.readyState < 2 || !v.videoWidth) return;
      if (this.canvas.width !== v.videoWidth || this.canvas.height !== v.videoHeight) {
        this.canvas.width = v.videoWidth;
        this.canvas.height = v.videoHeight;
      }
      context.drawImage(v, 0, 0);
    }, 1000 / 30);
  }

  begin(type: string): boolean {
    const wanted = feedMediaType(type);
    if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(wanted)) return false;
    this.dropSource();
    const source = new MediaSource();
    this.source = source;
    source.addEventListener(
      'sourceopen',
      () => {
        if (this.source !== source) return;
        try {
          const buffer = source.addSourceBuffer(wanted);
          buffer.mode = 'sequence';
          buffer.addEventListener('updateend', () => {
            if (this.buffer === buffer) this.feedOn();
          });
          this.buffer = buffer;
          this.feedOn();
        } catch {
          this.buffer = null;
        }
      },
      { once: true },
    );
    this.url = URL.createObjectURL(source);
    this.video.src = this.url;
    void this.audio?.resume().catch(() => {});
    return true;
  }

  append(bytes: Uint8Array): void {
    this.queue.push(bytes.slice());
    this.feedOn();
  }

  close(): void {
    clearInterval(this.draw);
    this.dropSource();
    this.video.removeAttribute('src');
    this.video.load();
    for (const t of this.stream.getTracks()) t.stop();
    void this.audio?.close().catch(() => {});
    this.audio = null;
  }

  private dropSource(): void {
    this.buffer = null;
    this.source = null;
    this.queue = [];
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
  }

  private feedOn(): void {
    const buffer = this.buffer;
    const v = this.video;
    if (!buffer || buffer.updating || this.source?.readyState !== 'open') return;
    const ranges = buffer.buffered;
    if (ranges.length > 0) {
      const end = ranges.end(ranges.length - 1);
      if (end - v.currentTime > 1.2) v.currentTime = Math.max(0, end - 0.3);
      const start = ranges.start(0);
      if (v.currentTime - start > 30) {
        try {
          buffer.remove(start, v.currentTime - 20);
          return;
        } catch {
          // Keep going with what's buffered.
        }
      }
    }
    if (v.paused && ranges.length > 0) {
      v.play().catch(() => {
        v.muted = true;
        void v.play().catch(() => {});
      });
    }
    const next = this.queue.shift();
    if (!next) return;
    try {
      buffer.appendBuffer(next as Uint8Array<ArrayBuffer>);
    } catch {
      this.queue = [];
    }
  }
}
