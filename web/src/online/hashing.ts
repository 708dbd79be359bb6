// SHA-256 of large files away from the page's thread. The page reads a file in slices and hands
// each slice to one of a few hashing workers while it reads the next,
// so one file is hashed while others upload and the page stays free to send them.
import { createSHA256, type IHasher } from 'hash-wasm';

export type HashRequest = { job: number; bytes: Uint8Array } | { job: number; end: true };
export type HashAnswer = { job: number; took: number } | { job: number; hex: string } | { job: number; error: string };

/** The worker's side of a channel: what it receives and how it answers. */
export interface HashServerEnd {
  post(answer: HashAnswer): void;
  listen(listener: (request: HashRequest) => void): void;
}

/** The page's side of one worker. */
export interface HashPort {
  post(request: HashRequest, transfer: ArrayBuffer[]): void;
  listen(listener: (answer: HashAnswer) => void, failed: (why: string) => void): void;
  end(): void;
}

/** Runs in the worker: one hash per job, slices in the order they came. */
export function serveHashing(end: HashServerEnd): void {
  const jobs = new Map<number, Promise<IHasher>>();
  let queue = Promise.resolve();
  const handle = async (m: HashRequest) => {
    try {
      let started = jobs.get(m.job);
      if (!started) jobs.set(m.job, (started = createSHA256().then((h) => h.init())));
      const h = await started;
      if ('bytes' in m) {
        h.update(m.bytes);
        end.post({ job: m.job, took: m.bytes.byteLength });
      } else {
        jobs.delete(m.job);
        end.post({ job: m.job, hex: h.digest('hex') });
      }
    } catch (e) {
      jobs.delete(m.job);
      end.post({ job: m.job, error: e instanceof Error ? e.message : String(e) });
    }
  };
  end.listen((m) => void (queue = queue.then(() => handle(m))));
}

/** A page worker as a hash port. */
export function workerPort(w: Worker): HashPort {
  return {
    post: (request, transfer) => w.postMessage(request, transfer),
    listen(listener, failed) {
      w.onmessage = (e: MessageEvent<HashAnswer>) => listener(e.data);
      w.onerror = (e) => failed(e.message || 'the hashing worker failed');
    },
    end: () => w.terminate(),
  };
}

export interface SliceSource {
  size: number;
  read(start: number, end: number): Promise<Uint8Array>;
}

/** The workers failed (not the file): hashing can go on elsewhere. */
export class HashWorkerError extends Error {
  override name = 'HashWorkerError';
}

type Waiter = { acks: (() => void)[]; done: (hex: string) => void; fail: (e: Error) => void };
type Slot = { port: HashPort; jobs: Set<number> };

// Slices handed over but not yet hashed, per file: enough to keep the worker busy while the
// next is read, without holding a large file in memory.
const AHEAD = 2;
const IDLE_MS = 10_000;

/** A few hashing workers, started on demand and ended when idle for a while. */
export class HashPool {
  #make: () => HashPort;
  #size: number;
  #slots: Slot[] = [];
  #waiters = new Map<number, Waiter>();
  #next = 0;
  #idle: ReturnType<typeof setTimeout> | undefined;

  constructor(make: () => HashPort, size: number) {
    this.#make = make;
    this.#size = Math.max(1, size);
  }

  #slot(): Slot {
    clearTimeout(this.#idle);
    const free = this.#slots.find((s) => s.jobs.size === 0);
    if (free) return free;
    if (this.#slots.length < this.#size) {
      const slot: Slot = { port: this.#make(), jobs: new Set() };
      slot.port.listen(
        (a) => this.#answer(a),
        (why) => this.#lost(slot, why),
      );
      this.#slots.push(slot);
      return slot;
    }
    return this.#slots.reduce((a, b) => (b.jobs.size < a.jobs.size ? b : a));
  }

  #answer(a: HashAnswer): void {
    const w = this.#waiters.get(a.job);
    if (!w) return;
    if ('took' in a) w.acks.shift()?.();
    else if ('hex' in a) w.done(a.hex);
    else w.fail(new HashWorkerError(a.error));
  }

  #lost(slot: Slot, why: string): void {
    slot.port.end();
    this.#slots = this.#slots.filter((s) => s !== slot);
    for (const job of slot.jobs) this.#waiters.get(job)?.fail(new HashWorkerError(why));
  }

  #release(slot: Slot, job: number): void {
    slot.jobs.delete(job);
    this.#waiters.delete(job);
    if (this.#slots.every((s) => s.jobs.size === 0)) {
      this.#idle = setTimeout(() => this.close(), IDLE_MS);
      (this.#idle as { unref?: () => void }).unref?.();
    }
  }

  #post(slot: Slot, request: HashRequest, transfer: ArrayBuffer[]): void {
    try {
      slot.port.post(request, transfer);
    } catch (e) {
      throw new HashWorkerError(e instanceof Error ? e.message : String(e));
    }
  }

  /** The SHA-256 (hex) of the source, read in slices of `slice` bytes. */
  async hash(source: SliceSource, slice: number, counter?: { hashed: number }): Promise<string> {
    const job = ++this.#next;
    const slot = this.#slot();
    slot.jobs.add(job);
    let failure: Error | null = null;
    let settle!: { done: (hex: string) => void; fail: (e: Error) => void };
    const result = new Promise<string>((done, fail) => (settle = { done, fail }));
    result.catch(() => undefined);
    const waiter: Waiter = {
      acks: [],
      done: settle.done,
      fail: (e) => {
        failure = e;
        for (const ack of waiter.acks.splice(0)) ack();
        settle.fail(e);
      },
    };
    this.#waiters.set(job, waiter);
    const read = (at: number) => source.read(at, Math.min(source.size, at + slice));
    let next: Promise<Uint8Array> | null = source.size > 0 ? read(0) : null;
    const handed: Promise<void>[] = [];
    try {
      for (let at = 0; next; at += slice) {
        const bytes = await next;
        next = at + slice < source.size ? read(at + slice) : null;
        if (handed.length >= AHEAD) await handed.shift();
        if (failure) throw failure;
        // The reader's bytes are copied on the way (they may be the reader's own); a view into a
        // larger buffer is cut out first, so that only the slice travels.
        const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
        const sent = whole ? bytes : bytes.slice();
        handed.push(new Promise<void>((ack) => waiter.acks.push(ack)));
        this.#post(slot, { job, bytes: sent }, whole ? [] : [sent.buffer as ArrayBuffer]);
        if (counter) counter.hashed += bytes.byteLength;
      }
      await Promise.all(handed);
      if (failure) throw failure;
      this.#post(slot, { job, end: true }, []);
      return await result;
    } finally {
      await next?.catch(() => undefined);
      this.#release(slot, job);
    }
  }

  /** Ends every worker; a later hash starts them again. */
  close(): void {
    clearTimeout(this.#idle);
    for (const slot of this.#slots.splice(0)) {
      slot.port.end();
      for (const job of slot.jobs) this.#waiters.get(job)?.fail(new Error('hashing was stopped'));
    }
  }
}
