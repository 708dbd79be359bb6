// The host's file-system plugin ("fs") on absolute paths inside its scope. Binary data
// travels as raw request bodies and byte replies; open files are handles whose slices
// take the host's byte roads (much faster for large files).
import { invoke, invokeBytes, invokeRaw, rawBodiesDirect } from '../index';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since 1970; null where the file system doesn't keep them. */
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
}

export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export interface WriteOptions {
  append?: boolean;
  /** Default true. */
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export const enum SeekFrom {
  Start = 0,
  Current = 1,
  End = 2,
}

function bytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  return new Uint8Array(0);
}

function pathHeaders(path: string, options?: WriteOptions): Record<string, string> {
  const h: Record<string, string> = { 'x-fs-path': encodeURIComponent(path) };
  if (options) h['x-fs-options'] = encodeURIComponent(JSON.stringify(options));
  return h;
}

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });
export const mkdir = (path: string, options: { recursive?: boolean; mode?: number } = {}) =>
  invoke<null>('plugin:fs|mkdir', { path, options }).then(() => undefined);
export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path });
export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });
export const readFile = async (path: string) => bytes(await invoke('plugin:fs|read_file', { path }));
export const readTextFile = async (path: string) =>
  new TextDecoder().decode(bytes(await invoke('plugin:fs|read_text_file', { path })));
export const writeFile = (path: string, data: Uint8Array, options?: WriteOptions) =>
  invokeRaw<null>('plugin:fs|write_file', data, pathHeaders(path, options)).then(() => undefined);
export const writeTextFile = (path: string, text: string, options?: WriteOptions) =>
  writeFile(path, new TextEncoder().encode(text), options);
export const copyFile = (fromPath: string, toPath: string) =>
  invoke<null>('plugin:fs|copy_file', { fromPath, toPath }).then(() => undefined);
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, options }).then(() => undefined);
export const rename = (oldPath: string, newPath: string) =>
  invoke<null>('plugin:fs|rename', { oldPath, newPath }).then(() => undefined);

/** Releases a handle (files, updates, downloaded bytes). */
export const closeResource = (rid: number) => invoke<null>('plugin:resources|close', { rid }).then(() => undefined);

/** An open file: sliced reads and writes at its position. */
export class FileHandle {
  constructor(readonly rid: number) {}

  /**
   * Up to `len` bytes from the position; fewer only at the end of the file (none at the end).
   * With `into` (at least `len` long) they may arrive in it: the answer is then a view of it.
   */
  async read(len: number, into?: Uint8Array): Promise<Uint8Array> {
    return bytes(await invokeBytes('plugin:fs|read', { rid: this.rid, len }, into));
  }

  /**
   * Writes all of `data`; answers the count. Bytes go straight to the host when the page
   * can hand them over so; otherwise a blob rides an HTTP road without a copy in the page.
   */
  async write(data: Uint8Array | Blob): Promise<number> {
    const body = data instanceof Blob && rawBodiesDirect() ? new Uint8Array(await data.arrayBuffer()) : data;
    return invokeRaw<number>('plugin:fs|write', body, { 'x-fs-rid': String(this.rid) });
  }

  /** Moves the position; answers the new one. */
  seek(offset: number, whence: SeekFrom = SeekFrom.Start): Promise<number> {
    return invoke<number>('plugin:fs|seek', { rid: this.rid, offset, whence });
  }

  close(): Promise<void> {
    return closeResource(this.rid);
  }
}

export async function open(path: string, options: OpenOptions = { read: true }): Promise<FileHandle> {
  return new FileHandle(await invoke<number>('plugin:fs|open', { path, options }));
}
