// The storage interface of the library and the records its operations pass.
import { translatable } from '../core/i18n';

export interface LibraryEntry {
  name: string;
  path: string;
  kind: 'dir' | 'file';
  sizeBytes?: number;
  modifiedMs?: number;
  createdMs?: number;
}

export interface LibraryReader {
  size: number;
  /** The bytes of [start, end); fewer when the file ends first. */
  read(start: number, end: number): Promise<Uint8Array>;
  close(): Promise<void>;
}

export type WriteData = Blob | ArrayBuffer | ArrayBufferView;

export interface LibraryWriter {
  write(data: WriteData): Promise<void>;
  close(): Promise<void>;
}

export interface MediaUrl {
  url: string;
  revoke(): void;
}

export interface LibraryBackend {
  readonly kind: 'host' | 'opfs';
  list(path: string): Promise<LibraryEntry[]>;
  /** Every entry name of a folder, hidden ones too; none for a missing folder. */
  listNames(path: string): Promise<string[]>;
  mkdir(path: string): Promise<void>;
  remove(path: string): Promise<void>;
  removeEmpty(path: string): Promise<boolean>;
  rename(from: string, to: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  writeBlob(path: string, blob: Blob): Promise<void>;
  readBlob(path: string): Promise<Blob>;
  openReader(path: string): Promise<LibraryReader>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mediaUrl(path: string): Promise<MediaUrl>;
  openWriter(path: string): Promise<LibraryWriter>;
  freeSpace(): Promise<number | null>;
  absolutePath?(path: string): Promise<string>;
  /** False in a window that may not move or remove library files (the prompter window). */
  readonly movesFiles?: boolean;
  openStream?(path: string): Promise<FileSystemWritableFileStream>;
}

/** Why a window whose admission has no rename or remove refuses to move or delete. */
export const NO_MOVES = translatable("This window can't move or delete library files. Do that in the main window.");

/** Bytes of a write as something both backends take. */
export async function bytesOf(data: WriteData): Promise<Uint8Array> {
  if (data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

/** One array of the pieces' bytes in order (the piece itself when there is one). */
export function concatBytes(parts: readonly Uint8Array[], total = parts.reduce((n, p) => n + p.byteLength, 0)): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}
