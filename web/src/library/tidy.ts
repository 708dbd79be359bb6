// Tidying keeps every media file in its kind's folder: a plan over the index's full media tree
// (single-kind folders move whole, mixed ones are split and pruned), carried out through the
// store, then project files are relinked so that they keep finding their clips.
import { library, uniquePath } from './backend';
import { PROJECTS, PROJECT_SUFFIX, baseName, folderForKind, isAtOrBelow, joinPath, kindFolders, mediaSubPath, parentPath, sectionForKind } from './paths';
import { libraryStore, type LibraryStore } from './store.svelte';
import { allItems, type LibraryItem, type MediaGroup } from './tree';
import type { LibraryEntry } from './types';
import { parseProject, serializeProject } from '../projects/projectFile';
import type { Project } from '../projects/types';

export type TidyOp = { move: string; into: string } | { prune: string };

export function opKey(op: TidyOp): string {
  return 'move' in op ? `move|${op.move}|${op.into}` : `prune|${op.prune}`;
}

export interface TidyState {
  running: boolean;
  /** Keys of the ops tried during the page's life. */
  tried: Set<string>;
}

// --- What other areas lend to tidying ---

export interface SyncView {
  /** Paths the sync knows at or below a folder. */
  pathsUnder(path: string): Iterable<string>;
  statusOf(path: string): { kind: string };
}

export interface ProjectAsset {
  local?: { path?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export interface ProjectCodec {
  /** Reads a project file's text; throws when it isn't a project. */
  parse(text: string): { assets: ProjectAsset[]; [k: string]: unknown };
  serialize(project: { assets: ProjectAsset[]; [k: string]: unknown }): string;
}

export interface OpenProject {
  /** The open project's file: it changes only through the project store's own save. */
  path?(): string | null;
  assets(): readonly ProjectAsset[];
  apply(edit: { op: 'put-asset'; asset: ProjectAsset }): void;
  save?(): Promise<void>;
}

export interface PickedSelection {
  get(): { kind: string; path?: string } | null;
  set(value: { kind: string; path: string }): void;
}

/** A project file's own reader and writer. */
export const jsonProjectCodec: ProjectCodec = {
  parse: (text) => parseProject(text) as unknown as { assets: ProjectAsset[] },
  serialize: (project) => serializeProject(project as unknown as Project),
};

export const tidyHooks: {
  sync: SyncView | null;
  projects: ProjectCodec;
  openProject: OpenProject | null;
  picked: PickedSelection | null;
  store: LibraryStore;
} = { sync: null, projects: jsonProjectCodec, openProject: null, picked: null, store: libraryStore };

// --- Planning ---

function walkFolders(g: MediaGroup, out: Set<string>): void {
  out.add(g.path);
  for (const f of g.folders) walkFolders(f, out);
}

function sectionsBelow(g: MediaGroup): Set<string> {
  return new Set(allItems(g).map((i) => sectionForKind(i.kind)));
}

/** The moves and prunes that put every media item into its kind's folder. */
export function planTidy(tree: MediaGroup): TidyOp[] {
  const folders = new Set<string>();
  walkFolders(tree, folders);
  const ops: TidyOp[] = [];
  const kindPaths = new Set(kindFolders.values());

  const placeItem = (item: LibraryItem, parent: string) => {
    const into = folderForKind(item.kind, parent);
    if (into !== parent) ops.push({ move: item.path, into });
  };
  const walkKind = (g: MediaGroup) => {
    for (const i of g.items) placeItem(i, g.path);
    for (const f of g.folders) walkKind(f);
  };
  const walkWhole = (g: MediaGroup) => {
    const sections = sectionsBelow(g);
    if (sections.size <= 1) {
      const section = sections.size === 0 ? 'video' : ([...sections][0] as 'video' | 'audio' | 'images');
      const destination = joinPath(kindFolders.get(section)!, mediaSubPath(parentPath(g.path)) ?? '');
      if (!folders.has(joinPath(destination, g.name))) {
        ops.push({ move: g.path, into: destination });
        return;
      }
    }
    for (const i of g.items) placeItem(i, g.path);
    for (const f of g.folders) walkWhole(f);
    ops.push({ prune: g.path });
  };

  for (const f of tree.folders) {
    if (kindPaths.has(f.path)) walkKind(f);
    else walkWhole(f);
  }
  for (const i of tree.items) placeItem(i, tree.path);
  return ops;
}

// --- Carrying out ---

async function pruneEmpty(path: string): Promise<boolean> {
  const lib = library();
  for (const e of await lib.list(path).catch(() => [] as LibraryEntry[])) {
    if (e.kind === 'dir') await pruneEmpty(e.path);
  }
  return lib.removeEmpty(path);
}

function pathsKnown(path: string): string[] {
  try {
    return [...(tidyHooks.sync?.pathsUnder(path) ?? [])];
  } catch {
    return [];
  }
}

/** Carries the ops out in order, skipping failures; answers the ops deferred for downloads. */
export async function sortMedia(ops: readonly TidyOp[]): Promise<TidyOp[]> {
  const store = tidyHooks.store;
  const lib = library();
  const deferred: TidyOp[] = [];
  const pairs: [string, string][] = [];
  let pruned = false;
  for (const op of ops) {
    try {
      if ('prune' in op) {
        if (await pruneEmpty(op.prune)) pruned = true;
        continue;
      }
      const known = pathsKnown(op.move);
      if (known.some((p) => tidyHooks.sync?.statusOf(p).kind === 'downloading')) {
        deferred.push(op);
        continue;
      }
      if (await lib.exists(op.move)) {
        pairs.push([op.move, await store.move(op.move, op.into)]);
      } else {
        const folder = !known.includes(op.move);
        const to = await uniquePath(joinPath(op.into, baseName(op.move)), { folder, lib });
        await store.movedElsewhere(op.move, to);
        pairs.push([op.move, to]);
      }
    } catch {
      /* skipped; the pass won't try it again this page */
    }
  }
  if (pruned) await store.changed();
  if (pairs.length === 0) return deferred;
  await relinkMoves(pairs);
  const picked = tidyHooks.picked?.get();
  if (picked?.kind === 'media' && typeof picked.path === 'string') {
    const pair = pairs.find(([from]) => isAtOrBelow(picked.path!, from));
    if (pair) tidyHooks.picked!.set({ kind: 'media', path: pair[1] + picked.path.slice(pair[0].length) });
  }
  return deferred;
}

/** One pass: plan, drop what was tried or is being written, carry out, refresh, again. */
export async function runTidyPass(
  state: TidyState,
  ctx: { fullTree: () => MediaGroup; writing: ReadonlySet<string>; refresh: () => Promise<void> },
): Promise<void> {
  if (state.running) return;
  const ops = planTidy(ctx.fullTree()).filter((op) => {
    if (state.tried.has(opKey(op))) return false;
    return !('move' in op && [...ctx.writing].some((w) => isAtOrBelow(w, op.move)));
  });
  if (ops.length === 0) return;
  state.running = true;
  for (const op of ops) state.tried.add(opKey(op));
  try {
    const deferred = await sortMedia(ops);
    for (const op of deferred) state.tried.delete(opKey(op));
  } finally {
    state.running = false;
  }
  await ctx.refresh();
  await runTidyPass(state, ctx);
}

// --- Relinking ---

export async function findProjectFiles(): Promise<LibraryEntry[]> {
  const store = tidyHooks.store;
  await store.ready();
  return store.findFiles((e) => e.name.endsWith(PROJECT_SUFFIX), PROJECTS);
}

function relinked(asset: ProjectAsset, pairs: readonly (readonly [string, string])[]): ProjectAsset | null {
  const path = asset.local?.path;
  if (typeof path !== 'string') return null;
  const pair = pairs.find(([from]) => isAtOrBelow(path, from));
  if (!pair) return null;
  return { ...asset, local: { ...asset.local, path: pair[1] + joinPath(path).slice(joinPath(pair[0]).length) } };
}

/** Rewrites media paths in every project file and the open project; answers the files rewritten. */
export async function relinkMoves(pairs: readonly (readonly [string, string])[]): Promise<number> {
  const live = pairs.map(([a, b]) => [joinPath(a), joinPath(b)] as const).filter(([a, b]) => a !== b);
  if (live.length === 0) return 0;
  const lib = library();
  let count = 0;
  const open = tidyHooks.openProject;
  const openPath = open?.path?.() ?? null;
  for (const file of await findProjectFiles().catch(() => [] as LibraryEntry[])) {
    if (file.path === openPath) continue;
    try {
      const project = tidyHooks.projects.parse(await lib.readText(file.path));
      let changed = false;
      project.assets = project.assets.map((a) => {
        const m = relinked(a, live);
        if (m) changed = true;
        return m ?? a;
      });
      if (!changed) continue;
      await lib.writeText(file.path, tidyHooks.projects.serialize(project));
      count++;
    } catch {
      /* left as it was */
    }
  }
  if (open) {
    let changed = false;
    for (const a of open.assets()) {
      const m = relinked(a, live);
      if (m) {
        open.apply({ op: 'put-asset', asset: m });
        changed = true;
      }
    }
    if (changed && openPath !== null && open.save) {
      await open.save();
      count++;
    }
  }
  return count;
}

export function relinkMove(from: string, to: string): Promise<number> {
  return relinkMoves([[from, to]]);
}
