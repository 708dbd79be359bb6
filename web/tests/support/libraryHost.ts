// A desktop library for unit tests: the fake host with its file system on a temporary
// folder, the host backend on it, and a store working on that backend.
import { vi } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { FakeHost, uninstallFakeHost } from './fakeHost';
import { installFakeFs, type FakeFs } from './fakeFs';
import { setLibraryBackend, uniquePath } from '../../src/library/backend';
import { createHostBackend } from '../../src/library/hostBackend';
import { createLibraryStore, putInTrash } from '../../src/library/store.svelte';
import { repairRecording } from '../../src/media/recovery';
import type { CaseApi } from './libraryCases';
import type { LibraryBackend } from '../../src/library/types';

export interface TestLibrary {
  host: FakeHost;
  fs: FakeFs;
  lib: LibraryBackend;
  store: ReturnType<typeof createLibraryStore>;
  /** Writes a file straight to disk below the library folder. */
  disk(path: string, text?: string): void;
  api: CaseApi;
  dispose(): void;
}

export function caseApi(lib: LibraryBackend, store: ReturnType<typeof createLibraryStore>): CaseApi {
  return {
    lib,
    store,
    uniquePath: (path, options = {}) => uniquePath(path, { ...options, lib }),
    putInTrash: (path, now) => putInTrash(lib, path, now),
    async repair(paths) {
      const touched: string[] = [];
      const finalized: string[] = [];
      for (const p of paths) {
        if (await repairRecording(lib, p, async (f) => void finalized.push(f))) touched.push(p);
      }
      return { touched, finalized };
    },
    put: (path, text = '') => lib.writeText(path, text),
    async present(paths) {
      const out: Record<string, boolean> = {};
      for (const p of paths) out[p] = await lib.exists(p);
      return out;
    },
  };
}

/** Sets up the desktop library as window `label` ("main"); the page counts as inside the app. */
export function testLibrary(label = 'main', host = new FakeHost()): TestLibrary {
  vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
  const fs = installFakeFs(host);
  host.install(label);
  const lib = createHostBackend();
  setLibraryBackend(lib);
  const store = createLibraryStore();
  return {
    host,
    fs,
    lib,
    store,
    disk(path, text = '') {
      const file = join(fs.libraryDir, path);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, text);
    },
    api: caseApi(lib, store),
    dispose() {
      setLibraryBackend(null);
      uninstallFakeHost();
      vi.unstubAllGlobals();
      fs.dispose();
    },
  };
}
