// A live stream from this computer: the native engine encodes once and sends to every
// destination. Chunks written here reach the encoder's standard input in order.
import { translatable, translate } from '../core/i18n';
import { invoke, invokeRaw, listen } from '../host';
import { keepWorking } from '../media/ffmpeg';
import { workingH264Encoder, type H264Encoder } from '../media/encoders';
import { cloudDestination, withoutCloud, type StreamDestination } from './destinations';
import { buildEncoderArgs, buildSenderArgs, planCaptions, type LiveSource } from './liveArgs';
import type { LiveStatus } from './liveStatus';
import type { Quality } from './streamingSettings.svelte';
import type { RelayOptions } from './browserLive.svelte';
import type { BroadcastOptions } from './broadcast/cloudBroadcasts';
import { liveAhead } from './broadcast/liveAhead.svelte';
import { LiveBroadcast } from './broadcast/liveBroadcast.svelte';

export const NO_LIVE_ENCODER = translatable('This copy of ffmpeg has no H.264 encoder to stream with.');

export interface LiveSessionOptions {
  /** Fills in stream keys from the keeper (`withStreamKeys`). */
  withKeys?: (d: StreamDestination[]) => Promise<StreamDestination[]>;
  encoder?: () => Promise<H264Encoder | null>;
  /** Through the service: the engine writes pieces that a broadcast uploads. */
  relay?: RelayOptions | null;
  /** A scheduled video's name and length, for its broadcast. */
  title?: string | null;
  durationSeconds?: number | null;
  /** Makes the broadcast; by default the one prepared ahead when it fits, else a new one. */
  broadcast?: (destinations: StreamDestination[], o: BroadcastOptions) => Promise<LiveBroadcast>;
}

async function serviceBroadcast(destinations: StreamDestination[], o: BroadcastOptions): Promise<LiveBroadcast> {
  const ahead = o.startAt == null ? liveAhead.take(destinations, o) : null;
  return ahead ? LiveBroadcast.from(ahead, destinations) : LiveBroadcast.create(destinations, o);
}

interface PieceEvent {
  session: number;
  id: string;
  seq: number;
  bytes: number;
  last: boolean;
}

export class DeviceLiveSession {
  status = $state<LiveStatus | null>(null);
  /** Destinations that have been live at least once: a later I/O error means a lost connection. */
  wentLive = $state<Set<string>>(new Set());
  relayed: LiveBroadcast | null = null;
  #queue: Promise<void> = Promise.resolve();
  #inputClosed = false;
  #working = false;
  #unlisten: (() => void) | null = null;
  #unlistenPieces: () => void = () => {};
  #ended: (s: LiveStatus) => void = () => {};
  #over = new Promise<LiveStatus>((r) => (this.#ended = r));

  private constructor(
    readonly id: number,
    readonly destinations: StreamDestination[],
  ) {}

  get over(): boolean {
    return this.status?.state === 'ended' || this.status?.state === 'failed';
  }

  /** Resolves with the last status once the stream has ended or failed. */
  finished(): Promise<LiveStatus> {
    return this.#over;
  }

  static async start(source: LiveSource, destinations: StreamDestination[], quality: Quality, o: LiveSessionOptions = {}): Promise<DeviceLiveSession> {
    const relay = o.relay ?? null;
    // A scheduled file goes up as fast as it can be read; the service plays it at its time.
    if (source.kind === 'file' && relay?.startAt != null) source = { ...source, ahead: true };
    const chosen = o.withKeys ? await o.withKeys(withoutCloud(destinations)) : withoutCloud(destinations);
    const row = await (o.encoder ?? workingH264Encoder)();
    if (!row) throw new Error(translate(NO_LIVE_ENCODER));
    let broadcast: LiveBroadcast | null = null;
    if (relay) {
      const options: BroadcastOptions = { startAt: relay.startAt, delayMinutes: relay.delayMinutes, watch: relay.watch, title: o.title, durationSeconds: o.durationSeconds };
      broadcast = await (o.broadcast ?? serviceBroadcast)(chosen, options);
      if (source.kind === 'file' && source.captions?.length) void broadcast.sendCaptions(source.captions.map((c) => ({ start: c.start, end: c.end, text: c.text })));
    }
    const plan = {
      encoderArgs: buildEncoderArgs(source, quality, row),
      fromStdin: source.kind === 'stdin' || (source.kind === 'screen' && (source.stdinFeed === true || source.camera !== undefined)),
      screen: source.kind === 'screen',
      captions: planCaptions(source),
      destinations: broadcast ? [{ id: cloudDestination().id, pieces: broadcast.id }] : chosen.map((d) => ({ id: d.id, args: buildSenderArgs(d) })),
    };
    // Events can come before the session number is known: keep them until it is.
    let session: DeviceLiveSession | null = null;
    const early: LiveStatus[] = [];
    const earlyPieces: PieceEvent[] = [];
    const unlistenStatus = listen<LiveStatus>('live-status', (e) => {
      if (session) {
        if (e.payload.session === session.id) session.#update(e.payload);
      } else early.push(e.payload);
    });
    const unlistenPieces = broadcast
      ? listen<PieceEvent>('live-piece', (e) => {
          if (session) {
            if (e.payload.session === session.id) session.#piece(e.payload);
          } else earlyPieces.push(e.payload);
        })
      : () => {};
    let id: number;
    try {
      id = await invoke<number>('live_start', { plan });
    } catch (e) {
      unlistenStatus();
      unlistenPieces();
      await broadcast?.stop().catch(() => {});
      throw e;
    }
    // Through the service, the engine's one destination is the service's own.
    session = new DeviceLiveSession(id, broadcast ? [cloudDestination()] : chosen);
    session.relayed = broadcast;
    session.#unlisten = unlistenStatus;
    session.#unlistenPieces = unlistenPieces;
    session.#working = true;
    void keepWorking(true);
    for (const p of earlyPieces) if (p.session === id) session.#piece(p);
    for (const s of early) if (s.session === id) session.#update(s);
    return session;
  }

  // The engine's last piece event may follow its final status; the pieces listener stops at it.
  #piece(p: PieceEvent): void {
    if (!this.relayed || p.id !== cloudDestination().id) return;
    if (!p.last) return this.relayed.piece(p.seq, p.bytes);
    this.relayed.finish(p.seq);
    this.#unlistenPieces();
  }

  #update(s: LiveStatus): void {
    const live = s.destinations.filter((d) => d.state === 'live' && !this.wentLive.has(d.id));
    if (live.length) this.wentLive = new Set([...this.wentLive, ...live.map((d) => d.id)]);
    this.status = s;
    if (s.state === 'ended' || s.state === 'failed') {
      this.#unlisten?.();
      this.#unlisten = null;
      this.#ended(s);
      if (this.#working) {
        this.#working = false;
        void keepWorking(false);
      }
    }
  }

  /**
   * Queues a chunk for the encoder; dropped once the input has closed. Bytes go as bytes: the
   * host's quickest road carries typed arrays only, and a Blob body takes about a second per
   * chunk through the network process, so a 250 ms feed falls further behind with each one.
   */
  write(chunk: Blob | Uint8Array): Promise<void> {
    this.#queue = this.#queue.then(async () => {
      if (this.#inputClosed) return;
      try {
        const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(await chunk.arrayBuffer());
        await invokeRaw('live_write', bytes, { 'x-live-session': String(this.id) });
      } catch {
        // The monitor reports what happens to the stream; later chunks are dropped.
        this.#inputClosed = true;
      }
    });
    return this.#queue;
  }

  async stop(): Promise<void> {
    await this.#queue;
    this.#inputClosed = true;
    await invoke('live_stop', { session: this.id });
  }
}

/** Records a media stream and writes each chunk into a live session. */
export class LiveFeed {
  #recorder: MediaRecorder | null = null;
  constructor(
    private readonly stream: MediaStream,
    private readonly session: { write(b: Blob | Uint8Array): Promise<void> },
    private readonly bitsPerSecond = 6_000_000,
    private readonly mimeType?: string,
  ) {}

  start(): void {
    const r = new MediaRecorder(this.stream, { mimeType: this.mimeType, videoBitsPerSecond: this.bitsPerSecond });
    r.ondataavailable = (e) => {
      if (e.data.size > 0) void this.session.write(e.data);
    };
    this.#recorder = r;
    r.start(250);
  }

  stop(): Promise<void> {
    const r = this.#recorder;
    if (!r || r.state === 'inactive') return Promise.resolve();
    return new Promise((resolve) => {
      r.addEventListener('stop', () => resolve(), { once: true });
      r.addEventListener('error', () => resolve(), { once: true });
      r.stop();
    });
  }
}
