// One recording file written as its pieces arrive: strictly in order, the free space watched
// while it grows, and the first problem reported once. Where the pieces come from is not its
// business (the page's MediaRecorder today).
import { translate } from '../../core/i18n';
import type { LibraryWriter } from '../../library/types';
import { lowSpaceText, SPACE_CHECK_MS, STOP_BELOW } from './rules';

/** Mends pieces on their way to the file (the engine's faulty fragments). */
export interface PieceFilter {
  push(piece: Uint8Array): Uint8Array;
  end(): Uint8Array;
}

export interface SinkDeps {
  openWriter(folder: string, name: string): Promise<{ path: string; writer: LibraryWriter }>;
  freeSpace(): Promise<number | null>;
  markPending(path: string): void;
  clearPending(path: string): void;
  /** Finalises the closed file in place; never fails. */
  finalize(path: string): Promise<void>;
  /** Removes a file that holds nothing worth keeping. */
  remove(path: string): Promise<void>;
  now?: () => number;
  filter?: PieceFilter | null;
}

export class FileSink {
  path: string | null = null;
  bytes = 0;
  private writer: LibraryWriter | null = null;
  private queue: Promise<void> = Promise.resolve();
  private lastCheck: number;
  private error: string | null = null;
  private reported = false;
  private checking = false;
  private readonly now: () => number;

  constructor(
    private readonly folder: string,
    private readonly name: string,
    private readonly onProblem: (message: string) => void,
    private readonly deps: SinkDeps,
  ) {
    this.now = deps.now ?? (() => Date.now());
    this.lastCheck = this.now();
  }

  get failed(): string | null {
    return this.error;
  }

  async open(): Promise<string> {
    try {
      const { path, writer } = await this.deps.openWriter(this.folder, this.name);
      this.path = path;
      this.writer = writer;
      this.deps.markPending(path);
      return path;
    } catch (e) {
      this.fail(e);
      throw new Error(translate("Couldn't save the recording: {why}", [messageOf(e)]));
    }
  }

  push(piece: Uint8Array): void {
    if (this.error !== null || !this.writer) return;
    this.bytes += piece.byteLength;
    const writer = this.writer;
    const filter = this.deps.filter;
    this.queue = this.queue.then(async () => {
      if (this.error !== null) return;
      try {
        const out = filter ? filter.push(piece) : piece;
        if (out.byteLength > 0) await writer.write(out);
      } catch (e) {
        this.fail(e);
      }
    });
    if (this.now() - this.lastCheck > SPACE_CHECK_MS) void this.checkSpace();
  }

  private async checkSpace(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.lastCheck = this.now();
    try {
      const free = await this.deps.freeSpace().catch(() => null);
      if (free !== null && free < STOP_BELOW) this.problem(lowSpaceText(free));
    } finally {
      this.checking = false;
    }
  }

  private fail(e: unknown): void {
    if (this.error !== null) return;
    this.error = messageOf(e);
    this.problem(translate("Couldn't save the recording: {why}", [this.error]));
  }

  private problem(message: string): void {
    if (this.reported) return;
    this.reported = true;
    this.onProblem(message);
  }

  /** Closes the file without finalising it and drops it from the pending list. */
  async abandon(): Promise<void> {
    this.error ??= 'abandoned';
    this.reported = true;
    await this.queue;
    await this.writer?.close().catch(() => {});
    if (this.path) this.deps.clearPending(this.path);
  }

  /** Writes what is queued, closes and finalises the file; answers its path. */
  async finish(): Promise<string> {
    await this.queue;
    const path = this.path;
    if (!path || !this.writer) throw new Error(translate("Couldn't save the recording: {why}", [this.error ?? '']));
    if (this.error === null && this.deps.filter) {
      try {
        const tail = this.deps.filter.end();
        if (tail.byteLength > 0) await this.writer.write(tail);
      } catch (e) {
        this.fail(e);
      }
    }
    try {
      await this.writer.close();
    } catch (e) {
      this.fail(e);
    }
    await this.deps.finalize(path);
    this.deps.clearPending(path);
    if (this.error !== null) {
      throw new Error(translate('Recording stopped early ({why}). What was recorded is saved in {path}.', [this.error, path]));
    }
    return path;
  }
}

export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
