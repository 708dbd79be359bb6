// The relay socket both sides use: reconnects with back-off, pings to find dead lines, and
// can keep repeating a final frame for a while to devices that come back.
import { translatable } from '../core/i18n';

export type SocketState = 'closed' | 'connecting' | 'open' | 'retrying';

export const socketStateLabels: Record<SocketState, string> = {
  connecting: translatable('Connecting…'),
  open: translatable('Connected'),
  retrying: translatable('Connection lost. Trying again…'),
  closed: translatable('Not connected'),
};

export const socketTiming = {
  pingMs: 25_000,
  silenceMs: 60_000,
  probeWaitMs: 5_000,
  probeSkipBytes: 64 * 1024,
  queueNoteBytes: 256 * 1024,
  heardAgainMs: 30_000,
  firstRetryMs: 1_000,
  maxRetryMs: 30_000,
  lingerMs: 10_000,
} as const;

export interface SocketLike {
  binaryType: string;
  readyState: number;
  bufferedAmount: number;
  onopen: ((e: Event) => void) | null;
  onclose: ((e: CloseEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
  onmessage: ((e: MessageEvent) => void) | null;
  send(data: string | ArrayBufferLike | ArrayBufferView | Blob): void;
  close(code?: number, reason?: string): void;
}

export interface RelaySocketOptions {
  url: () => string;
  open?: (url: string) => SocketLike;
  log?: (line: string) => void;
  onOpen?: () => void;
  onMessage?: (text: string) => void;
  onBytes?: (bytes: ArrayBuffer) => void;
  onLost?: () => void;
  now?: () => number;
}

const kb = (bytes: number) => `${Math.round(bytes / 1024)} KB`;
const secs = (ms: number) => Math.round(ms / 1000);

export class RelaySocket {
  state = $state<SocketState>('closed');

  private socket: SocketLike | null = null;
  private running = false;
  private final: string | null = null;
  private delay: number = socketTiming.firstRetryMs;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private probeTimer: ReturnType<typeof setTimeout> | null = null;
  private lingerTimer: ReturnType<typeof setTimeout> | null = null;
  private heardAt = 0;
  private openedAt = 0;
  private probeSentAt = 0;
  private heardSinceProbe = false;
  private readonly o: RelaySocketOptions;
  private readonly now: () => number;

  constructor(options: RelaySocketOptions) {
    this.o = options;
    this.now = options.now ?? Date.now;
  }

  private note(line: string): void {
    this.o.log?.(line);
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.state = 'connecting';
    this.connect();
  }

  private connect(): void {
    if (!this.running || this.socket) return;
    this.openedAt = this.now();
    this.note('connecting');
    let socket: SocketLike;
    try {
      const url = this.o.url();
      socket = this.o.open ? this.o.open(url) : (new WebSocket(url) as unknown as SocketLike);
    } catch (err) {
      this.note(`couldn't connect (${err instanceof Error && err.name ? err.name : 'failed'})`);
      this.retry();
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    this.state = 'connecting';
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.note(`open (${this.now() - this.openedAt} ms)`);
      this.heardAt = this.now();
      if (this.final !== null) {
        this.sendRaw(this.final);
        return;
      }
      this.state = 'open';
      this.delay = socketTiming.firstRetryMs;
      this.clearPing();
      this.pingTimer = setInterval(() => this.tick(), socketTiming.pingMs);
      this.o.onOpen?.();
    };
    socket.onmessage = (e) => {
      if (this.socket !== socket) return;
      const now = this.now();
      if (now - this.heardAt > socketTiming.heardAgainMs) this.note(`heard again, after ${secs(now - this.heardAt)} s of nothing`);
      this.heardAt = now;
      this.heardSinceProbe = true;
      if (e.data === 'sync-pong') {
        if (this.probeTimer !== null) {
          this.note(`ping answered in ${now - this.probeSentAt} ms`);
          clearTimeout(this.probeTimer);
          this.probeTimer = null;
        }
        return;
      }
      if (this.final !== null) {
        if (typeof e.data === 'string') this.sendRaw(this.final);
        return;
      }
      if (typeof e.data === 'string') this.o.onMessage?.(e.data);
      else if (e.data instanceof ArrayBuffer) this.o.onBytes?.(e.data);
    };
    socket.onclose = (e) => {
      if (this.socket !== socket) return;
      const detail = e.code ? ` (code ${e.code}${e.reason ? `, ${e.reason}` : ''})` : '';
      this.note(`closed${detail}`);
      this.drop();
      this.retry();
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.note('error (it closes next)');
    };
  }

  private tick(): void {
    const silent = this.now() - this.heardAt;
    if (silent > socketTiming.silenceMs) {
      this.note(`nothing heard for ${secs(socketTiming.silenceMs)} s: connecting again`);
      this.drop();
      this.retry();
      return;
    }
    if (this.queued > socketTiming.queueNoteBytes) this.note(`${kb(this.queued)} waiting to go out`);
    this.sendRaw('sync-ping');
  }

  private clearPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  /** Lets go of the current socket without retrying. */
  private drop(): void {
    const socket = this.socket;
    this.socket = null;
    this.clearPing();
    if (this.probeTimer !== null) clearTimeout(this.probeTimer);
    this.probeTimer = null;
    if (!socket) return;
    socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
    try {
      socket.close();
    } catch {
      // Already closed.
    }
  }

  private retry(): void {
    if (!this.running || this.retryTimer !== null) return;
    this.note(`trying again in ${secs(this.delay)} s`);
    this.state = 'retrying';
    this.o.onLost?.();
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, socketTiming.maxRetryMs);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, wait);
  }

  probe(): void {
    if (!this.running || this.probeTimer !== null) return;
    if (!this.socket || this.socket.readyState !== 1) {
      this.check();
      return;
    }
    if (this.queued > socketTiming.probeSkipBytes) {
      this.note(`ping skipped: ${kb(this.queued)} waiting to go out`);
      return;
    }
    this.probeSentAt = this.now();
    this.heardSinceProbe = false;
    this.sendRaw('sync-ping');
    this.probeTimer = setTimeout(() => {
      this.probeTimer = null;
      if (this.heardSinceProbe) return;
      this.note(
        `no answer to a ping in ${secs(socketTiming.probeWaitMs)} s (last heard ${secs(this.now() - this.heardAt)} s ago): connecting again`,
      );
      this.drop();
      this.retry();
    }, socketTiming.probeWaitMs);
  }

  check(): void {
    if (!this.running) return;
    if (this.socket && this.now() - this.heardAt > socketTiming.silenceMs && this.socket.readyState === 1) {
      this.note(`nothing heard for ${secs(socketTiming.silenceMs)} s: connecting again`);
      this.drop();
    }
    if (!this.socket) {
      if (this.retryTimer !== null) clearTimeout(this.retryTimer);
      this.retryTimer = null;
      this.delay = socketTiming.firstRetryMs;
      this.connect();
    }
  }

  finish(frame: string): void {
    if (!this.running) return;
    this.note('ending: saying so to whoever speaks, for 10 s');
    this.final = frame;
    this.sendRaw(frame);
    this.lingerTimer = setTimeout(() => this.stop(), socketTiming.lingerMs);
    this.check();
  }

  stop(): void {
    if (this.running) this.note('closed by this device');
    this.running = false;
    this.final = null;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    if (this.lingerTimer !== null) clearTimeout(this.lingerTimer);
    this.retryTimer = this.lingerTimer = null;
    this.drop();
    this.state = 'closed';
  }

  private sendRaw(data: string | ArrayBuffer | ArrayBufferView): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== 1) return false;
    try {
      socket.send(data as string);
      return true;
    } catch {
      return false;
    }
  }

  /** Hands a frame to an open socket; false (and dropped) otherwise. */
  send(data: string | ArrayBuffer | ArrayBufferView): boolean {
    if (this.final !== null || this.state !== 'open') return false;
    return this.sendRaw(data);
  }

  get queued(): number {
    return this.socket && this.socket.readyState === 1 ? this.socket.bufferedAmount : 0;
  }
}

/** Probes the socket when the browser says it is online, the page is back or visible again. */
export function probeHooks(socket: { probe(): void }): () => void {
  const probe = () => socket.probe();
  const shown = (e: Event) => {
    if ((e as PageTransitionEvent).persisted) probe();
  };
  const visible = () => {
    if (document.visibilityState === 'visible') probe();
  };
  window.addEventListener('online', probe);
  window.addEventListener('pageshow', shown);
  document.addEventListener('visibilitychange', visible);
  return () => {
    window.removeEventListener('online', probe);
    window.removeEventListener('pageshow', shown);
    document.removeEventListener('visibilitychange', visible);
  };
}
