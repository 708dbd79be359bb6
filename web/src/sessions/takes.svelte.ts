// The camera's own full-quality recording of a take, sent to the host over the link's "takes"
// data channel after the host stops recording, and written beside the host's recording before
// it takes that recording's place. The host's recording is never touched until the camera's
// file is complete; every failure leaves it as it is.
import { translate } from '../core/i18n';

export const takePiece = 16_384;
export const takeHighWater = 1_048_576;
export const takeLowWater = 262_144;
export const takeDrainMs = 250;
export const takeSilentMs = 180_000;
export const takeBitsPerSecond = 8_000_000;
export const takeChunkMs = 1_000;
const typeLimit = 100;

export type TakeMessage =
  | { t: 'want'; take: string; from: number }
  | { t: 'file'; take: string; size: number; type: string; from: number }
  | { t: 'done' | 'none' | 'got' | 'drop'; take: string };

const offset = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

/** A "takes" channel text message, or null for anything that isn't one. */
export function parseTakeMessage(text: string): TakeMessage | null {
  let o: unknown;
  try {
    o = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof o !== 'object' || o === null || Array.isArray(o)) return null;
  const m = o as Record<string, unknown>;
  const take = m.take;
  if (typeof take !== 'string' || take.length < 1 || take.length > 64) return null;
  switch (m.t) {
    case 'want':
      return offset(m.from) ? { t: 'want', take, from: m.from } : null;
    case 'file':
      return offset(m.size) && offset(m.from) && typeof m.type === 'string' && m.type.length <= typeLimit
        ? { t: 'file', take, size: m.size, type: m.type, from: m.from }
        : null;
    case 'done':
    case 'none':
    case 'got':
    case 'drop':
      return { t: m.t, take };
    default:
      return null;
  }
}

/** The part of a data channel both ends use. */
export interface TakeChannel {
  readonly readyState: string;
  binaryType: string;
  readonly bufferedAmount: number;
  bufferedAmountLowThreshold: number;
  send(data: string | ArrayBuffer | Uint8Array<ArrayBuffer>): void;
  addEventListener(type: string, listener: (e: Event) => void): void;
  removeEventListener(type: string, listener: (e: Event) => void): void;
}

/** Follows a channel's messages and closing until the returned function is called. */
function follow(channel: TakeChannel, on: { message(data: unknown): void; open?(): void; close(): void }): () => void {
  const message = (e: Event) => on.message((e as MessageEvent).data);
  const open = () => on.open?.();
  const close = () => on.close();
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('message', message);
  channel.addEventListener('open', open);
  channel.addEventListener('close', close);
  return () => {
    channel.removeEventListener('message', message);
    channel.removeEventListener('open', open);
    channel.removeEventListener('close', close);
  };
}

function trySend(channel: TakeChannel | null, data: string | Uint8Array<ArrayBuffer>): boolean {
  if (!channel || channel.readyState !== 'open') return false;
  try {
    channel.send(data);
    return true;
  } catch {
    return false;
  }
}

const text = (m: TakeMessage) => JSON.stringify(m);

// ---- The camera's end ----

/** The part of a media recorder the camera uses. */
export interface TakeRecorder {
  readonly mimeType: string;
  readonly state: string;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: (() => void) | null;
  start(timeslice: number): void;
  stop(): void;
}

export const takeTypes = ['video/mp4', 'video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm'];

export interface TakeSenderOptions {
  /** A recorder for the stream in the type given; the platform's MediaRecorder otherwise. */
  makeRecorder?: (stream: MediaStream, type: string) => TakeRecorder;
  supported?: (type: string) => boolean;
}

export interface TakeStatus {
  take: string;
  phase: 'recording' | 'ready' | 'sending' | 'sent' | 'failed';
  sent: number;
  size: number;
}

interface TakeEntry {
  id: string;
  type: string;
  chunks: Blob[];
  blob: Blob | null;
  failed: boolean;
}

export class TakeSender {
  status = $state<TakeStatus | null>(null);
  private entries = new Map<string, TakeEntry>();
  private current: { id: string; recorder: TakeRecorder } | null = null;
  private channel: TakeChannel | null = null;
  private unfollow: (() => void) | null = null;
  private request: { take: string; from: number } | null = null;
  private generation = 0;

  constructor(private readonly o: TakeSenderOptions = {}) {}

  /** Whether this platform can record a take at all. */
  static possible(): boolean {
    return typeof MediaRecorder !== 'undefined';
  }

  get recording(): boolean {
    return this.current !== null;
  }

  /** The finished file of the take shown in `status`, or null. */
  get unsent(): Blob | null {
    const s = this.status;
    return s ? (this.entries.get(s.take)?.blob ?? null) : null;
  }

  start(take: string, stream: MediaStream, type: string): void {
    if (this.current?.id === take || this.entries.has(take)) return;
    this.stop();
    const supported = this.o.supported ?? ((t: string) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(t));
    const chosen = [type, ...takeTypes].find((t) => supported(t));
    const entry: TakeEntry = { id: take, type: chosen ?? type, chunks: [], blob: null, failed: false };
    this.entries.set(take, entry);
    let recorder: TakeRecorder;
    try {
      if (!chosen) throw new Error('no type');
      recorder = this.o.makeRecorder
        ? this.o.makeRecorder(stream, chosen)
        : (new MediaRecorder(stream, { mimeType: chosen, videoBitsPerSecond: takeBitsPerSecond }) as unknown as TakeRecorder);
    } catch {
      this.fail(entry);
      return;
    }
    const current = { id: take, recorder };
    recorder.ondataavailable = (e) => {
      if (e.data.size <= 0 || entry.failed) return;
      entry.chunks.push(e.data);
      // While recording, `size` counts the bytes recorded so far.
      const s = this.status;
      if (s?.take === take && s.phase === 'recording') this.status = { ...s, size: s.size + e.data.size };
    };
    recorder.onstop = () => {
      if (this.current === current) this.current = null;
      if (entry.failed || this.entries.get(take) !== entry) return;
      entry.blob = new Blob(entry.chunks, { type: recorder.mimeType || entry.type });
      entry.chunks = [];
      if (this.status?.take === take) this.status = { take, phase: 'ready', sent: 0, size: entry.blob.size };
      this.serve();
    };
    recorder.onerror = () => {
      if (this.current === current) this.current = null;
      this.fail(entry);
    };
    this.current = current;
    this.generation++;
    this.status = { take, phase: 'recording', sent: 0, size: 0 };
    try {
      recorder.start(takeChunkMs);
    } catch {
      this.current = null;
      this.fail(entry);
    }
  }

  private fail(entry: TakeEntry): void {
    entry.failed = true;
    entry.chunks = [];
    entry.blob = null;
    if (this.status?.take === entry.id) this.status = { take: entry.id, phase: 'failed', sent: 0, size: 0 };
    this.serve();
  }

  /** Stops the running recorder; the file is ready once it has handed over its last chunk. */
  stop(): void {
    const current = this.current;
    if (!current) return;
    try {
      if (current.recorder.state !== 'inactive') current.recorder.stop();
      else current.recorder.onstop?.();
    } catch {
      const entry = this.entries.get(current.id);
      this.current = null;
      if (entry) this.fail(entry);
    }
  }

  setChannel(channel: TakeChannel | null): void {
    if (channel === this.channel) return;
    this.unfollow?.();
    this.unfollow = null;
    this.channel = channel;
    this.generation++;
    this.request = null;
    this.unsend();
    if (!channel) return;
    channel.bufferedAmountLowThreshold = takeLowWater;
    this.unfollow = follow(channel, {
      message: (data) => {
        if (this.channel === channel && typeof data === 'string') this.message(parseTakeMessage(data));
      },
      close: () => {
        if (this.channel !== channel) return;
        this.generation++;
        this.request = null;
        this.unsend();
      },
    });
  }

  /** A take that was being sent is ready again: the host asks anew on the next channel. */
  private unsend(): void {
    const s = this.status;
    if (s?.phase === 'sending') this.status = { ...s, phase: 'ready', sent: 0 };
  }

  /** Stops recording and forgets every take (the camera stops sending its picture). */
  clear(): void {
    const current = this.current;
    this.current = null;
    if (current) {
      current.recorder.onstop = current.recorder.ondataavailable = current.recorder.onerror = null;
      try {
        if (current.recorder.state !== 'inactive') current.recorder.stop();
      } catch {
        // Already stopped.
      }
    }
    this.entries.clear();
    this.request = null;
    this.generation++;
    this.status = null;
  }

  private forget(take: string): void {
    if (this.current?.id === take) return;
    this.entries.delete(take);
  }

  private message(m: TakeMessage | null): void {
    if (!m) return;
    switch (m.t) {
      case 'want':
        this.request = { take: m.take, from: m.from };
        this.generation++;
        this.serve();
        return;
      case 'got':
        this.forget(m.take);
        if (this.status?.take === m.take) this.status = { ...this.status, phase: 'sent' };
        return;
      case 'drop':
        this.forget(m.take);
        if (this.status?.take === m.take) this.status = null;
        return;
      default:
        return;
    }
  }

  private serve(): void {
    const request = this.request;
    const channel = this.channel;
    if (!request || !channel || channel.readyState !== 'open') return;
    const entry = this.entries.get(request.take);
    if (entry && !entry.failed && !entry.blob) return; // still recording: the request waits
    this.request = null;
    const generation = ++this.generation;
    if (!entry?.blob) {
      trySend(channel, text({ t: 'none', take: request.take }));
      return;
    }
    void this.send(channel, entry, entry.blob, Math.min(request.from, entry.blob.size), generation);
  }

  private async send(channel: TakeChannel, entry: TakeEntry, blob: Blob, from: number, generation: number): Promise<void> {
    const take = entry.id;
    const live = () => generation === this.generation && this.channel === channel && channel.readyState === 'open';
    if (!trySend(channel, text({ t: 'file', take, size: blob.size, type: blob.type || entry.type, from }))) return;
    this.status = { take, phase: 'sending', sent: from, size: blob.size };
    const block = 64 * takePiece;
    for (let at = from; at < blob.size; ) {
      const bytes = new Uint8Array(await blob.slice(at, Math.min(at + block, blob.size)).arrayBuffer());
      for (let i = 0; i < bytes.length; i += takePiece) {
        if (channel.bufferedAmount > takeHighWater) await drained(channel);
        if (!live()) return;
        // The channel copies what it sends.
        const piece = bytes.subarray(i, i + takePiece);
        if (!trySend(channel, piece)) return;
        at += piece.length;
      }
      // Progress once per block: a state change per piece costs more than the sending.
      if (this.status?.take === take) this.status = { take, phase: 'sending', sent: at, size: blob.size };
      if (!live()) return;
    }
    if (live()) trySend(channel, text({ t: 'done', take }));
  }
}

/** Waits until the channel's buffer drains to its low-water mark, or 250 ms at most. */
function drained(channel: TakeChannel): Promise<void> {
  return new Promise((done) => {
    const finish = () => {
      clearTimeout(timer);
      channel.removeEventListener('bufferedamountlow', finish);
      channel.removeEventListener('close', finish);
      done();
    };
    const timer = setTimeout(finish, takeDrainMs);
    channel.addEventListener('bufferedamountlow', finish);
    channel.addEventListener('close', finish);
  });
}

// ---- The host's end ----

export interface TakeWriter {
  write(bytes: Uint8Array): Promise<void>;
  /** Closes, finalises and swaps the file in; answers the final path. */
  finish(): Promise<string>;
  abort(): Promise<void>;
}

export interface TakeSink {
  open(path: string, type: string): Promise<TakeWriter>;
}

export type TransferState = 'waiting' | 'receiving' | 'saving' | 'done' | 'failed';

export interface TakeTransfer {
  take: string;
  camera: string;
  path: string;
  state: TransferState;
  got: number;
  size: number | null;
  result: string | null;
  why: string | null;
}

export interface TakeReceiverOptions {
  sink: TakeSink;
  /** Free bytes where the takes are written; null when unknown. */
  freeSpace?: () => Promise<number | null>;
  /** Bytes that must stay free beyond the file. */
  floor?: number;
  /** "1.2 GB"-style size text. */
  sizeText?: (bytes: number) => string;
  onStart?: (t: TakeTransfer) => void;
  onDone?: (t: TakeTransfer) => void;
  onFailed?: (t: TakeTransfer) => void;
  onChange?: () => void;
  now?: () => number;
}

interface Receiving {
  t: TakeTransfer;
  at: number;
  chain: Promise<void>;
  writer: TakeWriter | null;
  opened: boolean;
  /** The MiB of the file last published; -1 until a piece of this sending came. */
  mark?: number;
}

export const takeTexts = {
  changed: () => translate("The camera's recording changed while it was being sent."),
  tooMuch: () => translate('The camera sent more data than expected.'),
  none: () => translate('The camera has no recording of its own for this take.'),
  partial: () => translate("Only part of the camera's recording arrived."),
  left: () => translate('The camera left before its recording arrived.'),
  ended: () => translate("The session ended before the camera's recording arrived."),
  silent: () => translate("The camera's recording didn't arrive."),
  writeFailed: (why: string) => translate("Couldn't save the camera's recording: {why}", [why]),
  noSpace: (needs: string, free: string) =>
    translate("Not enough free space for the camera's recording. It needs {needs}, and only {free} is left.", [needs, free]),
};

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class TakeReceiver {
  transfers = $state<TakeTransfer[]>([]);
  private list: Receiving[] = [];
  private channels = new Map<string, { channel: TakeChannel; unfollow: () => void }>();
  private active = new Map<string, Receiving>();
  private readonly now: () => number;

  constructor(private readonly o: TakeReceiverOptions) {
    this.now = o.now ?? Date.now;
  }

  private publish(): void {
    this.transfers = this.list.map((r) => ({ ...r.t }));
    this.o.onChange?.();
  }

  channel(camera: string, channel: TakeChannel): void {
    this.channels.get(camera)?.unfollow();
    this.endRequest(camera);
    const unfollow = follow(channel, {
      message: (data) => {
        if (this.channels.get(camera)?.channel === channel) this.message(camera, data);
      },
      open: () => this.ask(camera),
      close: () => {
        if (this.channels.get(camera)?.channel !== channel) return;
        this.endRequest(camera);
        this.publish();
      },
    });
    this.channels.set(camera, { channel, unfollow });
    this.ask(camera);
  }

  /** Ends the camera's active request; a transfer under way waits to resume from `got`. */
  private endRequest(camera: string): void {
    const r = this.active.get(camera);
    this.active.delete(camera);
    if (r?.t.state === 'receiving') r.t.state = 'waiting';
  }

  expect(take: string, camera: string, path: string): void {
    if (this.list.some((r) => r.t.take === take)) return;
    const t: TakeTransfer = { take, camera, path, state: 'waiting', got: 0, size: null, result: null, why: null };
    this.list.push({ t, at: this.now(), chain: Promise.resolve(), writer: null, opened: false });
    this.publish();
    this.ask(camera);
  }

  /** The host kept nothing of this take: the camera may forget it. */
  discard(take: string, camera: string): void {
    trySend(this.channels.get(camera)?.channel ?? null, text({ t: 'drop', take }));
  }

  drop(camera: string, reason = takeTexts.left()): void {
    for (const r of this.list) if (r.t.camera === camera) this.fail(r, reason);
    const c = this.channels.get(camera);
    c?.unfollow();
    this.channels.delete(camera);
    this.active.delete(camera);
  }

  clear(): void {
    for (const r of this.list) this.fail(r, takeTexts.ended());
    for (const c of this.channels.values()) c.unfollow();
    this.channels.clear();
    this.active.clear();
  }

  /** Fails transfers that have been silent too long (the host's 20 s timer). */
  check(): void {
    const now = this.now();
    for (const r of this.list) if (r.t.state !== 'saving' && now - r.at > takeSilentMs) this.fail(r, takeTexts.silent());
  }

  private ask(camera: string): void {
    const channel = this.channels.get(camera)?.channel;
    if (!channel || channel.readyState !== 'open' || this.active.has(camera)) return;
    const next = this.list.find((r) => r.t.camera === camera && (r.t.state === 'waiting' || r.t.state === 'receiving'));
    if (!next) return;
    this.active.set(camera, next);
    next.at = this.now();
    trySend(channel, text({ t: 'want', take: next.t.take, from: next.t.got }));
  }

  private message(camera: string, data: unknown): void {
    const r = this.active.get(camera);
    if (!r) return;
    if (typeof data !== 'string') {
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : null;
      if (bytes) this.bytes(r, bytes);
      return;
    }
    const m = parseTakeMessage(data);
    if (!m || m.take !== r.t.take) return;
    r.at = this.now();
    switch (m.t) {
      case 'file':
        return this.file(r, m);
      case 'none':
        return this.fail(r, takeTexts.none());
      case 'done':
        return this.done(r);
      default:
        return;
    }
  }

  private file(r: Receiving, m: Extract<TakeMessage, { t: 'file' }>): void {
    const t = r.t;
    if (m.from !== t.got || (t.size !== null && m.size !== t.size) || m.from > m.size) return this.fail(r, takeTexts.changed());
    t.size = m.size;
    t.state = 'receiving';
    r.mark = -1;
    if (!r.opened) {
      r.opened = true;
      const needs = m.size - m.from;
      r.chain = r.chain.then(async () => {
        if (t.state === 'failed') return;
        const free = this.o.freeSpace ? await this.o.freeSpace().catch(() => null) : null;
        const floor = this.o.floor ?? 0;
        if (free !== null && needs + floor > free) {
          const size = this.o.sizeText ?? ((n: number) => `${n}`);
          this.fail(r, takeTexts.noSpace(size(needs + floor), size(free)));
          return;
        }
        const failed = () => (t.state as TransferState) === 'failed';
        if (failed()) return;
        try {
          r.writer = await this.o.sink.open(t.path, m.type);
        } catch (e) {
          this.fail(r, takeTexts.writeFailed(messageOf(e)));
          return;
        }
        if (failed()) {
          await r.writer.abort().catch(() => {});
          return;
        }
        this.o.onStart?.({ ...t });
      });
    }
    this.publish();
  }

  private bytes(r: Receiving, bytes: Uint8Array): void {
    const t = r.t;
    if (t.state !== 'receiving') return;
    r.at = this.now();
    t.got += bytes.length;
    if (t.size !== null && t.got > t.size) return this.fail(r, takeTexts.tooMuch());
    const copy = bytes.slice();
    r.chain = r.chain.then(async () => {
      if (t.state === 'failed' || !r.writer) return;
      try {
        await r.writer.write(copy);
      } catch (e) {
        this.fail(r, takeTexts.writeFailed(messageOf(e)));
      }
    });
    // Progress at the first piece and then once per MiB: publishing every piece costs more than receiving it.
    const mark = Math.floor(t.got / (64 * takePiece));
    if (mark !== r.mark || t.got === t.size) {
      r.mark = mark;
      this.publish();
    }
  }

  private done(r: Receiving): void {
    const t = r.t;
    if (t.state !== 'receiving' || !r.opened || t.got !== t.size) return this.fail(r, takeTexts.partial());
    t.state = 'saving';
    this.publish();
    r.chain = r.chain.then(async () => {
      if (t.state !== 'saving') return;
      if (!r.writer) return this.fail(r, takeTexts.partial());
      try {
        t.result = await r.writer.finish();
      } catch (e) {
        this.fail(r, messageOf(e), false);
        return;
      }
      t.state = 'done';
      trySend(this.channels.get(t.camera)?.channel ?? null, text({ t: 'got', take: t.take }));
      if (this.active.get(t.camera) === r) this.active.delete(t.camera);
      this.publish();
      this.o.onDone?.({ ...t });
      this.ask(t.camera);
    });
  }

  private fail(r: Receiving, why: string, abort = true): void {
    const t = r.t;
    if (t.state === 'done' || t.state === 'failed') return;
    t.state = 'failed';
    t.why = why;
    if (abort) {
      r.chain = r.chain.then(async () => {
        await r.writer?.abort().catch(() => {});
        r.writer = null;
      });
    }
    const wasActive = this.active.get(t.camera) === r;
    if (wasActive) this.active.delete(t.camera);
    this.publish();
    if (wasActive) this.ask(t.camera);
    this.o.onFailed?.({ ...t });
  }
}
