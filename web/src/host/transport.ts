// The road between the page and the desktop host. The real one is installed by the
// host's bootstrap script as `window.__webhost`; tests install a fake with the same shape.

export type RawBody = Uint8Array | ArrayBuffer;

export interface InvokeRequest {
  cmd: string;
  /** JSON arguments (an object). Ignored when `body` is given. */
  args?: unknown;
  /** Raw request body sent as bytes, with extra request headers. */
  body?: RawBody;
  headers?: Record<string, string>;
  /** The command answers many bytes (file slices): take the road that carries them as they are. */
  bytes?: boolean;
}

/** A command's answer: a JSON value, or bytes for commands that reply raw. */
export type InvokeResult = unknown;

export interface Transport {
  invoke(req: InvokeRequest): Promise<InvokeResult>;
  /** Every host event reaches this callback: (event name, payload, sender window label or null). */
  subscribe(cb: (event: string, payload: unknown, from: string | null) => void): () => void;
  /** Registers a message channel and returns its id. */
  openChannel(onmessage: (msg: unknown) => void): number;
  closeChannel(id: number): void;
  /** The label of the window this page runs in; null in a browser. */
  windowLabel(): string | null;
  /** True while raw bodies go straight from the page's memory to the host. */
  directRawBodies?(): boolean;
}

interface BootstrapBridge {
  label: string;
  ipcBase: string;
  listeners: Set<(event: string, payload: unknown, from: string | null) => void>;
  channels: Map<number, (msg: unknown) => void>;
  nextChannel: number;
}

/** What the host's web-process module answers: 0 JSON, 1 a failure (JSON), 2 bytes, 3 no road. */
interface ExtensionReply {
  kind: number;
  value: unknown;
}

/** Installed in the application's own pages by the host's web-process module, when it has one. */
interface ExtensionRoad {
  send(cmd: string, headers: Record<string, string>, body: RawBody): Promise<ExtensionReply>;
}

declare global {
  interface Window {
    __webhost?: BootstrapBridge;
    __webhostRaw?: ExtensionRoad;
    __QUORVEL_TARGET__?: string;
  }
}

/** Error raised by `invoke`: `value` is what the command failed with (a sentence, or an object). */
export class HostError extends Error {
  readonly value: unknown;
  constructor(value: unknown) {
    super(typeof value === 'string' ? value : ((value as { message?: string })?.message ?? JSON.stringify(value)));
    this.name = 'HostError';
    this.value = value;
  }
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function messageHandler(): MessageHandler | undefined {
  return (window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler> } }).webkit?.messageHandlers
    ?.webhost;
}

function decodeBase64(text: string): Uint8Array {
  // The engine's own decoder where it has one; a plain loop otherwise.
  const native = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const chars = atob(text);
  const out = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) out[i] = chars.charCodeAt(i);
  return out;
}

/** The host's loopback road for bytes: where to post, and this page's own token. */
interface FastRoad {
  base: string;
  token: string;
}

/** Asked once per page on the message road; null when the host offers no such road. */
async function askFastRoad(handler: MessageHandler): Promise<FastRoad | null> {
  try {
    const reply = (await handler.postMessage({ cmd: '__webhost_road' })) as string;
    if (reply[0] !== 'J') return null;
    const road = JSON.parse(reply.slice(1)) as Partial<FastRoad> | null;
    return road && typeof road.base === 'string' && typeof road.token === 'string'
      ? { base: road.base, token: road.token }
      : null;
  } catch {
    return null;
  }
}

function httpTransport(bridge: BootstrapBridge): Transport {
  // JSON commands take the host's message road (the quicker one). Byte replies of file
  // slices take the loopback road: the app scheme hands response bodies over about three
  // times slower. Raw request bodies take the app scheme, which is quicker for them at
  // every size measured (64 KiB to 4 MiB); so does everything when there is no loopback road.
  // Quicker still for raw bodies, by about ten times, is the host's web-process module,
  // which hands the bytes over without WebKit's network process.
  const handler = messageHandler();
  let extension = typeof window !== 'undefined' ? window.__webhostRaw : undefined;
  let road: Promise<FastRoad | null> | null = null;
  const fastRoad = () => (road ??= handler ? askFastRoad(handler) : Promise.resolve(null));
  return {
    async invoke({ cmd, args, body, headers, bytes }) {
      const raw = body !== undefined;
      if (!raw && !bytes && handler) {
        const reply = (await handler.postMessage({ cmd, args: JSON.stringify(args ?? {}) })) as string;
        if (reply[0] === 'B') return decodeBase64(reply.slice(1));
        const value = reply.length > 1 ? JSON.parse(reply.slice(1)) : null;
        if (reply[0] === 'E') throw new HostError(value);
        return value;
      }
      if (raw && extension && (body instanceof ArrayBuffer || ArrayBuffer.isView(body))) {
        const headersOut = { 'Content-Type': 'application/octet-stream', ...(headers ?? {}) };
        const reply = await extension.send(cmd, headersOut, body);
        if (reply.kind === 2) return new Uint8Array(reply.value as ArrayBuffer);
        if (reply.kind === 0 || reply.kind === 1) {
          const value = reply.value === '' ? null : JSON.parse(reply.value as string);
          if (reply.kind === 1) throw new HostError(value);
          return value;
        }
        // The module lost the host before the call reached it: the other roads carry on.
        extension = undefined;
      }
      const init: RequestInit = {
        method: 'POST',
        headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', ...(headers ?? {}) },
        body: raw ? (body as BodyInit) : JSON.stringify(args ?? {}),
      };
      let res: Response | null = null;
      const fast = bytes ? await fastRoad() : null;
      if (fast) {
        try {
          res = await fetch(fast.base + encodeURIComponent(cmd), {
            ...init,
            headers: { ...(init.headers as Record<string, string>), 'X-Ipc-Token': fast.token },
          });
        } catch {
          // Nothing answers there: the request never reached the host, so the scheme
          // road carries this call and the ones after it.
          road = Promise.resolve(null);
        }
      }
      res ??= await fetch(bridge.ipcBase + encodeURIComponent(cmd), init);
      const kind = res.headers.get('X-Ipc-Kind');
      if (res.ok && kind === 'bytes') return new Uint8Array(await res.arrayBuffer());
      const text = await res.text();
      const value = text === '' ? null : JSON.parse(text);
      if (!res.ok) throw new HostError(value);
      return value;
    },
    subscribe(cb) {
      bridge.listeners.add(cb);
      return () => bridge.listeners.delete(cb);
    },
    openChannel(onmessage) {
      const id = bridge.nextChannel++;
      bridge.channels.set(id, onmessage);
      return id;
    },
    closeChannel(id) {
      bridge.channels.delete(id);
    },
    windowLabel() {
      return bridge.label;
    },
    directRawBodies() {
      return extension !== undefined;
    },
  };
}

const browserTransport: Transport = {
  invoke: ({ cmd }) => Promise.reject(new HostError(`Command ${cmd} needs the desktop app.`)),
  subscribe: () => () => {},
  openChannel: () => -1,
  closeChannel: () => {},
  windowLabel: () => null,
};

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) {
    const bridge = typeof window !== 'undefined' ? window.__webhost : undefined;
    current = bridge ? httpTransport(bridge) : browserTransport;
  }
  return current;
}

/** Replaces the road to the host (tests). Pass null to go back to the default. */
export function setTransport(t: Transport | null): void {
  current = t;
}

/** True when a desktop host answers this page. */
export function hostPresent(): boolean {
  return transport() !== browserTransport;
}
