// The library in a browser: the folder "library" of the origin-private file system.
import { translate } from '../core/i18n';
import { checkedPath, isHiddenEntry } from './paths';
import type { LibraryBackend, LibraryEntry, LibraryReader, LibraryWriter, MediaUrl, WriteData } from './types';

type Dir = FileSystemDirectoryHandle;

// Entry iteration is in every browser that has the private file system, but not yet in every
// DOM typing.
type IterableDir = Dir & { entries(): AsyncIterableIterator<[string, FileSystemHandle]> };

function components(path: string): string[] {
  const p = checkedPath(path);
  return p === '' ? [] : p.split('/');
}

export function createOpfsBackend(nav: Navigator | undefined = globalThis.navigator): LibraryBackend {
  let rootPromise: Promise<Dir> | null = null;

  // The outcome of the first try, failure included, serves every later call.
  function root(): Promise<Dir> {
    rootPromise ??= (async () => {
      const storage = nav?.storage;
      if (!storage || typeof storage.getDirectory !== 'function') {
        throw new Error(translate("This browser doesn't support local file storage."));
      }
      try {
        void storage.persist?.().catch(() => {});
      } catch {
        /* persistence is only asked for */
      }
      const top = await storage.getDirectory();
      return top.getDirectoryHandle('library', { create: true });
    })();
    return rootPromise;
  }

  async function dir(path: string, create = false): Promise<Dir> {
    let d = await root();
    for (const c of components(path)) d = await d.getDirectoryHandle(c, { create });
    return d;
  }

  async function file(path: string, create = false): Promise<FileSystemFileHandle> {
    const parts = components(path);
    const name = parts.pop();
    if (name === undefined) throw new Error(`Not found: ${path}`);
    const parent = await dir(parts.join('/'), create);
    return parent.getFileHandle(name, { create });
  }

  async function handleOf(path: string): Promise<FileSystemHandle | null> {
    try {
      return await file(path);
    } catch {
      try {
        return await dir(path);
      } catch {
        return null;
      }
    }
  }

  async function writable(path: string): Promise<FileSystemWritableFileStream> {
    const h = await file(path, true);
    return h.createWritable();
  }

  async function writeBlob(path: string, blob: Blob): Promise<void> {
    const stream = await writable(path);
    try {
      await stream.write(blob);
    } catch (e) {
      await stream.abort().catch(() => {});
      throw e;
    }
    await stream.close();
  }

  async function readBlob(path: string): Promise<Blob> {
    return (await file(path)).getFile();
  }

  async function rename(from: string, to: string): Promise<void> {
    const h = await handleOf(from);
    if (!h) throw new Error(`Not found: ${from}`);
    if (h.kind === 'file') {
      await writeBlob(to, await (h as FileSystemFileHandle).getFile());
    } else {
      await dir(to, true);
      const names: string[] = [];
      for await (const [name] of (h as IterableDir).entries()) names.push(name);
      for (const name of names) await rename(`${checkedPath(from)}/${name}`, `${checkedPath(to)}/${name}`);
    }
    await remove(from);
  }

  async function remove(path: string): Promise<void> {
    const parts = components(path);
    const name = parts.pop();
    if (name === undefined) throw new Error(translate("The library folder itself can't be removed."));
    const parent = await dir(parts.join('/'));
    await parent.removeEntry(name, { recursive: true });
  }

  return {
    kind: 'opfs',

    async list(path) {
      const folder = checkedPath(path);
      let d: Dir;
      try {
        d = await dir(folder);
      } catch {
        return [];
      }
      const pending: Promise<LibraryEntry>[] = [];
      try {
        for await (const [name, h] of (d as IterableDir).entries()) {
          if (isHiddenEntry(folder, name)) continue;
          const entryPath = folder === '' ? name : `${folder}/${name}`;
          if (h.kind === 'directory') {
            pending.push(Promise.resolve({ name, path: entryPath, kind: 'dir' }));
            continue;
          }
          pending.push(
            (h as FileSystemFileHandle).getFile().then(
              (f): LibraryEntry => ({ name, path: entryPath, kind: 'file', sizeBytes: f.size, modifiedMs: f.lastModified }),
              (): LibraryEntry => ({ name, path: entryPath, kind: 'file' }),
            ),
          );
        }
      } catch {
        return [];
      }
      return Promise.all(pending);
    },

    async listNames(path) {
      const names: string[] = [];
      try {
        for await (const [name] of ((await dir(checkedPath(path))) as IterableDir).entries()) names.push(name);
      } catch {
        return [];
      }
      return names;
    },

    async mkdir(path) {
      await dir(path, true);
    },

    remove,

    async removeEmpty(path) {
      try {
        const parts = components(path);
        const name = parts.pop();
        if (name === undefined) return false;
        await (await dir(parts.join('/'))).removeEntry(name);
        return true;
      } catch {
        return false;
      }
    },

    rename,

    async exists(path) {
      try {
        return (await handleOf(path)) !== null;
      } catch {
        return false;
      }
    },

    writeBlob,
    readBlob,

    async openReader(path): Promise<LibraryReader> {
      const f = await readBlob(path);
      return {
        size: f.size,
        async read(start, end) {
          return new Uint8Array(await f.slice(start, end).arrayBuffer());
        },
        async close() {},
      };
    },

    async readText(path) {
      return (await readBlob(path)).text();
    },

    // A writable stream commits on close, so a crash mid-write leaves the old text in place.
    async writeText(path, text) {
      await writeBlob(path, new Blob([text], { type: 'text/plain' }));
    },

    async mediaUrl(path): Promise<MediaUrl> {
      const url = URL.createObjectURL(await readBlob(path));
      return { url, revoke: () => URL.revokeObjectURL(url) };
    },

    async openWriter(path): Promise<LibraryWriter> {
      const stream = await writable(path);
      return {
        async write(data: WriteData) {
          await stream.write(data as FileSystemWriteChunkType);
        },
        async close() {
          await stream.close();
        },
      };
    },

    async freeSpace() {
      try {
        const estimate = await nav?.storage?.estimate?.();
        if (!estimate || typeof estimate.quota !== 'number') return null;
        return Math.max(0, estimate.quota - (estimate.usage ?? 0));
      } catch {
        return null;
      }
    },

    async openStream(path) {
      return writable(path);
    },
  };
}
