// The storage behind the library: one interface, two backends (the desktop host's file system
// and the browser's origin-private file system), chosen once per page.
import { translate } from '../core/i18n';
import { inApp } from '../shell/platform';
import { windowLabel } from '../shell/bridge';
import { createHostBackend } from './hostBackend';
import { hostFs } from './hostFs';
import { rewriteThroughMain } from './rewrites';
import { createOpfsBackend } from './opfsBackend';
import type { LibraryBackend } from './types';
import { SIDECAR_SUFFIXES, baseName, extension, joinPath, parentPath } from './paths';

export type { LibraryBackend, LibraryEntry, LibraryReader, LibraryWriter, MediaUrl, WriteData } from './types';
export { bytesOf, NO_MOVES } from './types';

let current: LibraryBackend | null = null;

/** The backend of this page: the host's files inside the app, else the private file system. */
export function library(): LibraryBackend {
  // The prompter window's admission has no rename and no remove: its rewrites go to "main".
  current ??= inApp()
    ? createHostBackend(hostFs(), windowLabel() === 'prompter' ? { moves: false, rewrite: rewriteThroughMain } : {})
    : createOpfsBackend();
  return current;
}

/** Replaces the page's backend (tests, benchmarks); null chooses again on the next call. */
export function setLibraryBackend(backend: LibraryBackend | null): void {
  current = backend;
}

export interface UniqueOptions {
  folder?: boolean;
  lib?: LibraryBackend;
}

/** The path itself when free, else "<stem> (n).<ext>" for the first free n from 2. */
export async function uniquePath(path: string, { folder = false, lib = library() }: UniqueOptions = {}): Promise<string> {
  const wanted = joinPath(path);
  if (!(await lib.exists(wanted))) return wanted;
  const name = baseName(wanted);
  const ext = folder ? '' : extension(wanted);
  const stemPart = ext === '' ? name : name.slice(0, name.length - ext.length - 1);
  const parent = parentPath(wanted);
  for (let n = 2; ; n++) {
    const candidate = joinPath(parent, `${stemPart} (${n})${ext === '' ? '' : `.${ext}`}`);
    if (!(await lib.exists(candidate))) return candidate;
  }
}

/** The absolute disk path of a library file; only the desktop has one. */
export async function diskPath(path: string, lib: LibraryBackend = library()): Promise<string> {
  if (lib.kind !== 'host' || !lib.absolutePath) throw new Error(translate('Library files have no disk path on web.'));
  return lib.absolutePath(path);
}

/** Moves each sidecar that `from` has to the same suffix on `to`. */
export async function moveSidecars(lib: LibraryBackend, from: string, to: string): Promise<void> {
  const present = await Promise.all(SIDECAR_SUFFIXES.map((s) => lib.exists(from + s)));
  for (let i = 0; i < SIDECAR_SUFFIXES.length; i++) {
    if (present[i]) await lib.rename(from + SIDECAR_SUFFIXES[i], to + SIDECAR_SUFFIXES[i]);
  }
}
