// A device for sync tests: a library on a temporary folder (node's file system behind the
// library interface), a small store raising the library's events, and the sync engine
// talking to the service stand-in with the device's own session.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { mkdir, readFile, readdir, rename, rm, stat, writeFile, open, utimes, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve, sep } from 'node:path';
import { createCloudClient } from '../../src/online/client';
import { LibrarySyncEngine, type SyncAccount } from '../../src/online/syncEngine.svelte';
import { putInTrash, readTrashRecord, restoreTarget, type LibraryEvent, type TrashRecord } from '../../src/library/store.svelte';
import { isHiddenEntry, baseName } from '../../src/library/paths';
import type { LibraryBackend, LibraryEntry } from '../../src/library/types';
import { bytesOf } from '../../src/library/types';
import type { HashPort } from '../../src/online/hashing';
import { hashThread } from './hashThreads';

/** The library interface over a folder on disk; every path stays inside it. */
export function diskLibrary(root: string): LibraryBackend {
  const abs = (p: string) => {
    const full = resolve(root, p);
    if (full !== root && !full.startsWith(root + sep)) throw new Error(`outside the library: ${p}`);
    return full;
  };
  const missing = (e: unknown) => (e as NodeJS.ErrnoException).code === 'ENOENT';
  return {
    kind: 'host',
    async list(path) {
      let names: string[];
      try {
        names = await readdir(abs(path));
      } catch (e) {
        if (missing(e)) return [];
        throw e;
      }
      const out: LibraryEntry[] = [];
      for (const name of names) {
        if (isHiddenEntry(path, name)) continue;
        const p = path ? `${path}/${name}` : name;
        const st = await stat(abs(p));
        out.push({ name, path: p, kind: st.isDirectory() ? 'dir' : 'file', sizeBytes: st.size, modifiedMs: Math.floor(st.mtimeMs), createdMs: Math.floor(st.birthtimeMs) });
      }
      return out;
    },
    async listNames(path) {
      try {
        return await readdir(abs(path));
      } catch {
        return [];
      }
    },
    mkdir: async (p) => void (await mkdir(abs(p), { recursive: true })),
    remove: (p) => rm(abs(p), { recursive: true, force: true }),
    async removeEmpty(p) {
      try {
        await rm(abs(p));
        return true;
      } catch {
        return false;
      }
    },
    async rename(from, to) {
      await mkdir(dirname(abs(to)), { recursive: true });
      await rename(abs(from), abs(to));
    },
    async exists(p) {
      try {
        await access(abs(p));
        return true;
      } catch (e) {
        if (missing(e)) return false;
        throw e;
      }
    },
    async writeBlob(p, blob) {
      await mkdir(dirname(abs(p)), { recursive: true });
      await writeFile(abs(p), await bytesOf(blob));
    },
    readBlob: async (p) => new Blob([await readFile(abs(p))]),
    async openReader(p) {
      const h = await open(abs(p), 'r');
      const size = (await h.stat()).size;
      return {
        size,
        async read(start, end) {
          const buf = Buffer.allocUnsafe(Math.max(0, Math.min(end, size) - start));
          const { bytesRead } = await h.read(buf, 0, buf.length, start);
          return new Uint8Array(buf.buffer, buf.byteOffset, bytesRead);
        },
        close: () => h.close(),
      };
    },
    readText: (p) => readFile(abs(p), 'utf8'),
    async writeText(p, text) {
      await mkdir(dirname(abs(p)), { recursive: true });
      await writeFile(abs(p), text);
    },
    async mediaUrl() {
      throw new Error('no media addresses here');
    },
    async openWriter(p) {
      await mkdir(dirname(abs(p)), { recursive: true });
      const h = await open(abs(p), 'w');
      return {
        write: async (d) => void (await h.write(await bytesOf(d))),
        close: () => h.close(),
      };
    },
    freeSpace: async () => null,
  };
}

export interface Device {
  dir: string;
  lib: LibraryBackend;
  engine: LibrarySyncEngine;
  account: SyncAccount | null;
  events: LibraryEvent[];
  /** Moves the device's clock on, so that files it just wrote no longer count as being written. */
  later(ms?: number): void;
  /** Writes a file with a modification time in the past (so it isn't "just written"). */
  put(path: string, text: string | Uint8Array, ageMs?: number): Promise<void>;
  read(path: string): Promise<string | null>;
  /** Every file under the synced folders with its text (trash and hidden files aside). */
  snapshot(): Promise<Record<string, string>>;
  trash(path: string): Promise<TrashRecord>;
  restore(id: string): Promise<string>;
  move(from: string, to: string): Promise<void>;
  dispose(): void;
}

export function makeDevice(
  base: string,
  token: string,
  userId: string,
  name: string,
  options: { syncNew?: boolean; WebSocket?: typeof WebSocket; timers?: boolean; hashWorker?: (() => HashPort) | null } = {},
): Device {
  // The library sits in a folder of its own, so that what lies beside it (where a path that
  // escapes the library would land) belongs to this device alone.
  const parent = mkdtempSync(join(tmpdir(), 'sync-device-'));
  const dir = join(parent, 'library');
  mkdirSync(dir);
  const lib = diskLibrary(dir);
  const listeners = new Set<(e: LibraryEvent) => void>();
  const events: LibraryEvent[] = [];
  const raise = (e: LibraryEvent) => {
    events.push(e);
    for (const l of [...listeners]) l(e);
  };
  const store = {
    listen(l: (e: LibraryEvent) => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    async trash(path: string) {
      const item = await putInTrash(lib, path);
      raise({ kind: 'trashed', path: item.path, item });
      return item;
    },
    changed: async () => undefined,
    writing: new Set<string>(),
  };
  let skew = 0;
  const device: Device = {
    later(ms = 3_000) {
      skew += ms;
    },
    dir,
    lib,
    events,
    account: { userId },
    engine: null as unknown as LibrarySyncEngine,
    async put(path, content, ageMs = 10_000) {
      const full = join(dir, path);
      await mkdir(dirname(full), { recursive: true });
      await writeFile(full, content);
      const t = (Date.now() - ageMs) / 1000;
      await utimes(full, t, t);
    },
    async read(path) {
      try {
        return await readFile(join(dir, path), 'utf8');
      } catch {
        return null;
      }
    },
    async snapshot() {
      const out: Record<string, string> = {};
      const walk = async (folder: string) => {
        for (const e of await lib.list(folder)) {
          if (e.kind === 'dir') await walk(e.path);
          else out[e.path] = await lib.readText(e.path);
        }
      };
      for (const f of ['Recordings', 'Scripts', 'Projects']) await walk(f);
      return out;
    },
    trash: (path) => store.trash(path),
    async restore(id) {
      const record = await readTrashRecord(lib, id);
      if (!record) throw new Error('not in the trash');
      const target = restoreTarget(record);
      await lib.rename(`Trash/${id}/item/${baseName(record.path)}`, target);
      await lib.remove(`Trash/${id}`);
      raise({ kind: 'restored', item: record, path: target });
      return target;
    },
    async move(from, to) {
      await lib.rename(from, to);
      raise({ kind: 'moved', from, to });
    },
    dispose() {
      device.engine.stop();
      rmSync(parent, { recursive: true, force: true });
    },
  };
  const request = createCloudClient({ base, token: async () => token, sendVersion: true });
  device.engine = new LibrarySyncEngine({
    lib,
    store,
    request,
    account: () => device.account,
    deviceName: () => name,
    syncNew: () => options.syncNew ?? true,
    deletesAtOnce: true,
    online: () => true,
    now: () => Date.now() + skew,
    WebSocket: options.WebSocket,
    // Large files are hashed on threads running the page's hashing worker.
    hashWorker: options.hashWorker === undefined ? hashThread : options.hashWorker,
  });
  // Tests run the sync themselves; a timer's run would race their checks.
  if (!options.timers) device.engine.soon = () => undefined;
  return device;
}
