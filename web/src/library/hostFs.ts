// What the library needs of the desktop host: its file-system plugin on absolute paths, the
// data folder, free space and media addresses.
import { invoke, invokeRaw } from '../host';
import { FileHandle } from '../host/plugins/fs';

export interface HostDirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink?: boolean;
}

export interface HostStat {
  size: number;
  /** Milliseconds since 1970, or null where the file system doesn't keep them. */
  mtime: number | null;
  birthtime: number | null;
}

export interface HostOpenOptions {
  read?: boolean;
  write?: boolean;
  create?: boolean;
  truncate?: boolean;
}

export interface HostFs {
  dataDir(): Promise<string>;
  exists(path: string): Promise<boolean>;
  readDir(path: string): Promise<HostDirEntry[]>;
  stat(path: string): Promise<HostStat>;
  mkdir(path: string, recursive: boolean): Promise<void>;
  remove(path: string, recursive: boolean): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  open(path: string, options: HostOpenOptions): Promise<number>;
  /** whence: 0 from the start, 1 from the current position, 2 from the end; answers the position. */
  seek(rid: number, offset: number, whence: 0 | 1 | 2): Promise<number>;
  /** Up to `len` bytes from the current position; fewer only at the end of the file. */
  /** With `into`, the answer may be a view of it (reused by the next read). */
  read(rid: number, len: number, into?: Uint8Array): Promise<Uint8Array>;
  /** Answers how many bytes were written. */
  write(rid: number, data: Uint8Array | Blob): Promise<number>;
  close(rid: number): Promise<void>;
  freeSpace(): Promise<number>;
  /** This page's address of an absolute path on the host's loopback road (the asset protocol). */
  assetUrl(path: string): string;
  /** A base address for library paths, when the host offers one. */
  mediaBaseUrl(): Promise<string | null>;
}

const pct = (s: string) => encodeURIComponent(s);

function asBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  return new Uint8Array(0);
}

declare global {
  interface Window {
    __webhostAssets?: { base: string };
  }
}

/** The host's own plugins. */
export function hostFs(): HostFs {
  return {
    dataDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'appData' }),
    exists: (path) => invoke<boolean>('plugin:fs|exists', { path }),
    readDir: (path) => invoke<HostDirEntry[]>('plugin:fs|read_dir', { path }),
    stat: (path) => invoke<HostStat>('plugin:fs|stat', { path }),
    mkdir: async (path, recursive) => {
      await invoke('plugin:fs|mkdir', { path, options: { recursive } });
    },
    remove: async (path, recursive) => {
      await invoke('plugin:fs|remove', { path, options: { recursive } });
    },
    rename: async (oldPath, newPath) => {
      await invoke('plugin:fs|rename', { oldPath, newPath });
    },
    readFile: async (path) => asBytes(await invoke('plugin:fs|read_file', { path })),
    writeFile: async (path, data) => {
      await invokeRaw('plugin:fs|write_file', data, { 'x-fs-path': pct(path) });
    },
    open: (path, options) => invoke<number>('plugin:fs|open', { path, options }),
    seek: (rid, offset, whence) => invoke<number>('plugin:fs|seek', { rid, offset, whence }),
    // Slices of open files take the host's byte roads: the app scheme hands large bodies
    // to the engine in small pieces (a 1 GiB save took minutes).
    read: async (rid, len, into) => asBytes(await new FileHandle(rid).read(len, into)),
    write: (rid, data) => new FileHandle(rid).write(data),
    close: async (rid) => {
      await invoke('plugin:resources|close', { rid });
    },
    freeSpace: () => invoke<number>('free_space'),
    assetUrl: (path) => `${globalThis.window?.__webhostAssets?.base ?? ''}${encodeURIComponent(path)}`,
    mediaBaseUrl: () => invoke<string | null>('media_base_url').then((b) => (typeof b === 'string' && b !== '' ? b : null)),
  };
}
