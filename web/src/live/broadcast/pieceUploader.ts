// Sends a broadcast's pieces to the service one at a time and in number order, retrying with
// growing waits until the service takes them or ends the broadcast.
import { CloudError, errorText } from '../../online/client';
import { PieceGone, type PieceStore } from './pieceStores';

export type UploadState = 'sending' | 'retrying' | 'done' | 'ended';

export interface UploadStatus {
  state: UploadState;
  waiting: number;
  behindSeconds: number;
  error: string | null;
}

export interface UploaderDeps {
  store: PieceStore;
  /** Where to upload the piece (the service's answer). */
  pieceUrl: (seq: number, bytes: number) => Promise<string>;
  put: (url: string, bytes: Uint8Array) => Promise<void>;
  end: (lastSeq: number) => Promise<void>;
  onChange?: (status: UploadStatus) => void;
}

/** Waits after the 1st, 2nd, 3rd, 4th and every later failure in a row. */
export const RETRY_WAITS_MS = [1000, 2000, 4000, 8000, 15000];
/** A piece holds about two seconds of stream. */
const PIECE_SECONDS = 2;

export class PieceUploader {
  state: UploadState = 'sending';
  error: string | null = null;
  lastSentAt: number | null = null;
  lastSeq: number | null = null;
  stopped = false;
  #queue: { seq: number; bytes: number }[] = [];
  #wake: (() => void) | null = null;
  #running: Promise<void> | null = null;

  constructor(private readonly deps: UploaderDeps) {}

  get waiting(): number {
    return this.#queue.length;
  }

  get behindSeconds(): number {
    return this.#queue.length * PIECE_SECONDS;
  }

  get status(): UploadStatus {
    return { state: this.state, waiting: this.waiting, behindSeconds: this.behindSeconds, error: this.error };
  }

  /** Queues a piece (byte count 0: unknown, the bytes read count). */
  add(seq: number, bytes: number): void {
    if (this.stopped || this.state === 'done' || this.state === 'ended') return;
    if (this.#queue.some((p) => p.seq === seq)) return;
    this.#queue.push({ seq, bytes });
    this.#queue.sort((a, b) => a.seq - b.seq);
    this.#changed();
    this.#run();
  }

  /** No piece comes after `lastSeq` (-1: none was made); the end goes once the queue is sent. */
  finish(lastSeq: number): void {
    this.lastSeq = lastSeq;
    this.#changed();
    this.#run();
  }

  /** Stops where it is and clears the piece store. */
  async cancel(): Promise<void> {
    this.stopped = true;
    this.#wake?.();
    await this.#running;
    await this.deps.store.clear().catch(() => {});
  }

  /** Resolves when the loop has stopped (done, ended or cancelled). */
  settled(): Promise<void> {
    return this.#running ?? Promise.resolve();
  }

  #changed(): void {
    this.deps.onChange?.(this.status);
  }

  #run(): void {
    if (this.#running) {
      this.#wake?.();
      return;
    }
    this.#running = this.#loop().finally(() => {
      this.#running = null;
    });
  }

  #sleep(ms: number | null): Promise<void> {
    return new Promise((resolve) => {
      const timer = ms === null ? null : setTimeout(() => done(), ms);
      const done = () => {
        if (timer !== null) clearTimeout(timer);
        this.#wake = null;
        resolve();
      };
      this.#wake = done;
    });
  }

  async #loop(): Promise<void> {
    let failures = 0;
    while (!this.stopped) {
      const piece = this.#queue[0];
      try {
        if (!piece) {
          if (this.lastSeq === null) {
            await this.#sleep(null);
            continue;
          }
          await this.deps.end(this.lastSeq);
          this.state = 'done';
          this.error = null;
          this.#changed();
          await this.deps.store.clear().catch(() => {});
          return;
        }
        let bytes: Uint8Array;
        try {
          bytes = await this.deps.store.read(piece.seq);
        } catch (e) {
          if (!(e instanceof PieceGone)) throw e;
          // Its file is gone (the cache was cleaned): retrying can never bring it back, and
          // holding on would keep every later piece and the end from going.
          console.warn(`Piece ${piece.seq} is gone; the stream goes on without it.`);
          this.#queue.shift();
          this.#changed();
          continue;
        }
        if (this.stopped) return;
        const url = await this.deps.pieceUrl(piece.seq, piece.bytes || bytes.length);
        await this.deps.put(url, bytes);
        await this.deps.store.done(piece.seq).catch(() => {});
        if (this.#queue[0] === piece) this.#queue.shift();
        this.lastSentAt = Date.now();
        failures = 0;
        if (this.state === 'retrying') {
          this.state = 'sending';
          this.error = null;
        }
        this.#changed();
      } catch (e) {
        if (this.stopped) return;
        if (e instanceof CloudError && (e.status === 404 || e.status === 409) && e.code !== 'past_end') {
          this.state = 'ended';
          this.#queue = [];
          this.#changed();
          await this.deps.store.clear().catch(() => {});
          return;
        }
        this.state = 'retrying';
        this.error = errorText(e);
        this.#changed();
        await this.#sleep(RETRY_WAITS_MS[Math.min(failures, RETRY_WAITS_MS.length - 1)]);
        failures += 1;
      }
    }
  }
}
