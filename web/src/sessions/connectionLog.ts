// A timed log of what a device's session connection did, kept short and free of script text
// and names, so that it can be shared when someone reports a problem.
import { appVersion } from '../core/updates/version';
import type { Role, Kind } from './protocol';

export const maxLines = 2_000;
export const maxLineLength = 300;
const saveDelayMs = 1_000;

export interface LogStore {
  storage: Storage;
  key: string;
}

export interface LogOptions {
  now?: () => number;
  store?: LogStore | null;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function logTime(at: number, started: number): string {
  const d = new Date(at);
  const clock = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`;
  return `${clock}Z +${((at - started) / 1000).toFixed(1)}s`;
}

export class ConnectionLog {
  readonly started: number;
  private kept: string[] = [];
  private dropped = 0;
  private readonly now: () => number;
  private readonly store: LogStore | null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: LogOptions = {}) {
    this.now = options.now ?? Date.now;
    this.store = options.store ?? null;
    this.started = this.now();
    const loaded = this.load();
    if (loaded.length > 0) {
      this.push(loaded.slice(-maxLines));
      this.note('page: loaded again (the lines above are from before)');
    }
  }

  private load(): string[] {
    if (!this.store) return [];
    try {
      const raw = this.store.storage.getItem(this.store.key);
      const list: unknown = raw ? JSON.parse(raw) : [];
      return Array.isArray(list) ? list.filter((l): l is string => typeof l === 'string') : [];
    } catch {
      return [];
    }
  }

  private push(lines: string[]): void {
    this.kept.push(...lines);
    const over = this.kept.length - maxLines;
    if (over > 0) {
      this.kept.splice(0, over);
      this.dropped += over;
    }
  }

  note(text: string): void {
    this.push([`${logTime(this.now(), this.started)} ${text}`.slice(0, maxLineLength)]);
    if (this.store && this.saveTimer === null) {
      this.saveTimer = setTimeout(() => {
        this.saveTimer = null;
        this.flush();
      }, saveDelayMs);
    }
  }

  get lines(): readonly string[] {
    return this.kept;
  }

  get count(): number {
    return this.dropped + this.kept.length;
  }

  since(index: number): { from: number; lines: string[] } {
    const from = Math.max(index, this.dropped);
    return { from, lines: this.kept.slice(from - this.dropped) };
  }

  flush(): void {
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    if (!this.store) return;
    try {
      this.store.storage.setItem(this.store.key, JSON.stringify(this.kept));
    } catch {
      // A full or refused storage keeps the log in memory only.
    }
  }
}

/** Session storage under "quorvel.session-log.<room>", when the page has it. */
export function sessionLogStore(room: string): LogStore | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : { storage: sessionStorage, key: `quorvel.session-log.${room}` };
  } catch {
    return null;
  }
}

interface NetworkInformation extends EventTarget {
  type?: string;
  effectiveType?: string;
  downlink?: number;
  rtt?: number;
  saveData?: boolean;
}

function connectionInfo(): NetworkInformation | undefined {
  return typeof navigator === 'undefined' ? undefined : (navigator as Navigator & { connection?: NetworkInformation }).connection;
}

export function networkSummary(info: NetworkInformation | undefined = connectionInfo()): string {
  if (!info) return 'not said by this browser';
  const parts: string[] = [];
  if (info.type) parts.push(`type ${info.type}`);
  if (info.effectiveType) parts.push(`like ${info.effectiveType}`);
  if (typeof info.downlink === 'number') parts.push(`${info.downlink} Mb/s down`);
  if (typeof info.rtt === 'number') parts.push(`${info.rtt} ms round trip`);
  if (info.saveData) parts.push('data saver on');
  return parts.join(', ');
}

export function sessionLogHeader(now: number = Date.now()): string[] {
  const ua = typeof navigator === 'undefined' ? '?' : navigator.userAgent;
  const w = typeof screen === 'undefined' ? 0 : screen.width;
  const h = typeof screen === 'undefined' ? 0 : screen.height;
  const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return [
    `Quorvel ${appVersion}, ${new Date(now).toISOString().slice(0, 10)}`,
    `browser: ${ua}`,
    `screen: ${w}×${h} at ${ratio}×`,
    `network: ${networkSummary()}`,
  ];
}

/** Notes page and network changes into the log; gives the function that stops watching. */
export function watchPage(log: ConnectionLog): () => void {
  const offs: (() => void)[] = [];
  const on = (target: EventTarget, type: string, fn: (e: Event) => void) => {
    target.addEventListener(type, fn);
    offs.push(() => target.removeEventListener(type, fn));
  };
  on(document, 'visibilitychange', () => log.note(`page: ${document.visibilityState === 'hidden' ? 'hidden' : 'visible'}`));
  on(document, 'freeze', () => log.note('page: frozen by the browser'));
  on(document, 'resume', () => log.note('page: running again'));
  on(window, 'pagehide', (e) => {
    log.note(`page: closing${(e as PageTransitionEvent).persisted ? ' (kept, may come back)' : ''}`);
    log.flush();
  });
  on(window, 'pageshow', (e) => {
    if ((e as PageTransitionEvent).persisted) log.note("page: back from the browser's history");
  });
  on(window, 'online', () => log.note('network: online'));
  on(window, 'offline', () => log.note('network: offline'));
  const info = connectionInfo();
  if (info) on(info, 'change', () => log.note(`network: changed, ${networkSummary(info)}`));
  on(window, 'error', (e) => log.note(`error: ${(e as ErrorEvent).message || '(no message)'}`));
  on(window, 'unhandledrejection', (e) => log.note(`error: ${String((e as PromiseRejectionEvent).reason)}`));
  return () => offs.splice(0).forEach((off) => off());
}

/** Notes whether the service answers an ordinary request, to tell a relay fault from a dead network. */
export async function checkCloud(log: ConnectionLog, socketUrl: string, now: () => number = () => performance.now()): Promise<void> {
  let origin: string;
  try {
    const url = new URL(socketUrl);
    origin = `${url.protocol === 'wss:' ? 'https:' : url.protocol === 'ws:' ? 'http:' : url.protocol}//${url.host}`;
  } catch {
    return;
  }
  const began = now();
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 8_000);
  try {
    await fetch(`${origin}/health`, { mode: 'no-cors', cache: 'no-store', signal: abort.signal });
    log.note(`cloud: answers ordinary requests (${Math.round(now() - began)} ms)`);
  } catch (err) {
    const name = err instanceof Error && err.name ? err.name : 'failed';
    log.note(`cloud: no answer to an ordinary request after ${Math.round(now() - began)} ms (${name})`);
  } finally {
    clearTimeout(timer);
  }
}

export interface Described {
  id: string;
  role: Role;
  kind: Kind;
  choosing?: true;
}

export const describePeer = (p: Described): string =>
  `${p.choosing ? 'choosing a role' : p.role}, ${p.kind} (${p.id.slice(0, 6)})`;

const maxDeviceLines = 3_000;
const maxDevices = 8;

/** The logs that joined devices stream to the host, newest updated last. */
export class DeviceLogs {
  private devices = new Map<string, { lines: string[]; was: string }>();

  add(id: string, lines: readonly string[], current: Described | undefined): void {
    const entry = this.devices.get(id) ?? { lines: [], was: `a device (${id.slice(0, 6)})` };
    this.devices.delete(id);
    entry.lines.push(...lines);
    if (entry.lines.length > maxDeviceLines) entry.lines.splice(0, entry.lines.length - maxDeviceLines);
    if (current) entry.was = describePeer(current);
    this.devices.set(id, entry);
    while (this.devices.size > maxDevices) this.devices.delete(this.devices.keys().next().value as string);
  }

  clear(): void {
    this.devices.clear();
  }

  entries(): [string, { lines: string[]; was: string }][] {
    return [...this.devices];
  }
}

export function hostDetails(own: readonly string[], devices: DeviceLogs, listed: (id: string) => Described | undefined): string {
  const out = ['Quorvel: connection details, the device that started the session', ''];
  out.push(...(own.length ? own : ['(nothing noted)']));
  for (const [id, entry] of devices.entries()) {
    const peer = listed(id);
    out.push('', peer ? `Joined device: ${describePeer(peer)}` : `Joined device: ${entry.was}, gone`, '', ...entry.lines);
  }
  return out.join('\n');
}

export const joinedDetails = (lines: readonly string[]): string =>
  ['Quorvel: connection details, a joined device', '', ...lines].join('\n');

const batchLines = 60;
const batchChars = 8_000;

/** Cuts pending lines into "log" batches: at most 60 lines and 8,000 characters (each line + 4). */
export function logBatches(lines: readonly string[]): string[][] {
  const batches: string[][] = [];
  let batch: string[] = [];
  let size = 0;
  for (const line of lines) {
    if (batch.length === batchLines || (batch.length > 0 && size + line.length + 4 > batchChars)) {
      batches.push(batch);
      batch = [];
      size = 0;
    }
    batch.push(line);
    size += line.length + 4;
  }
  if (batch.length) batches.push(batch);
  return batches;
}
