// The page's one client of the desktop host: commands, raw-bodied commands, events,
// message channels and the window API.
import { transport, hostPresent, HostError, type RawBody } from './transport';

export { HostError, setTransport, type Transport, type InvokeRequest } from './transport';

export function inHost(): boolean {
  return hostPresent();
}

/** True while raw bodies (`invokeRaw`) go straight from the page's memory to the host. */
export function rawBodiesDirect(): boolean {
  return transport().directRawBodies?.() ?? false;
}

/** Calls a command with JSON arguments; resolves with its JSON result (or bytes for byte replies). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke({ cmd, args }) as Promise<T>;
}

/** Calls a command with a raw body and request headers (`live_write`, file slices). */
export function invokeRaw<T = unknown>(cmd: string, body: RawBody, headers: Record<string, string> = {}): Promise<T> {
  return transport().invoke({ cmd, body, headers }) as Promise<T>;
}

/** Calls a command that answers many bytes (file slices): they come back as they are. */
/** A command answering bytes; with `into`, they may arrive in that buffer (answered as a view of it). */
export function invokeBytes(cmd: string, args: Record<string, unknown> = {}, into?: Uint8Array): Promise<Uint8Array> {
  return transport().invoke({ cmd, args, bytes: true, ...(into ? { into } : {}) }) as Promise<Uint8Array>;
}

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
  /** Label of the window that emitted it; null for events from native code. */
  from: string | null;
}

/** Listens to an event from native code or another window. Returns the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): () => void {
  return transport().subscribe((name, payload, from) => {
    if (name === event) handler({ event: name, payload: payload as T, from });
  });
}

/** Sends an event to every window (or one window, by label). The host stamps the sender's label. */
export function emit(event: string, payload: unknown = null, target?: string): Promise<void> {
  const args: Record<string, unknown> = { event, payload };
  if (target !== undefined) args.target = target;
  return invoke('plugin:event|emit', args);
}

/** A message channel passed to a command as an argument; the native side sends it messages in order. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (msg: T) => void;
  constructor(onmessage: (msg: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = transport().openChannel((m) => this.onmessage(m as T));
  }
  close(): void {
    transport().closeChannel(this.id);
  }
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

export function windowLabel(): string | null {
  return transport().windowLabel();
}

// The window API. Failures of window calls are the caller's to ignore.
export const currentWindow = {
  show: () => invoke<void>('plugin:window|show'),
  hide: () => invoke<void>('plugin:window|hide'),
  focus: () => invoke<void>('plugin:window|set_focus'),
  close: () => invoke<void>('plugin:window|close'),
  /** Closes the window for real, past any close-request handling. */
  destroy: () => invoke<void>('plugin:window|destroy'),
  setTitle: (title: string) => invoke<void>('plugin:window|set_title', { title }),
  setFullscreen: (fullscreen: boolean) => invoke<void>('plugin:window|set_fullscreen', { fullscreen }),
  isVisible: () => invoke<boolean>('plugin:window|is_visible'),
};

/** The close request of this page's window, sent to a page that handles closing itself. */
export const CLOSE_REQUESTED = 'webhost://close-requested';

/**
 * Takes over this window's closing: once the host has registered the handler, closing the
 * window (by the user, the window manager or a close call) keeps it open and calls `handler`;
 * the page then closes it with `currentWindow.destroy()`, or leaves it open. A page that
 * doesn't take the request in within a few seconds (hung, or gone) is closed by the host.
 * Returns the function that gives closing back to the host.
 */
export function onCloseRequested(handler: () => void): () => void {
  const stopEvents = listen(CLOSE_REQUESTED, () => handler());
  let id: number | null = null;
  let stopped = false;
  const unlisten = (eventId: number) =>
    invoke('plugin:event|unlisten', { event: CLOSE_REQUESTED, eventId }).catch(() => {});
  invoke<number>('plugin:event|listen', { event: CLOSE_REQUESTED }).then(
    (n) => {
      if (stopped) void unlisten(n);
      else id = n;
    },
    () => {},
  );
  return () => {
    if (stopped) return;
    stopped = true;
    stopEvents();
    if (id !== null) void unlisten(id);
  };
}

/** Shows this page's window; ignored in a browser or when the host refuses. */
export async function showWindow(): Promise<void> {
  if (!inHost()) return;
  try {
    await currentWindow.show();
  } catch {
    /* window calls may fail; the page mounts anyway */
  }
}
