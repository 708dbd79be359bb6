// A stand-in for the desktop host in unit tests: same contract as the real transport
// (commands answer a JSON value or bytes, or fail with a value; events carry the sender's
// label; channels deliver in order).
import { setTransport, HostError, CLOSE_REQUESTED, type Transport, type InvokeRequest } from '../../src/host';

export type FakeCommand = (args: any, call: FakeCall) => unknown | Promise<unknown>;

export interface FakeCall {
  window: string;
  body?: Uint8Array;
  headers: Record<string, string>;
  /** Sends a message on a channel passed in the arguments as `{__channel: id}`. */
  channel(arg: unknown): (msg: unknown) => void;
}

type Listener = (event: string, payload: unknown, from: string | null) => void;

export class FakeHost {
  readonly commands = new Map<string, FakeCommand>();
  /** Every call; `body` is the raw body as the page handed it to the road. */
  readonly calls: { cmd: string; args: unknown; window: string; body?: unknown }[] = [];
  private listeners = new Map<string, Set<Listener>>();
  private channels = new Map<number, (msg: unknown) => void>();
  private nextChannel = 1;
  /** Native listens per window (event id -> event name), as `plugin:event|listen` records them. */
  readonly listens = new Map<string, Map<number, string>>();
  private nextListen = 1;
  /** Windows gone, in the order they went (closed by the host or destroyed by their page). */
  readonly closed: string[] = [];

  constructor() {
    this.handle('plugin:event|emit', (args: { event: string; payload: unknown; target?: string }, call) => {
      this.emitFrom(call.window, args.event, args.payload, args.target);
      return null;
    });
    this.handle('plugin:event|listen', (args: { event: string }, call) => {
      const id = this.nextListen++;
      if (!this.listens.has(call.window)) this.listens.set(call.window, new Map());
      this.listens.get(call.window)!.set(id, args.event);
      return id;
    });
    this.handle('plugin:event|unlisten', (args: { eventId: number }, call) => {
      this.listens.get(call.window)?.delete(args.eventId);
      return null;
    });
    this.handle('plugin:window|destroy', (_args, call) => {
      this.closed.push(call.window);
      return null;
    });
  }

  /**
   * Closes window `label` as the user would: a page that listens to the close request is
   * told and keeps its window ('asked'); otherwise the window goes ('closed').
   */
  requestClose(label = 'main'): 'asked' | 'closed' {
    const listening = [...(this.listens.get(label)?.values() ?? [])].includes(CLOSE_REQUESTED);
    if (!listening) {
      this.closed.push(label);
      return 'closed';
    }
    this.emit(CLOSE_REQUESTED, null, label);
    return 'asked';
  }

  handle(cmd: string, fn: FakeCommand): this {
    this.commands.set(cmd, fn);
    return this;
  }

  /** Sends an event from native code to every window (or one). */
  emit(event: string, payload: unknown, target?: string): void {
    this.emitFrom(null, event, payload, target);
  }

  private emitFrom(from: string | null, event: string, payload: unknown, target?: string) {
    for (const [label, set] of this.listeners) {
      if (target !== undefined && target !== label) continue;
      for (const cb of set) cb(event, structuredClone(payload), from);
    }
  }

  /** A transport as seen from the window `label`; several windows can share one fake host. */
  transport(label = 'main'): Transport {
    const host = this;
    const mine = new Set<Listener>();
    host.listeners.set(label, mine);
    return {
      async invoke(req: InvokeRequest) {
        const fn = host.commands.get(req.cmd);
        const args = req.body !== undefined ? {} : JSON.parse(JSON.stringify(req.args ?? {}));
        host.calls.push({ cmd: req.cmd, args, window: label, ...(req.body !== undefined ? { body: req.body } : {}) });
        if (!fn) throw new HostError(`Command ${req.cmd} not found`);
        const call: FakeCall = {
          window: label,
          // A blob rides the host's HTTP roads as it is; the fake reads it as they do.
          body:
            req.body === undefined
              ? undefined
              : new Uint8Array(req.body instanceof Blob ? await req.body.arrayBuffer() : (req.body as ArrayBuffer)),
          headers: req.headers ?? {},
          channel(arg) {
            const id = (arg as { __channel?: number })?.__channel;
            return (msg) => {
              const cb = id === undefined ? undefined : host.channels.get(id);
              if (cb) cb(structuredClone(msg));
            };
          },
        };
        try {
          const out = await fn(args, call);
          return out instanceof Uint8Array ? out : out === undefined ? null : structuredClone(out);
        } catch (e) {
          throw e instanceof HostError ? e : new HostError(e instanceof Error ? e.message : e);
        }
      },
      subscribe(cb) {
        mine.add(cb);
        return () => mine.delete(cb);
      },
      openChannel(onmessage) {
        const id = host.nextChannel++;
        host.channels.set(id, onmessage);
        return id;
      },
      closeChannel(id) {
        host.channels.delete(id);
      },
      windowLabel: () => label,
    };
  }

  /** Makes this fake the page's host, as window `label`. */
  install(label = 'main'): this {
    setTransport(this.transport(label));
    return this;
  }
}

export function uninstallFakeHost(): void {
  setTransport(null);
}
