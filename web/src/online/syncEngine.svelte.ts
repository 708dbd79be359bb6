// The library sync engine: keeps "Recordings", "Scripts" and "Projects" the same on every
// device of an account through the service. Every path a service answer names is checked
// before it reaches the disk; downloads are verified before they replace anything; the state
// is written as a journal during a run and folded into ".sync.json" (atomically) after it.
import { untrack } from 'svelte';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex } from '@noble/hashes/utils';
import { createSHA256 } from 'hash-wasm';
import { translate, translatable } from '../core/i18n';
import { CloudError, type CloudRequest } from './client';
import { uploadParts, checkOpenUpload } from './uploads';
import { HashPool, HashWorkerError, workerPort, type HashPort, type SliceSource } from './hashing';
import {
  SLICE,
  SYNC_FOLDERS,
  checkChange,
  checkFileRef,
  conflictPath,
  contentTypeOf,
  downloadsAtOnce,
  emptyState,
  isFinal,
  isSafeSyncPath,
  isSidecar,
  isUnder,
  messageOf,
  parseState,
  troubleCause,
  withoutStop,
  type Change,
  type CloudRecord,
  type Op,
  type SyncState,
  type SyncedRecord,
} from './syncRules';
import { SIDECAR_SUFFIXES, SYNC_FILE, baseName, parentPath } from '../library/paths';
import { concatBytes, type LibraryBackend } from '../library/types';
import type { LibraryEvent, TrashRecord } from '../library/store.svelte';
import type { CloudFileInfo, SyncBlocked, SyncCloud, SyncEngine, SyncStatus, SyncTrouble, UploadsOff } from '../library/sync.svelte';

export const JOURNAL_FILE = '.sync.journal';
const TEMP_STATE = '.sync.json.part';
const RECENT_MS = 2_000;
const STALL_MS = 30_000;

const T = {
  guard: translatable("Couldn't read the whole library, so sync is waiting until it can."),
  syncFile: translatable("Couldn't sync this file: {message}."),
  downloadFile: translatable("Couldn't download this file: {message}."),
  downloadChange: translatable("Couldn't download this change: {message}."),
  notWhole: translatable("it didn't arrive whole"),
  unreachable: translatable("storage couldn't be reached (offline, or it doesn't take this app's uploads)"),
  refused: translatable('storage refused it ({status})'),
  stalled: translatable('the download stalled'),
  badAnswer: translatable("the service answered in a form this app doesn't know"),
  sharingOff: translatable('Your organization has turned off sharing from Quorvel.'),
  agree: translatable('Agree to the acceptable use policy to upload new files.'),
  couldntSync: translatable("Couldn't sync: {error}."),
  myCloud: translatable('My Cloud'),
};

export interface SyncAccount {
  userId: string;
  mustConfirmEmail?: boolean;
  sharingOff?: boolean;
  mustAgree?: boolean;
  impersonating?: boolean;
  orgs?: { id: string; name: string; role: string; storage?: { canUpload?: boolean } }[];
}

export interface SyncStoreLike {
  listen(listener: (e: LibraryEvent) => void): () => void;
  trash(path: string): Promise<TrashRecord>;
  changed(): Promise<void>;
  readonly writing: ReadonlySet<string>;
}

export interface SyncDeps {
  lib: LibraryBackend;
  store: SyncStoreLike;
  request: CloudRequest;
  account: () => SyncAccount | null;
  deviceName: () => string;
  syncNew: () => boolean;
  /** The desktop deletes a vanished file in the cloud at once; other hosts keep it there. */
  deletesAtOnce: boolean;
  available?: () => boolean;
  online?: () => boolean;
  now?: () => number;
  /** The WebSocket constructor of the live socket (the page's by default). */
  WebSocket?: typeof WebSocket;
  /** Starts a hashing worker (the page's by default; null hashes on the calling thread). */
  hashWorker?: (() => HashPort) | null;
}

type Table = 'files' | 'want' | 'local' | 'cloud' | 'sent' | 'trashed';
const TABLES: Table[] = ['files', 'want', 'local', 'cloud', 'sent', 'trashed'];

interface Listed {
  path: string;
  size: number;
  modifiedMs: number;
}

/** A local file's SHA-256, read in 4 MiB slices; on the hashing workers when there are some. */
export async function hashFile(lib: LibraryBackend, path: string, counter?: { hashed: number }, pool?: HashPool | null): Promise<string> {
  const reader = await lib.openReader(path);
  try {
    return pool ? await pool.hash(reader, SLICE, counter) : await hashHere(reader, counter);
  } finally {
    await reader.close();
  }
}

async function hashHere(reader: SliceSource, counter?: { hashed: number }): Promise<string> {
  const slice = (at: number) => reader.read(at, Math.min(reader.size, at + SLICE));
  // The next slice is read while this one is hashed.
  let next: Promise<Uint8Array> | null = reader.size > 0 ? slice(0) : null;
  try {
    const h = await largeHasher();
    for (let at = 0; next; at += SLICE) {
      const bytes = await next;
      next = at + SLICE < reader.size ? slice(at + SLICE) : null;
      h.update(bytes);
      if (counter) counter.hashed += bytes.byteLength;
    }
    return h.hex();
  } finally {
    await next?.catch(() => undefined);
  }
}

/** Hashing workers where the page can start them. */
function pageHashWorkers(): (() => HashPort) | null {
  if (typeof Worker !== 'function') return null;
  return () => workerPort(new Worker(new URL('./hashWorker.ts', import.meta.url), { type: 'module', name: 'hashing' }));
}

/** SHA-256 in WebAssembly for large files (several times the speed of the script one), or the
 *  script one where WebAssembly isn't allowed. */
type Hasher = { update(bytes: Uint8Array): void; hex(): string };

async function largeHasher(): Promise<Hasher> {
  try {
    const h = await createSHA256();
    h.init();
    return { update: (bytes) => void h.update(bytes), hex: () => h.digest('hex') };
  } catch {
    return smallHasher();
  }
}

function smallHasher(): Hasher {
  const h = sha256.create();
  return { update: (bytes) => void h.update(bytes), hex: () => bytesToHex(h.digest()) };
}

function hashBytes(bytes: Uint8Array, counter?: { hashed: number }): string {
  if (counter) counter.hashed += bytes.byteLength;
  return bytesToHex(sha256(bytes));
}

async function readWhole(lib: LibraryBackend, path: string): Promise<Uint8Array> {
  const reader = await lib.openReader(path);
  try {
    return await reader.read(0, reader.size);
  } finally {
    await reader.close();
  }
}

function bytesReader(bytes: Uint8Array) {
  return { size: bytes.byteLength, read: async (a: number, b: number) => bytes.subarray(a, b), close: async () => undefined };
}

const PUSHES_AT_ONCE = 8;

interface IdIndex {
  files: Map<string, string>;
  cloud: Map<string, string>;
  of: SyncState | null;
}

export class LibrarySyncEngine implements SyncEngine {
  progress = $state<Record<string, { dir: 'up' | 'down'; done: number }>>({});
  problems = $state<Record<string, string>>({});
  error = $state<string | null>(null);
  trouble = $state<SyncTrouble | null>(null);
  running = $state(false);
  unsupported = $state(false);
  #state = $state.raw<SyncState | null>(null);
  /** Raised with every state write: records change in place, and the views must follow. */
  #revision = $state(0);
  #rerun = false;
  #current: Promise<void> | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #touched = new Map<Table, Set<string>>();
  /** "<space>\n<id>" -> path, for synced and cloud records (changes name files by id). */
  #ids: IdIndex = { files: new Map(), cloud: new Map(), of: null };
  #metaTouched = false;
  /** Something changed since the state file was last written whole. */
  #unfolded = false;
  #writes: Promise<void> = Promise.resolve();
  #queued: string[] = [];
  #nextWrite: Promise<void> | null = null;
  #journal: { write(d: Uint8Array): Promise<void>; close(): Promise<void> } | null = null;
  #applying = 0;
  #stop: (() => void) | null = null;
  #downloads = new Map<string, Promise<void>>();
  live = $state(false);
  #socket: WebSocket | null = null;
  #liveOff = false;
  #liveDelay = 2_000;
  #lastMessage = 0;
  #liveTimer: ReturnType<typeof setTimeout> | null = null;
  #pingTimer: ReturnType<typeof setInterval> | null = null;
  #lastRun = 0;
  #runEnds = new Set<() => void>();
  /** Bytes hashed and state bytes written (measured by the benchmark). */
  readonly counters = { hashed: 0, stateBytes: 0 };

  #hashing: HashPool | null;

  constructor(private deps: SyncDeps) {
    const make = deps.hashWorker === undefined ? pageHashWorkers() : deps.hashWorker;
    const cores = (typeof navigator === 'undefined' ? undefined : navigator.hardwareConcurrency) || 4;
    this.#hashing = make ? new HashPool(make, Math.min(4, Math.max(1, cores - 1))) : null;
  }

  /** A library file's hash; hashing moves to this thread for good if the workers can't run. */
  async #hash(path: string): Promise<string> {
    const pool = this.#hashing;
    try {
      return await hashFile(this.deps.lib, path, this.counters, pool);
    } catch (e) {
      if (!(e instanceof HashWorkerError) || pool === null) throw e;
      if (this.#hashing === pool) {
        console.warn('Hashing on the page, as the hashing workers failed:', e.message);
        pool.close();
        this.#hashing = null;
      }
      return await hashFile(this.deps.lib, path, this.counters, null);
    }
  }

  get #now() {
    return this.deps.now?.() ?? Date.now();
  }
  get #online() {
    return this.deps.online?.() ?? (typeof navigator === 'undefined' ? true : navigator.onLine !== false);
  }

  // --- derived ---

  get blocked(): SyncBlocked | null {
    if (this.unsupported) return 'unavailable';
    const a = this.deps.account();
    if (this.deps.available?.() === false || !a || a.impersonating) return 'signed out';
    if (a.mustConfirmEmail) return 'unconfirmed';
    return null;
  }
  get on(): boolean {
    return this.blocked === null;
  }
  get uploadsOff(): UploadsOff | null {
    const a = this.deps.account();
    return a?.sharingOff ? 'sharing off' : a?.mustAgree ? 'agree' : null;
  }
  get clouds(): SyncCloud[] {
    const a = this.deps.account();
    const orgs = (a?.orgs ?? []).filter((o) => o.role !== 'viewer' && o.storage?.canUpload === true);
    return [{ space: '', name: translate(T.myCloud) }, ...orgs.map((o) => ({ space: o.id, name: translate('{name} Cloud', [o.name]) }))];
  }
  get #only(): string | null {
    const c = this.clouds;
    return c.length === 1 ? c[0].space : null;
  }
  get state(): SyncState | null {
    return this.#state;
  }

  // --- statuses ---

  #shown(): SyncState | null {
    void this.#revision;
    return this.#state;
  }
  statusOf(path: string): SyncStatus {
    const s = this.#shown();
    if (!s || !this.on) return { kind: 'local' };
    if (this.problems[path]) return { kind: 'problem', message: this.problems[path] };
    const p = this.progress[path];
    if (p) return p.dir === 'up' ? { kind: 'uploading', progress: p.done } : { kind: 'downloading', progress: p.done };
    if (s.cloud[path]) return { kind: 'cloud' };
    if (s.want[path] !== undefined) {
      const off = this.uploadsOff;
      if (off) return { kind: 'problem', message: translate(off === 'sharing off' ? T.sharingOff : T.agree) };
      if (this.error) return { kind: 'problem', message: translate(T.couldntSync, [this.error]) };
      return { kind: 'waiting' };
    }
    return s.files[path] ? { kind: 'synced' } : { kind: 'local' };
  }
  cloudOf(path: string): string | null {
    const s = this.#shown();
    if (!s || !this.on) return null;
    return s.files[path]?.space ?? s.cloud[path]?.space ?? s.want[path] ?? null;
  }
  pathsUnder(folder: string): string[] {
    const s = this.#shown();
    if (!s) return [];
    const all = new Set([...Object.keys(s.files), ...Object.keys(s.want), ...Object.keys(s.cloud)]);
    return [...all].filter((p) => !isSidecar(p) && isUnder(p, folder));
  }
  cloudOnly(): [string, CloudFileInfo][] {
    const s = this.#shown();
    if (!s || !this.on) return [];
    return Object.entries(s.cloud)
      .filter(([p]) => !isSidecar(p))
      .map(([p, r]) => [p, { size: r.size, modifiedAt: r.modifiedAt }]);
  }
  isCloudOnly(path: string): boolean {
    return !!this.#state?.cloud[path];
  }

  // --- state and its journal ---

  #index(s: SyncState): IdIndex {
    if (this.#ids.of !== s) {
      const of = (t: Record<string, { space: string; id: string }>) => new Map(Object.entries(t).map(([p, r]) => [`${r.space}\n${r.id}`, p]));
      this.#ids = { files: of(s.files), cloud: of(s.cloud), of: s };
    }
    return this.#ids;
  }

  #put<K extends Table>(table: K, key: string, value: SyncState[K][string] | undefined): void {
    const s = this.#state!;
    const t = s[table] as Record<string, unknown>;
    if (table === 'files' || table === 'cloud') {
      const index = this.#index(s)[table as 'files' | 'cloud'];
      const old = t[key] as { space: string; id: string } | undefined;
      if (old && index.get(`${old.space}\n${old.id}`) === key) index.delete(`${old.space}\n${old.id}`);
      const rec = value as { space: string; id: string } | undefined;
      if (rec) index.set(`${rec.space}\n${rec.id}`, key);
    }
    if (value === undefined) delete t[key];
    else t[key] = value;
    let set = this.#touched.get(table);
    if (!set) this.#touched.set(table, (set = new Set()));
    set.add(key);
    this.#unfolded = true;
  }
  #meta(): void {
    this.#metaTouched = true;
    this.#unfolded = true;
  }

  /** Queues a journal write of what changed since the last one. */
  #write(): Promise<void> {
    const lines: string[] = [];
    const s = this.#state;
    if (s) {
      for (const [table, keys] of this.#touched) {
        const t = s[table] as Record<string, unknown>;
        for (const k of keys) lines.push(JSON.stringify([table, k, t[k] ?? null]));
      }
      if (this.#metaTouched) lines.push(JSON.stringify(['meta', { owner: s.owner, since: s.since, cursors: s.cursors, ops: s.ops }]));
    }
    this.#touched.clear();
    this.#metaTouched = false;
    if (lines.length === 0) return this.#writes;
    this.#revision = untrack(() => this.#revision) + 1;
    // Writes asked for while one is under way go out together in the next one: files pushed
    // side by side then wait for one disk write each time, not for one per file before them.
    this.#queued.push(lines.join('\n') + '\n');
    if (!this.#nextWrite) {
      this.#nextWrite = this.#writes.then(async () => {
        const bytes = new TextEncoder().encode(this.#queued.join(''));
        this.#queued = [];
        this.#nextWrite = null;
        this.#journal ??= await this.deps.lib.openWriter(JOURNAL_FILE);
        await this.#journal.write(bytes);
        this.counters.stateBytes += bytes.byteLength;
      });
      this.#writes = this.#nextWrite;
    }
    return this.#nextWrite;
  }

  /** Writes the whole state atomically and starts an empty journal. */
  async #fold(): Promise<void> {
    await this.#write().catch(() => undefined);
    const s = this.#state;
    if (!s || !this.#unfolded) return this.#writes;
    this.#unfolded = false;
    this.#writes = this.#writes.then(async () => {
      const text = JSON.stringify(s);
      await this.deps.lib.writeText(TEMP_STATE, text);
      await this.deps.lib.rename(TEMP_STATE, SYNC_FILE);
      this.counters.stateBytes += text.length;
      if (this.#journal) {
        await this.#journal.close();
        this.#journal = null;
      }
      if (await this.deps.lib.exists(JOURNAL_FILE)) await this.deps.lib.remove(JOURNAL_FILE);
    });
    return this.#writes;
  }

  async #readStateFile(): Promise<SyncState | null> {
    const lib = this.deps.lib;
    const text = (await lib.exists(SYNC_FILE)) ? await lib.readText(SYNC_FILE) : null;
    const state = parseState(text);
    if (!state || !(await lib.exists(JOURNAL_FILE))) return state;
    // A run that ended abruptly left its journal: its entries are absolute, so replaying is safe.
    const raw: Record<string, unknown> = JSON.parse(JSON.stringify(state));
    for (const line of (await lib.readText(JOURNAL_FILE)).split('\n')) {
      let entry: unknown;
      try {
        entry = JSON.parse(line);
      } catch {
        continue; // the last line may be cut short
      }
      if (!Array.isArray(entry)) continue;
      if (entry[0] === 'meta' && typeof entry[1] === 'object' && entry[1]) Object.assign(raw, entry[1]);
      else if (TABLES.includes(entry[0]) && typeof entry[1] === 'string') {
        const t = raw[entry[0]] as Record<string, unknown>;
        if (entry[2] === null) delete t[entry[1]];
        else t[entry[1]] = entry[2];
      }
    }
    return parseState(JSON.stringify(raw)) ?? state;
  }

  async #load(): Promise<SyncState> {
    const userId = this.deps.account()?.userId ?? '';
    const s = this.#state;
    if (s && (s.owner === userId || s.owner === '')) {
      if (s.owner === '') {
        s.owner = userId;
        this.#meta();
      }
      return s;
    }
    let read = s ? null : await this.#readStateFile();
    if (!read || read.owner !== userId) {
      read = emptyState(userId, this.#now);
      this.#state = read;
      for (const f of await this.#listAll()) if (!isSidecar(f.path)) read.local[f.path] = true;
      this.#unfolded = true;
      await this.#fold();
    }
    this.#state = read;
    return read;
  }

  // --- starting ---

  /** Reads the state file so statuses show, and follows the library's changes. */
  async start(): Promise<void> {
    if (this.#stop) return;
    this.#stop = this.deps.store.listen((e) => void this.#onLibraryEvent(e));
    try {
      const read = await this.#readStateFile();
      if (read && !this.#state) this.#state = read;
    } catch {
      /* the first run reads it again */
    }
  }
  stop(): void {
    this.#stop?.();
    this.#stop = null;
    this.stopLive();
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }
  soon(delay = 1_500): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.run();
    }, delay);
  }

  // --- the live socket ---

  /** Connects the live socket; "changed" from it starts a run. */
  async startLive(): Promise<void> {
    const Socket = this.deps.WebSocket ?? globalThis.WebSocket;
    if (this.#liveOff || this.#socket || !Socket || !this.on) return;
    if (this.#liveTimer) clearTimeout(this.#liveTimer);
    this.#liveTimer = null;
    let url: unknown;
    try {
      url = (await this.deps.request<{ url?: unknown }>('POST', '/v1/sync/live'))?.url;
      if (typeof url !== 'string' || !/^wss?:\/\//.test(url)) throw new Error(translate(T.badAnswer));
    } catch (e) {
      if (e instanceof CloudError && (e.status === 404 || e.status === 501)) this.#liveOff = true;
      else this.#reconnectLater();
      return;
    }
    if (this.#socket || !this.on) return;
    const ws = new Socket(url);
    this.#socket = ws;
    ws.onopen = () => {
      this.live = true;
      this.#liveDelay = 2_000;
      this.#lastMessage = this.#now;
      this.#pingTimer = setInterval(() => {
        if (this.#now - this.#lastMessage > 75_000) ws.close();
        else ws.send('sync-ping');
      }, 30_000);
      this.soon(500);
    };
    ws.onmessage = (m: MessageEvent) => {
      this.#lastMessage = this.#now;
      if (m.data === 'changed') this.soon(500);
    };
    ws.onclose = () => {
      if (this.#pingTimer) clearInterval(this.#pingTimer);
      this.#pingTimer = null;
      if (this.#socket !== ws) return;
      this.#socket = null;
      this.live = false;
      this.#reconnectLater();
    };
  }

  #reconnectLater(): void {
    if (this.#liveOff || this.#stop === null) return;
    if (this.#liveTimer) clearTimeout(this.#liveTimer);
    this.#liveTimer = setTimeout(() => void this.startLive(), this.#liveDelay);
    this.#liveDelay = Math.min(60_000, this.#liveDelay * 2);
  }

  /** When the page becomes visible or goes online: a silent socket is replaced, none is made. */
  checkLive(): void {
    if (this.#socket && this.live && this.#now - this.#lastMessage > 75_000) this.#socket.close();
    else if (!this.#socket) {
      this.#liveDelay = 2_000;
      void this.startLive();
    }
  }

  stopLive(): void {
    const ws = this.#socket;
    this.#socket = null;
    this.live = false;
    if (this.#liveTimer) clearTimeout(this.#liveTimer);
    if (this.#pingTimer) clearInterval(this.#pingTimer);
    this.#liveTimer = null;
    this.#pingTimer = null;
    ws?.close();
  }

  /** The periodic check: a run, unless the live socket is up and a run began in the last 5 minutes. */
  tick(): void {
    if (this.live && this.#now - this.#lastRun < 300_000) return;
    this.soon();
  }

  // --- a run ---

  run(): Promise<void> {
    if (!this.on) return Promise.resolve();
    this.#rerun = true;
    if (this.#current) return this.#current;
    this.#current = this.#loop().finally(() => {
      this.#current = null;
    });
    return this.#current;
  }

  async #loop(): Promise<void> {
    this.running = true;
    let touchedLibrary = false;
    try {
      while (this.#rerun && this.on) {
        this.#rerun = false;
        this.#lastRun = this.#now;
        try {
          const s = await this.#load();
          await this.#sendOps(s);
          for (const space of this.#spaces(s)) if (await this.#pull(s, space)) touchedLibrary = true;
          if (await this.#autoDownload(s)) touchedLibrary = true;
          if (!this.uploadsOff && (await this.#push(s))) touchedLibrary = true;
          await this.#fold();
          this.error = null;
          if (Object.keys(this.problems).length === 0) this.trouble = null;
        } catch (e) {
          this.error = withoutStop(messageOf(e));
          this.#classify(e);
          await this.#fold().catch(() => undefined);
          break;
        }
      }
    } finally {
      this.running = false;
      if (touchedLibrary) await this.deps.store.changed().catch(() => undefined);
      for (const l of [...this.#runEnds]) l();
    }
  }

  /** Calls `listener` after every run; answers a function that stops it. */
  afterRun(listener: () => void): () => void {
    this.#runEnds.add(listener);
    return () => this.#runEnds.delete(listener);
  }

  #classify(e: unknown): void {
    this.trouble = { cause: troubleCause(e, this.#online), detail: withoutStop(messageOf(e)) };
  }

  #spaces(s: SyncState): string[] {
    const set = new Set(this.clouds.map((c) => c.space));
    for (const r of Object.values(s.files)) set.add(r.space);
    for (const w of Object.values(s.want)) set.add(w);
    return [...set];
  }

  // --- operations ---

  async #sendOps(s: SyncState): Promise<void> {
    while (s.ops.length > 0) {
      const o = s.ops[0];
      try {
        if (o.kind === 'move') await this.deps.request('POST', '/v1/sync/move', { space: o.space, from: o.from, to: o.to });
        else if (o.kind === 'delete') await this.deps.request('POST', '/v1/sync/delete', { space: o.space, ids: o.ids, why: o.why });
        else {
          const answer = await this.deps.request<{ file?: { version?: unknown } }>('POST', '/v1/sync/restore', { space: o.space, id: o.id, path: o.path });
          const v = answer?.file?.version;
          const rec = s.files[o.path];
          if (rec && rec.id === o.id && Number.isSafeInteger(v)) this.#put('files', o.path, { ...rec, version: v as number });
        }
      } catch (e) {
        if (!isFinal(e)) throw e;
        if (o.kind !== 'delete') this.#undo(s, o);
      }
      s.ops.shift();
      this.#meta();
      await this.#write();
    }
  }

  #undo(s: SyncState, o: Exclude<Op, { kind: 'delete' }>): void {
    const target = o.kind === 'move' ? o.to : o.path;
    const dropped: string[] = [];
    for (const [p, r] of Object.entries(s.files)) {
      if (r.space !== o.space || !isUnder(p, target)) continue;
      this.#put('files', p, undefined);
      dropped.push(r.id);
      if (!isSidecar(p)) this.#put('want', p, o.space);
    }
    if (o.kind === 'move') this.#queueDeletes(o.space, dropped, 'kept local');
  }

  #queueDeletes(space: string, ids: string[], why: 'kept local' | 'deleted'): void {
    for (let i = 0; i < ids.length; i += 500) this.#state!.ops.push({ kind: 'delete', space, ids: ids.slice(i, i + 500), why });
    if (ids.length) this.#meta();
  }

  // --- pulling ---

  async #pull(s: SyncState, space: string): Promise<boolean> {
    let changedLocally = false;
    for (;;) {
      let page: { files?: unknown; cursor?: unknown; more?: unknown } | null;
      try {
        const q = `space=${encodeURIComponent(space)}&after=${encodeURIComponent(s.cursors[space] ?? '0')}`;
        page = await this.deps.request('GET', `/v1/sync/changes?${q}`);
      } catch (e) {
        if (e instanceof CloudError && e.status === 404) {
          if (e.code === 'no_space') {
            this.#forgetSpace(s, space);
            return changedLocally;
          }
          this.unsupported = true;
        }
        throw e;
      }
      if (!page || !Array.isArray(page.files) || typeof page.cursor !== 'string') throw new Error(translate(T.badAnswer));
      for (const raw of page.files) {
        const change = checkChange(raw);
        const where = typeof (raw as { path?: unknown })?.path === 'string' ? ((raw as { path: string }).path) : '';
        if (typeof change === 'string') {
          // A change naming a path outside the library is that change's problem; the disk is untouched.
          // Keyed by the text as sent: it names no file here, so nothing acts on it.
          this.problems[where] = translate(T.downloadChange, [change]);
          this.trouble = { cause: 'other', detail: change };
          continue;
        }
        try {
          if (await this.#apply(s, space, change)) changedLocally = true;
        } catch (e) {
          this.problems[change.path] = translate(T.downloadChange, [withoutStop(messageOf(e))]);
          this.#classify(e);
        }
      }
      if (s.cursors[space] !== page.cursor) {
        s.cursors[space] = page.cursor;
        this.#meta();
      }
      await this.#write();
      if (page.more !== true) return changedLocally;
    }
  }

  #forgetSpace(s: SyncState, space: string): void {
    for (const [p, r] of Object.entries(s.files)) if (r.space === space) {
      this.#put('files', p, undefined);
      if (!isSidecar(p)) this.#put('local', p, true);
    }
    for (const [p, r] of Object.entries(s.cloud)) if (r.space === space) this.#put('cloud', p, undefined);
    for (const [p, w] of Object.entries(s.want)) if (w === space) {
      this.#put('want', p, undefined);
      this.#put('local', p, true);
    }
    s.ops = s.ops.filter((o) => o.space !== space);
    delete s.cursors[space];
    this.#meta();
  }

  #byId(s: SyncState, id: string, space: string): { path: string; kind: 'files' | 'cloud' } | null {
    const index = this.#index(s);
    const key = `${space}\n${id}`;
    const file = index.files.get(key);
    if (file !== undefined && s.files[file]?.id === id) return { path: file, kind: 'files' };
    const cloud = index.cloud.get(key);
    if (cloud !== undefined && s.cloud[cloud]?.id === id) return { path: cloud, kind: 'cloud' };
    return null;
  }

  #cloudRecord(space: string, c: Change): CloudRecord {
    return { space, id: c.id, version: c.version, hash: c.hash, size: c.size, contentType: c.contentType, modifiedAt: c.modifiedAt, device: c.device };
  }

  async #localChanged(path: string, rec: SyncedRecord): Promise<boolean> {
    const st = await this.#stat(path);
    if (!st) return false;
    if (st.size === rec.size && st.modifiedMs === rec.modifiedMs && !isSidecar(path)) return false;
    return (await this.#hash(path)) !== rec.hash;
  }

  async #stat(path: string): Promise<Listed | null> {
    const lib = this.deps.lib;
    if (!(await lib.exists(path))) return null;
    const entry = (await lib.list(parentPath(path))).find((e) => e.path === path);
    if (entry) return { path, size: entry.sizeBytes ?? 0, modifiedMs: entry.modifiedMs ?? 0 };
    // Sidecars aren't listed; their size comes from a reader.
    const r = await lib.openReader(path);
    await r.close();
    return { path, size: r.size, modifiedMs: 0 };
  }

  /** Is the change this device's own commit coming back? */
  async #ownVersion(s: SyncState, c: Change): Promise<number | null> {
    const sent = s.sent[c.path]?.find((v) => v.hash === c.hash);
    if (sent) return sent.modifiedMs;
    const st = await this.#stat(c.path);
    if (st && st.size === c.size && (await this.#hash(c.path)) === c.hash) return st.modifiedMs;
    return null;
  }

  #adopt(s: SyncState, space: string, c: Change, modifiedMs: number): void {
    this.#put('files', c.path, { space, id: c.id, version: c.version, hash: c.hash, size: c.size, modifiedMs });
    this.#put('sent', c.path, undefined);
    this.#put('want', c.path, undefined);
    this.#put('local', c.path, undefined);
    this.#put('cloud', c.path, undefined);
  }

  /** Applies one change; answers whether the library on disk changed. */
  async #apply(s: SyncState, space: string, c: Change): Promise<boolean> {
    const lib = this.deps.lib;
    const known = this.#byId(s, c.id, space);
    if (c.deleted !== undefined) {
      if (!known) return false;
      if (known.kind === 'cloud') {
        this.#put('cloud', known.path, undefined);
        return false;
      }
      const rec = s.files[known.path];
      if (c.deleted !== 'deleted') {
        this.#put('files', known.path, undefined);
        if (!isSidecar(known.path)) this.#put('local', known.path, true);
        return false;
      }
      if (await this.#localChanged(known.path, rec)) {
        this.#put('files', known.path, undefined);
        this.#put('want', known.path, space);
        return false;
      }
      this.#put('files', known.path, undefined);
      if (!(await lib.exists(known.path))) return false;
      if (isSidecar(known.path)) await lib.remove(known.path);
      else {
        this.#applying += 1;
        try {
          await this.deps.store.trash(known.path);
        } finally {
          this.#applying -= 1;
        }
      }
      return true;
    }
    let changed = false;
    if (known && known.path !== c.path) {
      const target = (await lib.exists(c.path)) ? await this.#unique(c.path) : c.path;
      if (known.kind === 'files' && (await lib.exists(known.path))) {
        await lib.mkdir(parentPath(target));
        await lib.rename(known.path, target);
        for (const suffix of SIDECAR_SUFFIXES) if (await lib.exists(known.path + suffix)) await lib.rename(known.path + suffix, target + suffix);
        changed = true;
      }
      this.#renameRecords(s, known.path, target);
      if (target !== c.path) s.ops.push({ kind: 'move', space, from: c.path, to: target }), this.#meta();
      c = { ...c, path: target };
    }
    const rec = known ? (known.kind === 'files' ? s.files[c.path] : null) : null;
    if (known?.kind === 'cloud') {
      this.#put('cloud', c.path, this.#cloudRecord(space, c));
      return changed;
    }
    if (rec) {
      if (c.version <= rec.version) return changed; // already known: our own commit coming back, or older
      const own = await this.#ownVersion(s, c);
      if (own !== null) {
        this.#adopt(s, space, c, own);
        return changed;
      }
      if (await this.#localChanged(c.path, rec)) return (await this.#conflict(s, space, c)) || changed;
      await this.#download(s, space, c, c.path);
      return true;
    }
    // Unknown id.
    if (await lib.exists(c.path)) {
      const hash = await this.#hash(c.path);
      const st = await this.#stat(c.path);
      if (hash === c.hash) {
        this.#adopt(s, space, c, st?.modifiedMs ?? 0);
        return changed;
      }
      const other = s.files[c.path];
      if (other && other.space !== space) {
        const beside = await this.#unique(c.path);
        await this.#download(s, space, c, beside);
        s.ops.push({ kind: 'move', space, from: c.path, to: beside });
        this.#meta();
        return true;
      }
      const own = s.sent[c.path]?.find((v) => v.hash === c.hash);
      if (own) {
        this.#adopt(s, space, c, own.modifiedMs);
        return changed;
      }
      return (await this.#conflict(s, space, c)) || changed;
    }
    this.#put('cloud', c.path, this.#cloudRecord(space, c));
    return changed;
  }

  #renameRecords(s: SyncState, from: string, to: string): void {
    for (const table of ['files', 'cloud', 'want', 'local', 'sent'] as const) {
      for (const [p, v] of Object.entries(s[table])) {
        if (!isUnder(p, from)) continue;
        this.#put(table, p, undefined);
        this.#put(table, to + p.slice(from.length), v as never);
      }
    }
  }

  async #unique(path: string): Promise<string> {
    const lib = this.deps.lib;
    if (!(await lib.exists(path))) return path;
    const slash = path.lastIndexOf('/');
    const name = path.slice(slash + 1);
    const lower = name.toLowerCase();
    const extLen = lower.endsWith('.project.json') ? 13 : name.lastIndexOf('.') > 0 ? name.length - name.lastIndexOf('.') : 0;
    const stemPart = name.slice(0, name.length - extLen);
    const ext = name.slice(name.length - extLen).toLowerCase();
    for (let n = 2; ; n++) {
      const candidate = `${path.slice(0, slash + 1)}${stemPart} (${n})${ext}`;
      if (!(await lib.exists(candidate))) return candidate;
    }
  }

  /** Both the local copy and the cloud changed: keep both. */
  async #conflict(s: SyncState, space: string, c: Change): Promise<boolean> {
    const lib = this.deps.lib;
    const st = await this.#stat(c.path);
    const localNewer = (st?.modifiedMs ?? 0) > c.modifiedAt;
    const rec = s.files[c.path];
    if (isSidecar(c.path)) {
      if (localNewer) {
        this.#put('files', c.path, { space, id: c.id, version: c.version, hash: rec?.hash ?? '', size: rec?.size ?? 0, modifiedMs: 0 });
        return false;
      }
      await this.#download(s, space, c, c.path);
      return true;
    }
    if (localNewer) {
      const copy = await this.#unique(conflictPath(c.path, c.device));
      await this.#download(s, space, c, copy, false);
      this.#put('want', copy, space);
      this.#put('files', c.path, { space, id: c.id, version: c.version, hash: '', size: 0, modifiedMs: 0 });
      this.#put('local', c.path, undefined);
      return true;
    }
    const copy = await this.#unique(conflictPath(c.path, this.deps.deviceName()));
    await lib.rename(c.path, copy);
    for (const suffix of SIDECAR_SUFFIXES) if (await lib.exists(c.path + suffix)) await lib.rename(c.path + suffix, copy + suffix);
    this.#renameRecords(s, c.path, copy);
    this.#put('files', copy, undefined);
    this.#put('want', copy, space);
    await this.#download(s, space, c, c.path);
    return true;
  }

  // --- downloads ---

  async #download(s: SyncState, space: string, c: Pick<Change, 'id' | 'version' | 'hash' | 'size' | 'path'>, target: string, record = true): Promise<void> {
    const key = target;
    const before = this.#downloads.get(key);
    if (before) await before.catch(() => undefined);
    const job = this.#downloadNow(s, space, c, target, record);
    this.#downloads.set(key, job);
    try {
      await job;
    } finally {
      if (this.#downloads.get(key) === job) this.#downloads.delete(key);
    }
  }

  async #downloadNow(s: SyncState, space: string, c: Pick<Change, 'id' | 'version' | 'hash' | 'size' | 'path'>, target: string, record: boolean): Promise<void> {
    if (!isSafeSyncPath(target)) throw new Error(translate(T.badAnswer));
    const lib = this.deps.lib;
    const temp = `${parentPath(target)}/.${baseName(target)}.download`;
    this.progress[target] = { dir: 'down', done: 0 };
    const abort = new AbortController();
    let stall: ReturnType<typeof setTimeout> | null = null;
    const arm = () => {
      if (stall) clearTimeout(stall);
      stall = setTimeout(() => abort.abort(new Error(translate(T.stalled))), STALL_MS);
    };
    let writer: Awaited<ReturnType<LibraryBackend['openWriter']>> | null = null;
    try {
      arm();
      const answer = await this.deps.request<{ url?: unknown }>('GET', `/v1/sync/files/${encodeURIComponent(c.id)}/download`);
      const url = answer?.url;
      if (typeof url !== 'string' || !/^https?:\/\//.test(url)) throw new Error(translate(T.badAnswer));
      let res: Response;
      try {
        res = await fetch(url, { signal: abort.signal });
      } catch (e) {
        if (abort.signal.aborted) throw abort.signal.reason;
        throw new Error(translate(T.unreachable), { cause: e });
      }
      if (!res.ok || !res.body) throw new Error(translate(T.refused, [res.status]));
      await lib.mkdir(parentPath(target));
      writer = await lib.openWriter(temp);
      // Checked as it arrives; large files at the speed they are hashed with for uploads.
      const h = c.size > SLICE ? await largeHasher() : smallHasher();
      const reader = res.body.getReader();
      let waiting: Uint8Array[] = [];
      let waitingBytes = 0;
      let received = 0;
      for (;;) {
        arm();
        let part: ReadableStreamReadResult<Uint8Array>;
        try {
          part = await reader.read();
        } catch (e) {
          if (abort.signal.aborted) throw abort.signal.reason;
          throw e;
        }
        if (part.done) break;
        received += part.value.byteLength;
        if (received > c.size) throw new Error(translate(T.notWhole));
        h.update(part.value);
        waiting.push(part.value);
        waitingBytes += part.value.byteLength;
        if (waitingBytes >= SLICE) {
          await writer.write(concatBytes(waiting, waitingBytes));
          waiting = [];
          waitingBytes = 0;
        }
        this.progress[target] = { dir: 'down', done: c.size === 0 ? 1 : received / c.size };
      }
      if (waitingBytes > 0) await writer.write(concatBytes(waiting, waitingBytes));
      await writer.close();
      writer = null;
      // Nothing replaces the file unless it is whole and the one the cloud describes.
      if (received !== c.size || h.hex() !== c.hash) throw new Error(translate(T.notWhole));
      await lib.rename(temp, target);
      const st = await this.#stat(target);
      if (record) {
        this.#put('files', target, { space, id: c.id, version: c.version, hash: c.hash, size: c.size, modifiedMs: st?.modifiedMs ?? 0 });
        this.#put('cloud', target, undefined);
        this.#put('local', target, undefined);
        this.#put('want', target, undefined);
      }
      delete this.problems[target];
    } catch (e) {
      if (writer) await writer.close().catch(() => undefined);
      if (await lib.exists(temp).catch(() => false)) await lib.remove(temp).catch(() => undefined);
      throw e;
    } finally {
      if (stall) clearTimeout(stall);
      delete this.progress[target];
    }
  }

  async #autoDownload(s: SyncState): Promise<boolean> {
    const order = Object.entries(s.cloud)
      .filter(([, r]) => downloadsAtOnce(r.size, r.contentType))
      .map(([p, r], i) => ({ p, r, i, rank: /^(video|audio|image)\//.test(r.contentType) ? 1 : 0 }))
      .sort((a, b) => a.rank - b.rank || a.i - b.i);
    let any = false;
    let told = this.#now;
    for (const { p, r } of order) {
      if (s.cloud[p]?.id !== r.id) continue;
      try {
        await this.#download(s, r.space, { ...r, path: p }, p);
        any = true;
      } catch (e) {
        this.problems[p] = translate(T.downloadFile, [withoutStop(messageOf(e))]);
        this.#classify(e);
      }
      await this.#write();
      if (this.#now - told >= 1_000) {
        told = this.#now;
        await this.deps.store.changed().catch(() => undefined);
      }
    }
    return any;
  }

  // --- pushing ---

  async #listAll(): Promise<Listed[]> {
    const lib = this.deps.lib;
    const out: Listed[] = [];
    const walk = async (folder: string) => {
      // A folder that can't be read fails the run: its files must not count as gone.
      for (const e of await lib.list(folder)) {
        if (e.kind === 'dir') await walk(e.path);
        else out.push({ path: e.path, size: e.sizeBytes ?? 0, modifiedMs: e.modifiedMs ?? 0 });
      }
    };
    for (const f of SYNC_FOLDERS) if (await lib.exists(f)) await walk(f);
    return out;
  }

  async #push(s: SyncState): Promise<boolean> {
    const lib = this.deps.lib;
    const listed = await this.#listAll();
    const seen = new Set(listed.map((f) => f.path));
    const gone: string[] = [];
    for (const p of Object.keys(s.files)) {
      // Sidecars aren't listed; a listed file is there. Each other one is asked about alone:
      // an answer other than "not there" fails the run rather than counting the file gone.
      if (seen.has(p) || (await lib.exists(p))) continue;
      gone.push(p);
    }
    const files = gone.filter((p) => !isSidecar(p)).length;
    const total = Object.keys(s.files).filter((p) => !isSidecar(p)).length;
    if (files > 5 && files * 2 > total) throw new Error(translate(T.guard));
    const bySpace = new Map<string, string[]>();
    for (const p of gone) {
      const r = s.files[p];
      this.#put('files', p, undefined);
      if (this.deps.deletesAtOnce) bySpace.set(r.space, [...(bySpace.get(r.space) ?? []), r.id]);
      else
        this.#put('cloud', p, { space: r.space, id: r.id, version: r.version, hash: r.hash, size: r.size, contentType: contentTypeOf(p), modifiedAt: r.modifiedMs, device: this.deps.deviceName() });
    }
    for (const [space, ids] of bySpace) {
      for (let i = 0; i < ids.length; i += 500) await this.deps.request('POST', '/v1/sync/delete', { space, ids: ids.slice(i, i + 500), why: 'deleted' });
    }
    for (const p of Object.keys(s.want)) if (!seen.has(p)) this.#put('want', p, undefined);
    if (gone.length) await this.#write();

    let pushed = false;
    const only = this.#only;
    // Sidecars aren't listed: each folder's names are read once to find them.
    const namesOf = new Map<string, Promise<Set<string>>>();
    const pushFile = async (f: Listed, space: string) => {
      if (await this.#pushOne(s, f, space)) pushed = true;
      const folder = parentPath(f.path);
      let names = namesOf.get(folder);
      if (!names) namesOf.set(folder, (names = lib.listNames(folder).then((n) => new Set(n))));
      for (const suffix of SIDECAR_SUFFIXES) {
        const side = f.path + suffix;
        if (!(await names).has(baseName(side))) continue;
        const st = await this.#stat(side);
        if (st && (await this.#pushOne(s, { path: side, size: st.size, modifiedMs: 0 }, space))) pushed = true;
      }
    };
    // A few files at once: each costs round trips more than bytes. A failure ends the run once
    // the files under way are done.
    const busy = new Set<Promise<void>>();
    let failure: { error: unknown } | null = null;
    for (const f of listed) {
      if (failure) break;
      if (s.local[f.path] || this.deps.store.writing.has(f.path)) continue;
      const rec = s.files[f.path];
      let space = rec?.space ?? s.want[f.path];
      if (space === undefined) {
        if (!this.deps.syncNew() || only === null) continue;
        space = only;
        this.#put('want', f.path, space);
      }
      if (this.#now - f.modifiedMs < RECENT_MS) {
        this.soon(RECENT_MS);
        continue;
      }
      const task: Promise<void> = pushFile(f, space)
        .catch((error) => void (failure ??= { error }))
        .finally(() => busy.delete(task));
      busy.add(task);
      if (busy.size >= PUSHES_AT_ONCE) await Promise.race(busy);
    }
    await Promise.all(busy);
    if (failure) throw (failure as { error: unknown }).error;
    return pushed;
  }

  async #pushOne(s: SyncState, f: Listed, space: string): Promise<boolean> {
    const lib = this.deps.lib;
    const rec = s.files[f.path]?.space === space ? s.files[f.path] : undefined;
    if (rec && !isSidecar(f.path) && rec.size === f.size && rec.modifiedMs === f.modifiedMs) return false;
    try {
      // A file of one slice or less is read once: the bytes hashed are the bytes sent.
      const whole = f.size <= SLICE ? await readWhole(lib, f.path) : null;
      const hash = whole ? hashBytes(whole, this.counters) : await this.#hash(f.path);
      if (rec && rec.hash === hash) {
        if (rec.modifiedMs !== f.modifiedMs) this.#put('files', f.path, { ...rec, modifiedMs: f.modifiedMs });
        return false;
      }
      this.progress[f.path] = { dir: 'up', done: 0 };
      const contentType = contentTypeOf(f.path);
      const answer = await this.deps.request<Record<string, unknown>>('POST', '/v1/sync/files', { space, path: f.path, size: f.size, hash, contentType });
      if (answer?.unchanged && answer.file) {
        const ref = checkFileRef(answer);
        this.#put('files', f.path, { space, id: ref.id, version: ref.version, hash, size: f.size, modifiedMs: f.modifiedMs });
        this.#put('want', f.path, undefined);
        await this.#write();
        return false;
      }
      const upload = answer?.upload as Record<string, unknown> | undefined;
      if (!upload || typeof upload.id !== 'string') throw new Error(translate(T.badAnswer));
      const source = whole ? bytesReader(whole) : await lib.openReader(f.path);
      try {
        if (typeof upload.url === 'string') await this.#putWhole(upload.id, upload.url, source, contentType, f.path);
        else
          await uploadParts(checkOpenUpload(upload), {
            source,
            request: this.deps.request,
            onProgress: (sent, total) => (this.progress[f.path] = { dir: 'up', done: total ? sent / total : 1 }),
          });
      } finally {
        await source.close();
      }
      await this.#commit(s, space, f, upload.id, hash, rec?.version ?? 0);
      delete this.problems[f.path];
      return true;
    } catch (e) {
      if (!(await lib.exists(f.path).catch(() => true))) this.#rerun = true;
      else {
        this.problems[f.path] = translate(T.syncFile, [withoutStop(messageOf(e))]);
        this.#classify(e);
      }
      return false;
    } finally {
      delete this.progress[f.path];
    }
  }

  async #putWhole(id: string, url: string, source: { size: number; read(a: number, b: number): Promise<Uint8Array> }, contentType: string, path: string): Promise<void> {
    if (!/^https?:\/\//.test(url)) throw new Error(translate(T.badAnswer));
    const bytes = await source.read(0, source.size);
    let res: Response | null = null;
    try {
      res = await fetch(url, { method: 'PUT', body: bytes as BodyInit, headers: { 'Content-Type': contentType } });
    } catch {
      res = null;
    }
    if (!res || !res.ok) {
      await this.deps.request('DELETE', `/v1/uploads/${encodeURIComponent(id)}`).catch(() => undefined);
      throw new Error(res ? translate(T.refused, [res.status]) : translate(T.unreachable));
    }
    this.progress[path] = { dir: 'up', done: 1 };
  }

  async #commit(s: SyncState, space: string, f: Listed, objectId: string, hash: string, base: number): Promise<void> {
    const lib = this.deps.lib;
    let path = f.path;
    for (let attempt = 1; ; attempt++) {
      const sent = [...(s.sent[path] ?? []).filter((v) => v.hash !== hash), { hash, size: f.size, modifiedMs: f.modifiedMs }].slice(-4);
      this.#put('sent', path, sent);
      await this.#write(); // written before asking, so a crash can't hide our own commit from us
      try {
        const answer = await this.deps.request('POST', '/v1/sync/commit', {
          space,
          path,
          base,
          objectId,
          hash,
          modifiedAt: f.modifiedMs || this.#now,
          device: this.deps.deviceName(),
        });
        const ref = checkFileRef(answer);
        this.#put('files', path, { space, id: ref.id, version: ref.version, hash, size: f.size, modifiedMs: f.modifiedMs });
        this.#put('sent', path, undefined);
        this.#put('want', path, undefined);
        this.#put('cloud', path, undefined);
        // Not awaited: the next write before asking waits for it, and a crash before it lands
        // is recovered from the record written above.
        void this.#write().catch(() => undefined);
        return;
      } catch (e) {
        if (!(e instanceof CloudError) || e.code !== 'sync_conflict' || attempt >= 3) throw e;
        const current = checkChange(e.detail.current);
        if (typeof current === 'string' || current.path !== path) throw e;
        if (s.sent[path]?.some((v) => v.hash === current.hash)) {
          if (current.hash === hash) {
            this.#adopt(s, space, current, f.modifiedMs);
            await this.#write();
            return;
          }
          base = current.version;
          continue;
        }
        if (f.modifiedMs > current.modifiedAt) {
          if (!isSidecar(path)) {
            const copy = await this.#unique(conflictPath(path, current.device));
            await this.#download(s, space, current, copy, false);
            this.#put('want', copy, space);
          }
          base = current.version;
          continue;
        }
        if (isSidecar(path)) {
          await this.#download(s, space, current, path);
          return;
        }
        const copy = await this.#unique(conflictPath(path, this.deps.deviceName()));
        await lib.rename(path, copy);
        for (const suffix of SIDECAR_SUFFIXES) if (await lib.exists(path + suffix)) await lib.rename(path + suffix, copy + suffix);
        this.#renameRecords(s, path, copy);
        this.#put('files', copy, undefined);
        await this.#download(s, space, current, f.path);
        path = copy;
        base = 0;
      }
    }
  }

  // --- library events ---

  #onLibraryEvent(e: LibraryEvent): void {
    const s = this.#state;
    if (!s) return;
    const fromSync = this.#applying > 0;
    if (e.kind === 'moved') {
      const spaces = new Map<string, string[]>();
      for (const [p, r] of Object.entries(s.files)) if (isUnder(p, e.from)) spaces.set(r.space, [...(spaces.get(r.space) ?? []), p]);
      this.#renameRecords(s, e.from, e.to);
      if (!fromSync && isSafeSyncPath(e.to)) for (const space of spaces.keys()) s.ops.push({ kind: 'move', space, from: e.from, to: e.to });
      else if (!isSafeSyncPath(e.to)) for (const [space, paths] of spaces) this.#queueDeletes(space, paths.map((p) => s.files[e.to + p.slice(e.from.length)]?.id).filter(Boolean) as string[], 'deleted');
      this.#meta();
    } else if (e.kind === 'trashed') {
      const kept: Record<string, SyncedRecord | CloudRecord> = {};
      const ids = new Map<string, string[]>();
      for (const table of ['files', 'cloud'] as const) {
        for (const [p, r] of Object.entries(s[table])) {
          if (!isUnder(p, e.path)) continue;
          kept[p] = r;
          this.#put(table, p, undefined);
          if (table === 'files') ids.set(r.space, [...(ids.get(r.space) ?? []), r.id]);
        }
      }
      for (const table of ['want', 'local', 'sent'] as const) for (const p of Object.keys(s[table])) if (isUnder(p, e.path)) this.#put(table, p, undefined);
      if (Object.keys(kept).length) this.#put('trashed', e.item.id, kept);
      if (!fromSync) for (const [space, list] of ids) this.#queueDeletes(space, list, 'deleted');
    } else if (e.kind === 'restored') {
      const kept = s.trashed[e.item.id];
      if (kept) {
        for (const [p, r] of Object.entries(kept)) {
          const to = e.path + p.slice(e.item.path.length);
          if (!isSafeSyncPath(to)) continue;
          if ('contentType' in r) this.#put('cloud', to, r as CloudRecord);
          else this.#put('files', to, r as SyncedRecord);
          s.ops.push({ kind: 'restore', space: r.space, id: r.id, path: to });
        }
        this.#put('trashed', e.item.id, undefined);
        this.#meta();
      }
    } else if (e.kind === 'purged') {
      for (const id of Object.keys(s.trashed)) if (e.id === null || e.id === id) this.#put('trashed', id, undefined);
    }
    void this.#write().catch(() => undefined);
    if (!fromSync) this.soon();
  }

  // --- user actions ---

  async syncNow(paths: readonly string[], space: string | null = this.#only): Promise<void> {
    if (space === null) return;
    const s = await this.#load();
    const listed = await this.#listAll();
    for (const f of listed) {
      if (isSidecar(f.path) || !paths.some((p) => isUnder(f.path, p))) continue;
      const rec = s.files[f.path];
      if (rec?.space === space) continue;
      if (rec) {
        const ids: string[] = [];
        for (const [p, r] of Object.entries(s.files)) if (isUnder(p, f.path) && r.space === rec.space) {
          ids.push(r.id);
          this.#put('files', p, undefined);
        }
        this.#queueDeletes(rec.space, ids, 'kept local');
      }
      this.#put('want', f.path, space);
      this.#put('local', f.path, undefined);
    }
    await this.#write();
    await this.run();
  }

  async keepLocal(paths: readonly string[]): Promise<void> {
    const s = await this.#load();
    const bySpace = new Map<string, string[]>();
    for (const [p, r] of Object.entries(s.files)) {
      if (!paths.some((q) => isUnder(p, q))) continue;
      this.#put('files', p, undefined);
      if (!isSidecar(p)) this.#put('local', p, true);
      bySpace.set(r.space, [...(bySpace.get(r.space) ?? []), r.id]);
    }
    for (const [space, ids] of bySpace) this.#queueDeletes(space, ids, 'kept local');
    for (const p of Object.keys(s.want)) if (paths.some((q) => isUnder(p, q))) {
      this.#put('want', p, undefined);
      this.#put('local', p, true);
    }
    await this.#write();
    await this.run();
  }

  async choose(paths: readonly string[], toCloud: boolean, space: string | null = this.#only): Promise<void> {
    if (toCloud && space !== null) return this.syncNow(paths, space);
    const s = await this.#load();
    const synced = paths.filter((p) => Object.keys(s.files).some((f) => isUnder(f, p)));
    for (const p of paths) {
      if (s.want[p] !== undefined) this.#put('want', p, undefined);
      if (!s.files[p]) this.#put('local', p, true);
    }
    if (synced.length) await this.keepLocal(synced);
    else await this.#write();
  }

  async place(paths: readonly string[], choice: { toCloud: boolean; space?: string | null }): Promise<void> {
    if (!this.on || paths.length === 0) return;
    try {
      await this.choose(paths, choice.toCloud, choice.space ?? this.#only);
    } catch {
      /* placing never fails the save that asked */
    }
  }

  async download(path: string): Promise<void> {
    const s = await this.#load();
    for (const [p, r] of Object.entries(s.cloud)) {
      if (!isUnder(p, path)) continue;
      try {
        await this.#download(s, r.space, { ...r, path: p }, p);
      } catch (e) {
        this.problems[p] = translate(T.downloadFile, [withoutStop(messageOf(e))]);
        this.#classify(e);
        await this.#write();
        throw e;
      }
    }
    await this.#write();
    await this.deps.store.changed();
  }
}

export type { SyncState, SyncedRecord, CloudRecord, Change };
