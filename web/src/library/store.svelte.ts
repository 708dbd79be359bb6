// The page's one object for changing the library: standard folders, moves and renames with
// their sidecars, the trash, writes in slices or through a writer, swaps, recovery. Every
// change raises `version` and tells the other window ("library-changed").
import { translate } from '../core/i18n';
import { bridgeEmit, bridgeListen, windowLabel } from '../shell/bridge';
import { library, moveSidecars, uniquePath } from './backend';
import {
  AUDIO_FOLDER,
  IMAGES_FOLDER,
  PROJECTS,
  RECORDINGS,
  SCRIPTS,
  SIDECAR_SUFFIXES,
  TAKE_FILE,
  TRASH,
  VIDEO_FOLDER,
  baseName,
  checkedPath,
  extension,
  folderForKind,
  isAtOrBelow,
  joinPath,
  kindFolderOf,
  mediaKindOf,
  parentPath,
  stem,
  validName,
} from './paths';
import { clearRecordingPending, markRecordingPending } from './pending';
import { swapFile } from '../media/finalize';
import { recoverPendingRecordings, revealTakes } from '../media/recovery';
import { compareNames } from './tree';
import { NO_MOVES, type LibraryBackend, type LibraryEntry, type LibraryWriter, type WriteData } from './types';

export { moveSidecars };

export { bridgeEmit, bridgeListen, windowLabel, markRecordingPending, clearRecordingPending };

export const SLICE_BYTES = 4 * 1024 * 1024;
export const DAY_MS = 86_400_000;
export const TRASH_RECORD = 'trashed.json';

export type TrashSection = 'media' | 'scripts' | 'projects' | 'other';
export type TrashKind = 'file' | 'take' | 'folder';

export interface TrashRecord {
  id: string;
  path: string;
  section: TrashSection;
  kind: TrashKind;
  deletedMs: number;
  files?: number;
}

export type LibraryEvent =
  | { kind: 'moved'; from: string; to: string }
  | { kind: 'trashed'; path: string; item: TrashRecord }
  | { kind: 'restored'; item: TrashRecord; path: string }
  | { kind: 'purged'; id: string | null };

/** Something that can be written in slices without being held whole (a File, a recording). */
export interface SliceSource {
  size: number;
  slice(start: number, end: number): WriteData | Promise<WriteData>;
}

const fail = (text: string, values?: unknown[]) => new Error(translate(text, values));

// --- Helpers over a backend, without events ---

export function sectionOf(path: string): TrashSection {
  const first = joinPath(path).split('/')[0];
  if (first === RECORDINGS) return 'media';
  if (first === SCRIPTS) return 'scripts';
  if (first === PROJECTS) return 'projects';
  return 'other';
}

async function countFiles(lib: LibraryBackend, folder: string): Promise<number> {
  let n = 0;
  for (const e of await lib.list(folder)) n += e.kind === 'dir' ? await countFiles(lib, e.path) : 1;
  return n;
}

function shortId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID().slice(0, 8);
  const bytes = c.getRandomValues(new Uint8Array(4));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** An id names one entry folder of the trash: one path part, never "." or "..". */
function checkTrashId(id: string): string {
  if (typeof id !== 'string' || id === '' || id === '.' || id === '..' || id.includes('/') || id.includes('\\')) {
    throw fail("That isn't in the trash any more.");
  }
  return id;
}

/** Where a record may go back to: a path inside the library, never the root or the trash. */
function restorablePath(path: string): string {
  const p = checkedPath(path);
  if (p === '' || isAtOrBelow(p, TRASH)) throw fail('That path leaves the library.');
  return p;
}

const entryFolder = (id: string) => `${TRASH}/${checkTrashId(id)}`;

/** Moves an item into the trash, sidecars along, without event or change step. */
export async function putInTrash(lib: LibraryBackend, path: string, now: number = Date.now()): Promise<TrashRecord> {
  const p = checkedPath(path);
  if (p === '' || isAtOrBelow(p, TRASH)) throw fail("That can't go in the trash.");
  if (lib.movesFiles === false) throw fail(NO_MOVES);
  const name = baseName(p);
  const entry = (await lib.list(parentPath(p))).find((e) => e.name === name);
  if (!entry) throw fail('"{name}" isn\'t there any more.', [name]);
  let kind: TrashKind = 'file';
  let files: number | undefined;
  if (entry.kind === 'dir') {
    const inside = await lib.list(p);
    if (inside.some((e) => e.kind === 'file' && e.name === TAKE_FILE)) kind = 'take';
    else {
      kind = 'folder';
      files = await countFiles(lib, p);
    }
  }
  const record: TrashRecord = { id: `${now}-${shortId()}`, path: p, section: sectionOf(p), kind, deletedMs: now };
  if (files !== undefined) record.files = files;
  const folder = entryFolder(record.id);
  const target = `${folder}/item/${name}`;
  try {
    await lib.writeText(`${folder}/${TRASH_RECORD}`, JSON.stringify(record));
    await lib.mkdir(`${folder}/item`);
    await lib.rename(p, target);
  } catch (e) {
    await lib.remove(folder).catch(() => {});
    throw e;
  }
  await moveSidecars(lib, p, target);
  return record;
}

/** The record of a trash entry, or null when it is missing or not valid. */
export async function readTrashRecord(lib: LibraryBackend, id: string): Promise<TrashRecord | null> {
  try {
    const raw: unknown = JSON.parse(await lib.readText(`${entryFolder(id)}/${TRASH_RECORD}`));
    if (raw === null || typeof raw !== 'object') return null;
    const r = raw as Record<string, unknown>;
    if (typeof r.path !== 'string' || typeof r.deletedMs !== 'number') return null;
    const kind: TrashKind = r.kind === 'take' || r.kind === 'folder' ? r.kind : 'file';
    const record: TrashRecord = { id, path: r.path, section: sectionOf(r.path), kind, deletedMs: r.deletedMs };
    if (typeof r.files === 'number') record.files = r.files;
    return record;
  } catch {
    return null;
  }
}

function trashedItemPath(record: TrashRecord): string {
  return `${entryFolder(record.id)}/item/${baseName(record.path)}`;
}

/** Whole days until an entry expires, at least 0. */
export function trashDaysLeft(record: Pick<TrashRecord, 'deletedMs'>, trashDays: number, now: number = Date.now()): number {
  return Math.max(0, Math.ceil((record.deletedMs + trashDays * DAY_MS - now) / DAY_MS));
}

/** Where a trashed item goes back to: media lying outside the kind folders goes into its kind's. */
export function restoreTarget(record: TrashRecord): string {
  const p = restorablePath(record.path);
  if (record.section !== 'media' || kindFolderOf(p) !== null) return p;
  const kind = record.kind === 'file' ? (mediaKindOf(p) ?? 'video') : 'video';
  return joinPath(folderForKind(kind, parentPath(p)), baseName(p));
}

// --- The store ---

export function createLibraryStore() {
  const state = $state({
    version: 0,
    cwd: '',
    entries: [] as LibraryEntry[],
    loading: false,
    error: null as string | null,
  });
  const writing = new Set<string>();
  const listeners = new Set<(e: LibraryEvent) => void>();
  let readyPromise: Promise<void> | null = null;
  // How many times the listing was read (checks that one change reads it once per window).
  let listings = 0;

  const lib = () => library();
  const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

  function raise(event: LibraryEvent): void {
    for (const l of [...listeners]) l(event);
  }

  async function refresh(): Promise<void> {
    state.loading = true;
    try {
      listings += 1;
      const listed = await lib().list(state.cwd);
      listed.sort((a, b) => (a.kind === b.kind ? compareNames(a.name, b.name) : a.kind === 'dir' ? -1 : 1));
      state.entries = listed;
      state.error = null;
    } catch (e) {
      state.error = message(e);
    } finally {
      state.loading = false;
    }
  }

  async function changed(): Promise<void> {
    state.version += 1;
    void bridgeEmit('library-changed', null);
    await refresh();
  }

  function reserved(path: string): void {
    if (joinPath(path) === TRASH) throw fail('That name is reserved.');
  }

  async function listTrash(): Promise<TrashRecord[]> {
    const b = lib();
    const entries = (await b.list(TRASH)).filter((e) => e.kind === 'dir');
    const records = await Promise.all(
      entries.map(async (e) => {
        const r = await readTrashRecord(b, e.name);
        if (!r) return null;
        try {
          restorablePath(r.path);
          return (await b.exists(trashedItemPath(r))) ? r : null;
        } catch {
          return null;
        }
      }),
    );
    return records.filter((r): r is TrashRecord => r !== null).sort((a, b) => b.deletedMs - a.deletedMs);
  }

  async function openWriter(folder: string, name: string): Promise<{ path: string; writer: LibraryWriter }> {
    const b = lib();
    const path = await uniquePath(joinPath(folder, name), { lib: b });
    const inner = await b.openWriter(path);
    writing.add(path);
    await changed();
    const writer: LibraryWriter = {
      write: (data: WriteData) => inner.write(data),
      async close() {
        try {
          await inner.close();
        } finally {
          writing.delete(path);
        }
        await changed();
      },
    };
    return { path, writer };
  }

  async function findFiles(test: (entry: LibraryEntry) => boolean, root = ''): Promise<LibraryEntry[]> {
    const b = lib();
    const found: LibraryEntry[] = [];
    const walk = async (folder: string) => {
      for (const e of await b.list(folder)) {
        if (e.kind === 'dir') await walk(e.path);
        else if (test(e)) found.push(e);
      }
    };
    await walk(joinPath(root));
    return found.sort((a, b) => (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0));
  }

  const store = {
    get version() {
      return state.version;
    },
    get cwd() {
      return state.cwd;
    },
    get entries() {
      return state.entries;
    },
    get loading() {
      return state.loading;
    },
    get error() {
      return state.error;
    },
    get listings() {
      return listings;
    },
    /** Paths open through `openWriter`; tidying leaves them alone. */
    writing: writing as ReadonlySet<string>,
    get dirs() {
      return state.entries.filter((e) => e.kind === 'dir');
    },
    get files() {
      return state.entries.filter((e) => e.kind === 'file');
    },
    get breadcrumbs() {
      const parts = state.cwd === '' ? [] : state.cwd.split('/');
      return parts.map((name, i) => ({ name, path: parts.slice(0, i + 1).join('/') }));
    },

    ready(): Promise<void> {
      readyPromise ??= (async () => {
        try {
          const b = lib();
          for (const folder of [VIDEO_FOLDER, AUDIO_FOLDER, IMAGES_FOLDER, SCRIPTS, PROJECTS]) await b.mkdir(folder);
          await refresh();
        } catch (e) {
          state.error = message(e);
          readyPromise = null;
        }
      })();
      return readyPromise;
    },

    refresh,

    navigateTo(path: string): void {
      state.cwd = joinPath(path);
      void refresh();
    },

    back(): void {
      store.navigateTo(parentPath(state.cwd));
    },

    async mkdir(name: string): Promise<void> {
      const path = joinPath(state.cwd, validName(name));
      reserved(path);
      await lib().mkdir(path);
      await changed();
    },

    async createFolder(parent: string, name: string): Promise<string> {
      const n = validName(name);
      const path = joinPath(parent, n);
      reserved(path);
      if (await lib().exists(path)) throw fail('"{name}" already exists here.', [n]);
      await lib().mkdir(path);
      await changed();
      return path;
    },

    async move(path: string, into: string): Promise<string> {
      const from = checkedPath(path);
      const folder = checkedPath(into);
      if (folder === parentPath(from)) return from;
      if (isAtOrBelow(folder, from)) throw fail("A folder can't go inside itself.");
      const b = lib();
      const target = await uniquePath(joinPath(folder, baseName(from)), { lib: b });
      await b.mkdir(folder);
      await b.rename(from, target);
      await moveSidecars(b, from, target);
      raise({ kind: 'moved', from, to: target });
      await changed();
      return target;
    },

    async movedElsewhere(from: string, to: string): Promise<void> {
      raise({ kind: 'moved', from: joinPath(from), to: joinPath(to) });
      await changed();
    },

    async rename(path: string, name: string): Promise<string> {
      const n = validName(name);
      const from = checkedPath(path);
      const target = joinPath(parentPath(from), n);
      if (target === from) return from;
      reserved(target);
      const b = lib();
      if (await b.exists(target)) throw fail('"{name}" already exists here.', [n]);
      await b.rename(from, target);
      await moveSidecars(b, from, target);
      raise({ kind: 'moved', from, to: target });
      await changed();
      return target;
    },

    async trash(path: string): Promise<TrashRecord> {
      const record = await putInTrash(lib(), path);
      raise({ kind: 'trashed', path: record.path, item: record });
      await changed();
      return record;
    },

    listTrash,

    async restore(id: string): Promise<string> {
      checkTrashId(id);
      const b = lib();
      const listed = (await listTrash()).find((r) => r.id === id);
      const record = await readTrashRecord(b, id);
      if (!record) throw fail("That isn't in the trash any more.");
      const target = await uniquePath(restoreTarget(record), { folder: record.kind !== 'file', lib: b });
      const from = trashedItemPath(record);
      await b.mkdir(parentPath(target));
      await b.rename(from, target);
      await moveSidecars(b, from, target);
      await b.remove(entryFolder(id));
      if (listed) raise({ kind: 'restored', item: listed, path: target });
      await changed();
      return target;
    },

    async deleteForGood(id: string): Promise<void> {
      const folder = entryFolder(id);
      const b = lib();
      if (await b.exists(folder)) await b.remove(folder);
      raise({ kind: 'purged', id });
      await changed();
    },

    async emptyTrash(): Promise<void> {
      const b = lib();
      if (await b.exists(TRASH)) await b.remove(TRASH);
      raise({ kind: 'purged', id: null });
      await changed();
    },

    /** Removes the entries whose time is up (an entry exactly at the limit goes); answers how many. */
    async deleteExpired(trashDays: number, now: number = Date.now()): Promise<number> {
      const b = lib();
      let removed = 0;
      for (const e of await b.list(TRASH)) {
        const record = e.kind === 'dir' ? await readTrashRecord(b, e.name) : null;
        const time = record ? record.deletedMs : (e.modifiedMs ?? 0);
        if (time + trashDays * DAY_MS > now) continue;
        try {
          await b.remove(e.path);
          removed++;
        } catch {
          /* tried again at the next expiry run */
        }
      }
      if (removed > 0) await changed();
      return removed;
    },

    async saveBlob(folder: string, name: string, blob: Blob): Promise<string> {
      const b = lib();
      const path = await uniquePath(joinPath(folder, name), { lib: b });
      await b.writeBlob(path, blob);
      await changed();
      return path;
    },

    async saveFile(folder: string, name: string, source: Blob | SliceSource): Promise<string> {
      if (source instanceof Blob) return store.saveBlob(folder, name, source);
      const { path, writer } = await openWriter(folder, name);
      try {
        for (let offset = 0; offset < source.size; offset += SLICE_BYTES) {
          await writer.write(await source.slice(offset, Math.min(offset + SLICE_BYTES, source.size)));
        }
      } catch (e) {
        await writer.close().catch(() => {});
        await lib().remove(path).catch(() => {});
        await changed();
        throw e;
      }
      await writer.close();
      return path;
    },

    openWriter,

    async swapIn(path: string, newFile: string): Promise<string> {
      const p = checkedPath(path);
      const source = checkedPath(newFile);
      const ext = extension(source);
      const target = joinPath(parentPath(p), ext === '' ? stem(p) : `${stem(p)}.${ext}`);
      const b = lib();
      let result: string;
      if (!(await b.exists(p))) {
        result = await uniquePath(target, { lib: b });
        await b.rename(source, result);
      } else if (target === p) {
        await swapFile(b, source, p);
        result = p;
      } else {
        result = await uniquePath(target, { lib: b });
        await b.rename(source, result);
        await moveSidecars(b, p, result);
        await b.remove(p);
        raise({ kind: 'moved', from: p, to: result });
      }
      await changed();
      return result;
    },

    /** Repairs recordings a crash cut off and shows hidden take files again; never fails. */
    async recoverRecordings(): Promise<number> {
      try {
        const repaired = await recoverPendingRecordings(lib());
        const revealed = await revealTakes(lib());
        if (repaired + revealed > 0) await changed();
        return repaired + revealed;
      } catch (e) {
        console.error('Recording recovery failed.', e);
        return 0;
      }
    },

    freeSpace(): Promise<number | null> {
      return lib().freeSpace();
    },

    async createScript(name: string): Promise<string> {
      const n = validName(name);
      const fileName = /\.(txt|md)$/i.test(name) ? n : `${n}.txt`;
      const b = lib();
      const path = await uniquePath(joinPath(state.cwd, fileName), { lib: b });
      await b.writeText(path, '');
      await changed();
      return path;
    },

    async writeText(path: string, text: string): Promise<void> {
      await lib().writeText(path, text);
      await changed();
    },

    findFiles,
    changed,

    listen(listener: (e: LibraryEvent) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    /** Follows "library-changed" from the other window; answers the function that stops. */
    followOtherWindows(): () => void {
      return bridgeListen('library-changed', () => {
        state.version += 1;
        void refresh();
      });
    },
  };
  return store;
}

export type LibraryStore = ReturnType<typeof createLibraryStore>;

export const libraryStore: LibraryStore = createLibraryStore();
libraryStore.followOtherWindows();
