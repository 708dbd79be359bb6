// ICE servers for a session's WebRTC links: the service's answer, cached, else the default list.
// The default is a setting: the build gives it, local storage "sessions.iceServers" replaces it
// (an empty list means none), so tests and closed networks run without any public server.

export type IceServers = RTCIceServer[];

const env = import.meta.env as Record<string, unknown>;
export const builtInIceServers: IceServers =
  typeof env.VITE_QUORVEL_ICE_SERVERS === 'string'
    ? parseIceList(env.VITE_QUORVEL_ICE_SERVERS) ?? []
    : [{ urls: 'stun:stun.cloudflare.com:3478' }];
export const iceServersKey = 'sessions.iceServers';

function isServer(v: unknown): v is RTCIceServer {
  if (typeof v !== 'object' || v === null) return false;
  const urls = (v as { urls?: unknown }).urls;
  return typeof urls === 'string' || (Array.isArray(urls) && urls.every((u) => typeof u === 'string'));
}

/** A JSON list of ICE servers, or null when the text is none. */
export function parseIceList(text: string): IceServers | null {
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) && list.every(isServer) ? list : null;
  } catch {
    return null;
  }
}

export function defaultIceServers(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage()): IceServers {
  const stored = storage?.getItem(iceServersKey);
  return (stored !== null && stored !== undefined ? parseIceList(stored) : null) ?? builtInIceServers;
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export interface IceAnswer {
  iceServers?: unknown;
  ttl?: unknown;
}

const emptyAnswerMs = 10 * 60_000;
const failedMs = 60_000;

export class IceServerCache {
  private entry: { servers: IceServers; until: number } | null = null;
  private pending: Promise<IceServers> | null = null;

  constructor(
    private readonly fetch: (() => Promise<IceAnswer | null>) | null,
    private readonly now: () => number = Date.now,
    private readonly fallback: () => IceServers = () => defaultIceServers(),
  ) {}

  get(): Promise<IceServers> {
    if (!this.fetch) return Promise.resolve(this.fallback());
    if (this.entry && this.now() < this.entry.until) return Promise.resolve(this.entry.servers);
    this.pending ??= this.fetch()
      .then(
        (answer) => {
          const list = Array.isArray(answer?.iceServers) ? answer.iceServers.filter(isServer) : [];
          const ttl = typeof answer?.ttl === 'number' && Number.isFinite(answer.ttl) ? answer.ttl : 0;
          this.entry =
            list.length > 0 && ttl > 0
              ? { servers: list, until: this.now() + (ttl * 1000) / 2 }
              : { servers: this.fallback(), until: this.now() + emptyAnswerMs };
          return this.entry.servers;
        },
        () => {
          this.entry = { servers: this.fallback(), until: this.now() + failedMs };
          return this.entry.servers;
        },
      )
      .finally(() => (this.pending = null));
    return this.pending;
  }
}
