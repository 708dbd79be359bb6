// A desktop library with the real FFmpeg for media tests: set up before each test and torn
// down after it, with helpers to place fixture files and reach them on disk.
import { afterEach, beforeEach, vi } from 'vitest';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { testLibrary, type TestLibrary } from './libraryHost';
import { memoryStorage } from './memoryStorage';
import { installNodeShell, type NodeShell } from './nodeShell';
import { forgetFfmpegFacts } from '../../src/media/encoders';

export interface FfmpegLibrary {
  readonly t: TestLibrary;
  readonly shell: NodeShell;
  /** The disk path of a library path. */
  disk(path: string): string;
  /** Copies a fixture file to a library path. */
  put(path: string, from: string): void;
}

export function useFfmpegLibrary(): FfmpegLibrary {
  let t: TestLibrary | null = null;
  let shell: NodeShell | null = null;
  beforeEach(() => {
    t = testLibrary();
    vi.stubGlobal('localStorage', memoryStorage());
    shell = installNodeShell(t.host);
    forgetFfmpegFacts();
  });
  afterEach(async () => {
    await shell?.dispose();
    t?.dispose();
    vi.restoreAllMocks();
  });
  const api: FfmpegLibrary = {
    get t() {
      return t!;
    },
    get shell() {
      return shell!;
    },
    disk: (path) => join(t!.fs.libraryDir, path),
    put(path, from) {
      mkdirSync(dirname(api.disk(path)), { recursive: true });
      copyFileSync(from, api.disk(path));
    },
  };
  return api;
}
