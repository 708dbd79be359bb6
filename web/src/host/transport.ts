// The road between the page and the desktop host. The real one is installed by the
// host's bootstrap script as `window.__webhost`; tests install a fake with the same shape.

export type RawBody = Uint8Array | ArrayBuffer | Blob;

export interface InvokeRequest {
  cmd: string;
  /** JSON arguments (an object). Ignored when `body` is given. */
  args?: unknown;
  /** Raw request body sent as bytes, with extra request headers. */
  body?: RawBody;
  headers?: Record<string, string>;
  /** The command answers bytes (file slices): take a road that carries them as they are. */
  bytes?: boolean;
  /**
   * The caller's own buffer for the answer's bytes: the extension road writes them there when
   * they fit and answers a view of it (a new buffer per call makes the page collect garbage).
   * The caller leaves it alone until the answer.
   */
  into?: Uint8Array;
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
  send(cmd: string, headers: Record<string, string>, body: RawBody, into?: Uint8Array): Promise<ExtensionReply>;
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

/** The roads between a page and the host. */
export type Road = 'message' | 'extension' | 'loopback' | 'scheme';

/** What a request carries, as far as choosing its road goes. */
export type RequestShape = 'json' | 'bytesReply' | 'rawBody';

/**
 * Which road carries which request, best first; a road the page lacks is skipped.
 *  - message: the quickest for JSON, and JSON only (no bodies, no byte replies);
 *  - extension: the host's web-process module, which hands bytes over either way without
 *    WebKit's network process (raw bodies and byte replies alike, many times quicker);
 *  - loopback: the host's loopback HTTP road with this page's token, for bytes either way;
 *  - scheme: a POST to the app scheme, the one fallback for everything.
 */
export const ROADS: Record<RequestShape, readonly Road[]> = {
  json: ['message', 'scheme'],
  bytesReply: ['extension', 'loopback', 'scheme'],
  rawBody: ['extension', 'loopback', 'scheme'],
};

/** Commands that answer bytes, whatever the caller asks. */
export const BYTE_REPLIES: ReadonlySet<string> = new Set([
  'plugin:fs|read',
  'plugin:fs|read_file',
  'plugin:fs|read_text_file',
  'live_piece_read',
]);

export function requestShape(req: InvokeRequest): RequestShape {
  if (req.body !== undefined) return 'rawBody';
  return req.bytes || BYTE_REPLIES.has(req.cmd) ? 'bytesReply' : 'json';
}

/** A road's answer when it cannot carry this request: the next road takes it. */
const NOT_HERE = Symbol('not here');

async function httpAnswer(res: Response): Promise<unknown> {
  const kind = res.headers.get('X-Ipc-Kind');
  if (res.ok && kind === 'bytes') return new Uint8Array(await res.arrayBuffer());
  const text = await res.text();
  const value = text === '' ? null : JSON.parse(text);
  if (!res.ok) throw new HostError(value);
  return value;
}

function httpTransport(bridge: BootstrapBridge): Transport {
  const handler = messageHandler();
  let extension = typeof window !== 'undefined' ? window.__webhostRaw : undefined;
  let loopback: Promise<FastRoad | null> | null = null;
  const fastRoad = () => (loopback ??= handler ? askFastRoad(handler) : Promise.resolve(null));

  const post = (req: InvokeRequest, headers: Record<string, string>): RequestInit => {
    const raw = req.body !== undefined;
    return {
      method: 'POST',
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', ...(req.headers ?? {}), ...headers },
      body: raw ? (req.body as BodyInit) : JSON.stringify(req.args ?? {}),
    };
  };

  const roads: Record<Road, (req: InvokeRequest) => Promise<unknown>> = {
    async message({ cmd, args }) {
      if (!handler) return NOT_HERE;
      const reply = (await handler.postMessage({ cmd, args: JSON.stringify(args ?? {}) })) as string;
      const value = reply.length > 1 ? JSON.parse(reply.slice(1)) : null;
      if (reply[0] === 'E') throw new HostError(value);
      return value;
    },
    async extension({ cmd, args, body, headers, into }) {
      // A blob's bytes aren't in the page's memory: an HTTP road reads it without a copy.
      if (!extension || body instanceof Blob) return NOT_HERE;
      // The module carries the page's token, which the host checks; it names no page itself.
      const fast = await fastRoad();
      if (!fast) return NOT_HERE;
      const raw = body !== undefined;
      const reply = await extension.send(
        cmd,
        { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', ...(headers ?? {}), 'X-Ipc-Token': fast.token },
        raw ? body : new TextEncoder().encode(JSON.stringify(args ?? {})),
        ...(into ? [into] : []),
      );
      if (reply.kind === 2) return new Uint8Array(reply.value as ArrayBuffer);
      if (reply.kind === 4 && into) return into.subarray(0, reply.value as number);
      if (reply.kind === 0 || reply.kind === 1) {
        const value = reply.value === '' ? null : JSON.parse(reply.value as string);
        if (reply.kind === 1) throw new HostError(value);
        return value;
      }
      // The module lost the host before the call reached it: the other roads carry on.
      extension = undefined;
      return NOT_HERE;
    },
    async loopback(req) {
      const fast = await fastRoad();
      if (!fast) return NOT_HERE;
      let res: Response;
      try {
        res = await fetch(fast.base + encodeURIComponent(req.cmd), post(req, { 'X-Ipc-Token': fast.token }));
      } catch {
        // Nothing answers there: the request never reached the host, so the next road
        // carries this call and the ones after it.
        loopback = Promise.resolve(null);
        return NOT_HERE;
      }
      return httpAnswer(res);
    },
    async scheme(req) {
      return httpAnswer(await fetch(bridge.ipcBase + encodeURIComponent(req.cmd), post(req, {})));
    },
  };

  return {
    async invoke(req) {
      for (const road of ROADS[requestShape(req)]) {
        const answer = await roads[road](req);
        if (answer !== NOT_HERE) return answer;
      }
      throw new HostError(`Command ${req.cmd} found no road to the host.`);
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
