// The library sync as the library's views see it: each path's status and cloud, whether sync
// can run, and the actions on paths. The online engine installs itself here when it exists;
// until then a stand-in keeps everything local, and sync stays off unless one is installed.
import { translatable, translate } from '../core/i18n';
import { cloudAvailable } from '../online/client';
import { libraryIndex, type CloudInfo as CloudFileInfo } from './index.svelte';
import { isAtOrBelow } from './paths';

export type SyncStatus =
  | { kind: 'local' }
  | { kind: 'waiting' }
  | { kind: 'synced' }
  | { kind: 'cloud' }
  | { kind: 'uploading'; progress: number }
  | { kind: 'downloading'; progress: number }
  | { kind: 'problem'; message: string };

export type SyncBlocked = 'unavailable' | 'signed out' | 'unconfirmed';
export type UploadsOff = 'sharing off' | 'agree';
export type TroubleCause = 'offline' | 'storage' | 'signed_out' | 'unavailable' | 'other';

export interface SyncTrouble {
  cause: TroubleCause;
  detail: string;
}

/** A cloud the user can sync to; `why` says why it can't take files now. */
export interface SyncCloud {
  space: string;
  name: string;
  why?: string;
}

export type { CloudInfo as CloudFileInfo } from './index.svelte';

/** What an engine answers and does; `librarySync` adds the group answers on top. */
export interface SyncEngine {
  readonly blocked: SyncBlocked | null;
  readonly uploadsOff: UploadsOff | null;
  readonly clouds: readonly SyncCloud[];
  readonly trouble: SyncTrouble | null;
  readonly error: string | null;
  statusOf(path: string): SyncStatus;
  cloudOf(path: string): string | null;
  pathsUnder(path: string): string[];
  cloudOnly(): [string, CloudFileInfo][];
  syncNow(paths: readonly string[], space: string): Promise<void>;
  keepLocal(paths: readonly string[]): Promise<void>;
  download(path: string): Promise<void>;
  run(): Promise<void>;
  /** A new file goes to the cloud or stays here, as its dialog's choice says. */
  place?(paths: readonly string[], choice: { toCloud: boolean; space?: string | null }): Promise<void>;
}

const LOCAL: SyncStatus = { kind: 'local' };

export interface StandInState {
  blocked?: SyncBlocked | null;
  uploadsOff?: UploadsOff | null;
  clouds?: SyncCloud[];
  trouble?: SyncTrouble | null;
  error?: string | null;
  /** Known files by path: their status and cloud. */
  files?: Record<string, { status: SyncStatus; space?: string | null; size?: number; modifiedAt?: number }>;
  /** A message that makes `download` fail, for the paths it names. */
  downloadFails?: Record<string, string>;
}

/**
 * Holds sync state in memory and acts on it at once, where the online engine would talk to
 * the service. Without a state it is the off switch: blocked, every path local.
 */
export class StandInSync implements SyncEngine {
  #s = $state<Required<StandInState>>({
    blocked: null,
    uploadsOff: null,
    clouds: [],
    trouble: null,
    error: null,
    files: {},
    downloadFails: {},
  });

  constructor(state: StandInState = {}) {
    this.#s = {
      blocked: state.blocked === undefined ? offReason() : state.blocked,
      uploadsOff: state.uploadsOff ?? null,
      clouds: state.clouds ?? [],
      trouble: state.trouble ?? null,
      error: state.error ?? null,
      files: state.files ?? {},
      downloadFails: state.downloadFails ?? {},
    };
  }

  /** Changes part of the state, as the service's answers would. */
  update(state: StandInState): void {
    this.#s = { ...this.#s, ...Object.fromEntries(Object.entries(state).filter(([, v]) => v !== undefined)) };
  }

  get blocked() {
    return this.#s.blocked;
  }
  get uploadsOff() {
    return this.#s.uploadsOff;
  }
  get clouds() {
    return this.#s.clouds;
  }
  get trouble() {
    return this.#s.trouble;
  }
  get error() {
    return this.#s.error;
  }

  statusOf(path: string): SyncStatus {
    if (this.#s.blocked !== null) return LOCAL;
    return this.#s.files[path]?.status ?? LOCAL;
  }

  cloudOf(path: string): string | null {
    if (this.#s.blocked !== null) return null;
    return this.#s.files[path]?.space ?? null;
  }

  pathsUnder(path: string): string[] {
    return Object.keys(this.#s.files).filter((p) => isAtOrBelow(p, path));
  }

  cloudOnly(): [string, CloudFileInfo][] {
    if (this.#s.blocked !== null) return [];
    return Object.entries(this.#s.files)
      .filter(([, f]) => f.status.kind === 'cloud')
      .map(([p, f]) => [p, { size: f.size ?? 0, modifiedAt: f.modifiedAt ?? 0 }]);
  }

  #each(paths: readonly string[], change: (f: StandInState['files'] & object, path: string) => void): void {
    const files = { ...this.#s.files };
    for (const p of Object.keys(files)) if (paths.some((root) => isAtOrBelow(p, root))) change(files, p);
    this.#s.files = files;
  }

  async syncNow(paths: readonly string[], space: string): Promise<void> {
    if (this.#s.blocked !== null) throw new Error(offMessage(this.#s.blocked));
    this.#each(paths, (files, p) => (files[p] = { ...files[p], status: { kind: 'synced' }, space }));
    // Paths the state doesn't know yet are local files that now sync too.
    const files = { ...this.#s.files };
    for (const p of paths) if (!files[p]) files[p] = { status: { kind: 'synced' }, space };
    this.#s.files = files;
  }

  async keepLocal(paths: readonly string[]): Promise<void> {
    this.#each(paths, (files, p) => {
      if (files[p].status.kind === 'cloud') return;
      files[p] = { status: LOCAL, space: null };
    });
  }

  async download(path: string): Promise<void> {
    const fails = Object.entries(this.#s.downloadFails).find(([p]) => isAtOrBelow(p, path) || isAtOrBelow(path, p));
    if (fails) {
      const message = `Couldn't download this file: ${fails[1]}.`;
      this.#each([path], (files, p) => (files[p] = { ...files[p], status: { kind: 'problem', message } }));
      throw new Error(fails[1]);
    }
    this.#each([path], (files, p) => {
      if (files[p].status.kind === 'cloud' || files[p].status.kind === 'downloading') files[p] = { ...files[p], status: { kind: 'synced' } };
    });
  }

  async run(): Promise<void> {
    this.#s.trouble = null;
    this.#s.error = null;
  }
}

/** Why sync is off before an account and an engine exist. */
function offReason(): SyncBlocked {
  return cloudAvailable ? 'signed out' : 'unavailable';
}

function offMessage(blocked: SyncBlocked): string {
  if (blocked === 'unconfirmed') return translate('Confirm your email to sync');
  return blocked === 'signed out' ? translate('Sign in to sync') : translate("This device can't sync.");
}

const ORDER = ['problem', 'uploading', 'downloading', 'waiting'] as const;

/** One status for a group of paths (a take's files). */
export function statusOfGroup(statuses: readonly SyncStatus[]): SyncStatus {
  for (const kind of ORDER) {
    const found = statuses.find((s) => s.kind === kind);
    if (found) return found;
  }
  if (statuses.length > 0 && statuses.every((s) => s.kind === 'cloud')) return { kind: 'cloud' };
  if (statuses.length === 0 || statuses.some((s) => s.kind === 'local')) return LOCAL;
  if (statuses.some((s) => s.kind === 'cloud')) return { kind: 'cloud' };
  return { kind: 'synced' };
}

/** Actions of the account that sync entries open; the account's own views install them. */
export const syncHooks: {
  signIn: (() => void) | null;
  openAccount: (() => void) | null;
  agreePolicy: (() => Promise<boolean>) | null;
  /** The last cloud chosen is kept by the service; the engine installs these. */
  rememberSpace: ((space: string) => void) | null;
  readSpace: (() => Promise<string>) | null;
} = { signIn: null, openAccount: null, agreePolicy: null, rememberSpace: null, readSpace: null };

class LibrarySync {
  #engine = $state.raw<SyncEngine>(new StandInSync());
  #started = false;

  /** Once per page: the index learns the files that are only in the cloud from here. */
  start(): void {
    if (this.#started) return;
    this.#started = true;
    libraryIndex.cloudOnly = () => this.cloudOnly();
  }

  /** Puts the engine in charge (the online engine when it starts; tests with a stand-in). */
  install(engine: SyncEngine): void {
    this.#engine = engine;
  }
  get engine(): SyncEngine {
    return this.#engine;
  }

  get blocked(): SyncBlocked | null {
    return this.#engine.blocked;
  }
  get on(): boolean {
    return this.#engine.blocked === null;
  }
  get uploadsOff(): UploadsOff | null {
    return this.#engine.uploadsOff;
  }
  get clouds(): readonly SyncCloud[] {
    return this.#engine.clouds;
  }
  get trouble(): SyncTrouble | null {
    return this.#engine.trouble;
  }
  get error(): string | null {
    return this.#engine.error;
  }
  statusOf(path: string): SyncStatus {
    return this.#engine.statusOf(path);
  }
  statusOfAll(paths: readonly string[]): SyncStatus {
    return statusOfGroup(paths.map((p) => this.#engine.statusOf(p)));
  }
  pathsUnder(path: string): string[] {
    return this.#engine.pathsUnder(path);
  }
  cloudOf(path: string): string | null {
    return this.#engine.cloudOf(path);
  }
  cloudOfAll(paths: readonly string[]): string | null {
    for (const p of paths) {
      const c = this.#engine.cloudOf(p);
      if (c) return c;
    }
    return null;
  }
  cloudOnly(): [string, CloudFileInfo][] {
    return this.#engine.cloudOnly();
  }
  syncNow(paths: readonly string[], space: string): Promise<void> {
    return this.#engine.syncNow(paths, space);
  }
  keepLocal(paths: readonly string[]): Promise<void> {
    return this.#engine.keepLocal(paths);
  }
  download(path: string): Promise<void> {
    return this.#engine.download(path);
  }
  run(): Promise<void> {
    return this.#engine.run();
  }
  /** Every area that makes a library file hands it here with the user's "Sync to the cloud" choice. */
  place(paths: readonly string[], choice: { toCloud: boolean; space?: string | null }): Promise<void> {
    return this.#engine.place?.(paths, choice) ?? Promise.resolve();
  }
}

export const librarySync = new LibrarySync();

// --- The cloud filter of the library ---

export type FilterShow = 'all' | 'local' | 'cloud';
export const FILTER_KEY = 'library.filter';
export const SHOWS: readonly { show: FilterShow; label: string }[] = [
  { show: 'all', label: translatable('Local and cloud') },
  { show: 'local', label: translatable('Local only') },
  { show: 'cloud', label: translatable('Cloud only') },
];

export function readFilter(text: string | null | undefined): { show: FilterShow; hidden: string[] } {
  let raw: Record<string, unknown> = {};
  try {
    const v = text ? (JSON.parse(text) as unknown) : null;
    if (v && typeof v === 'object' && !Array.isArray(v)) raw = v as Record<string, unknown>;
  } catch {
    /* damaged: defaults */
  }
  const show = raw.show === 'local' || raw.show === 'cloud' ? raw.show : 'all';
  const hidden = Array.isArray(raw.hidden) ? raw.hidden.filter((h): h is string => typeof h === 'string') : [];
  return { show, hidden };
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

class LibraryFilter {
  #state = $state(readFilter(null));
  #last = $state<string | null>(null);
  // Reading the last choice from the service: for whom it was read, and the read under way.
  #loadedFor: string | null = null;
  #loading: { userId: string; done: Promise<void> } | null = null;
  #reads = 0;
  #chosenSince = false;

  constructor() {
    try {
      this.#state = readFilter(storage()?.getItem(FILTER_KEY));
    } catch {
      /* no storage: defaults */
    }
  }

  #save(): void {
    try {
      storage()?.setItem(FILTER_KEY, JSON.stringify(this.#state));
    } catch {
      /* storage failures are ignored */
    }
  }

  get show(): FilterShow {
    return this.#state.show;
  }
  get hidden(): readonly string[] {
    return this.#state.hidden;
  }
  get clouds(): readonly SyncCloud[] {
    return librarySync.clouds;
  }
  get narrowed(): boolean {
    return this.#state.hidden.length > 0;
  }
  get filtering(): boolean {
    return this.#state.show !== 'all' || this.narrowed;
  }
  shows(space: string | null | undefined): boolean {
    // The own cloud's space is "", which is a cloud all the same; only no space is local.
    if (space === null || space === undefined) return this.#state.show !== 'cloud';
    if (this.#state.show === 'local') return false;
    return !this.#state.hidden.includes(space);
  }
  setShow(show: FilterShow): void {
    this.#state = { ...this.#state, show };
    this.#save();
  }
  setShown(space: string, shown: boolean): void {
    const hidden = this.#state.hidden.filter((h) => h !== space);
    if (!shown) hidden.push(space);
    this.#state = { ...this.#state, hidden };
    this.#save();
  }
  nameOf(space: string | null | undefined): string | null {
    return this.clouds.find((c) => c.space === space)?.name ?? null;
  }
  defaultSpace(): string | null {
    const all = this.clouds;
    let among = this.#state.show === 'local' ? all : all.filter((c) => !this.#state.hidden.includes(c.space));
    if (among.length === 0) among = all;
    return (among.find((c) => c.space === this.#last) ?? among[0])?.space ?? null;
  }
  choose(space: string): void {
    this.#chosenSince = true;
    if (space === this.#last) return;
    this.#last = space;
    syncHooks.rememberSpace?.(space);
  }
  /** Reads the cloud the user last chose from the service, once per signed-in user; a failed
   *  read is tried again on the next call. A choice made meanwhile wins over what arrives. */
  load(userId: string): Promise<void> {
    const read = syncHooks.readSpace;
    if (!read || this.#loadedFor === userId) return Promise.resolve();
    if (this.#loading?.userId === userId) return this.#loading.done;
    const n = ++this.#reads;
    this.#chosenSince = false;
    const done = read()
      .then((space) => {
        if (n !== this.#reads) return;
        if (!this.#chosenSince) this.#last = space;
        this.#loadedFor = userId;
      })
      .catch(() => undefined)
      .finally(() => {
        if (n === this.#reads) this.#loading = null;
      });
    this.#loading = { userId, done };
    return done;
  }
  /** Reads the stored filter again (another window changed it, or a test). */
  reload(): void {
    try {
      this.#state = readFilter(storage()?.getItem(FILTER_KEY));
    } catch {
      /* keep what we have */
    }
  }
}

export const libraryFilter = new LibraryFilter();
