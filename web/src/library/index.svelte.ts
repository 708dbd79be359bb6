// The whole library read into one tree per section for the views: media (takes as single
// items, renders split off, cloud-only files merged in), scripts, projects and the trash.
// It follows the store's version, decides which video files hold only audio, and starts the
// tidy pass after every load.
import { formatLocale, translate } from '../core/i18n';
import { library } from './backend';
import {
  EXPORTED_FOLDER,
  PROJECTS,
  PROJECT_SUFFIX,
  RECORDINGS,
  SCRIPTS,
  TAKE_FILE,
  VIDEO_FOLDER,
  baseName,
  extension,
  fileTypeOf,
  isAtOrBelow,
  joinPath,
  kindFolderOf,
  kindFolders,
  mediaKindOf,
  stem,
  type SectionKey,
} from './paths';
import { libraryStore, type LibraryStore, type TrashRecord } from './store.svelte';
import { runTidyPass, type TidyState } from './tidy';
import {
  allItems,
  byName,
  byNewest,
  emptyGroup,
  type FileGroup,
  type ItemKind,
  type LibraryItem,
  type MediaGroup,
} from './tree';
import type { LibraryBackend, LibraryEntry } from './types';
import { readyVp9Decoding } from '../media/pageCodecs';

export * from './tree';

export interface CloudInfo {
  size: number;
  modifiedAt: number;
  [more: string]: unknown;
}

export type CloudOnly = () => Iterable<readonly [string, CloudInfo]>;

// --- Audio-only verdicts, for the life of the page ---

const verdicts = new Map<string, boolean>();

/** path|size|modified; none when neither size nor time is known. */
export function verdictKey(item: { path: string; sizeBytes?: number; modifiedMs?: number }): string | null {
  if (item.sizeBytes === undefined && item.modifiedMs === undefined) return null;
  return `${item.path}|${item.sizeBytes ?? ''}|${item.modifiedMs ?? ''}`;
}

export function audioOnlyVerdict(item: { path: string; sizeBytes?: number; modifiedMs?: number }): boolean | undefined {
  const key = verdictKey(item);
  return key === null ? undefined : verdicts.get(key);
}

type Source = { size: number; read(start: number, end: number): Promise<Uint8Array> };

async function holdsOnlyAudio(open: () => Promise<Source & { close?: () => Promise<void> }>): Promise<boolean> {
  let source: (Source & { close?: () => Promise<void> }) | null = null;
  let input: { dispose(): void } | null = null;
  try {
    await readyVp9Decoding();
    const mb = await import('mediabunny');
    const src = await open();
    source = src;
    const i = new mb.Input({
      source: new mb.CustomSource({ getSize: () => src.size, read: (s, e) => src.read(s, e) as Promise<Uint8Array<ArrayBuffer>> }),
      formats: mb.ALL_FORMATS,
    });
    input = i;
    return (await i.getPrimaryVideoTrack()) === null && (await i.getPrimaryAudioTrack()) !== null;
  } catch {
    return false;
  } finally {
    try {
      input?.dispose();
    } catch {
      /* released anyway */
    }
    await source?.close?.().catch(() => {});
  }
}

/** Whether a library file holds only audio; cached under its key, failures as false. */
export async function probeAudioOnly(item: LibraryItem, lib: LibraryBackend = library()): Promise<boolean> {
  const known = audioOnlyVerdict(item);
  if (known !== undefined) return known;
  const verdict = await holdsOnlyAudio(() => lib.openReader(item.path));
  const key = verdictKey(item);
  if (key !== null) verdicts.set(key, verdict);
  return verdict;
}

/** The same test on a file that isn't in the library yet (a page or disk file); nothing is cached. */
export function isAudioOnlyFile(blob: { size: number; slice(start: number, end: number): Blob | Promise<Blob> }): Promise<boolean> {
  return holdsOnlyAudio(async () => ({
    size: blob.size,
    read: async (s, e) => new Uint8Array(await (await blob.slice(s, e)).arrayBuffer()),
  }));
}

// --- Building trees ---

function settleVideo(kind: ItemKind, path: string, size?: number, modified?: number): ItemKind {
  if (kind !== 'video') return kind;
  const v = audioOnlyVerdict({ path, sizeBytes: size, modifiedMs: modified });
  if (v === true || (v === undefined && kindFolderOf(path) === 'audio')) return 'audio';
  return 'video';
}

/** Items whose names clash (ignoring case) show their base name; takes keep theirs. */
function applyNameRule(group: MediaGroup): void {
  const counts = new Map<string, number>();
  const lower = (i: LibraryItem) => (i.kind === 'take' ? i.name : stem(i.path)).toLocaleLowerCase();
  for (const i of group.items) counts.set(lower(i), (counts.get(lower(i)) ?? 0) + 1);
  for (const i of group.items) {
    if (i.kind === 'take') continue;
    i.name = (counts.get(lower(i)) ?? 0) > 1 ? baseName(i.path) : stem(i.path);
  }
}

function finishGroup(group: MediaGroup): void {
  applyNameRule(group);
  group.items.sort(byNewest);
  group.folders.sort(byName);
}

function takeItem(entry: LibraryEntry, inside: LibraryEntry[]): LibraryItem {
  const item: LibraryItem = { kind: 'take', path: entry.path, name: entry.name };
  const latest = Math.max(0, ...inside.map((e) => e.modifiedMs ?? 0));
  const created = inside.map((e) => e.createdMs ?? 0).filter((t) => t > 0);
  if (latest > 0) item.modifiedMs = latest;
  if (created.length > 0) item.createdMs = Math.min(...created);
  return item;
}

export async function buildMediaTree(
  lib: LibraryBackend,
  path: string = RECORDINGS,
  listed?: LibraryEntry[],
  folder?: LibraryEntry,
): Promise<MediaGroup> {
  const entries = listed ?? (await lib.list(path));
  const group: MediaGroup = emptyGroup(path);
  if (folder?.modifiedMs !== undefined) group.modifiedMs = folder.modifiedMs;
  if (folder?.createdMs !== undefined) group.createdMs = folder.createdMs;
  const children = await Promise.all(
    entries
      .filter((e) => e.kind === 'dir')
      .map(async (e) => {
        const inside = await lib.list(e.path);
        if (inside.some((x) => x.kind === 'file' && x.name === TAKE_FILE)) return takeItem(e, inside);
        return buildMediaTree(lib, e.path, inside, e);
      }),
  );
  for (const c of children) {
    if ('folders' in c) group.folders.push(c);
    else group.items.push(c);
  }
  for (const e of entries) {
    if (e.kind !== 'file') continue;
    const kind = mediaKindOf(e.path);
    if (kind === null) continue;
    const item: LibraryItem = {
      kind: settleVideo(kind, e.path, e.sizeBytes, e.modifiedMs),
      path: e.path,
      name: stem(e.path),
    };
    if (e.modifiedMs !== undefined) item.modifiedMs = e.modifiedMs;
    if (e.createdMs !== undefined) item.createdMs = e.createdMs;
    if (e.sizeBytes !== undefined) item.sizeBytes = e.sizeBytes;
    group.items.push(item);
  }
  finishGroup(group);
  return group;
}

export async function buildFileTree(lib: LibraryBackend, folder: string, test: (path: string) => boolean): Promise<FileGroup> {
  const entries = await lib.list(folder);
  const group: FileGroup = emptyGroup<LibraryEntry>(folder);
  group.folders = await Promise.all(entries.filter((e) => e.kind === 'dir').map((e) => buildFileTree(lib, e.path, test)));
  group.items = entries.filter((e) => e.kind === 'file' && test(e.path)).sort(byNewest);
  group.folders.sort(byName);
  return group;
}

function insideTake(tree: MediaGroup, path: string): boolean {
  const walk = (g: MediaGroup): boolean =>
    g.items.some((i) => i.kind === 'take' && isAtOrBelow(path, i.path) && path !== i.path) ||
    g.folders.some((f) => isAtOrBelow(path, f.path) && walk(f));
  return walk(tree);
}

/** Adds files that exist only in the cloud to their folders, creating missing groups. */
export function mergeCloudOnly(tree: MediaGroup, pairs: Iterable<readonly [string, CloudInfo]>): void {
  const touched = new Set<MediaGroup>();
  for (const [rawPath, info] of pairs) {
    const path = joinPath(rawPath);
    if (!isAtOrBelow(path, tree.path) || path === tree.path || insideTake(tree, path)) continue;
    const kind = mediaKindOf(path);
    if (kind === null) continue;
    const rest = path.slice(tree.path.length + 1).split('/');
    rest.pop();
    let group = tree;
    for (const c of rest) {
      const childPath = joinPath(group.path, c);
      let next = group.folders.find((f) => f.path === childPath);
      if (!next) {
        next = emptyGroup(childPath);
        group.folders.push(next);
        touched.add(group);
      }
      group = next;
    }
    if (group.items.some((i) => i.path === path)) continue;
    group.items.push({
      kind: settleVideo(kind, path, info.size, info.modifiedAt),
      path,
      name: stem(path),
      modifiedMs: info.modifiedAt,
      sizeBytes: info.size,
    });
    touched.add(group);
  }
  for (const g of touched) finishGroup(g);
}

/** Kind folders first (video, audio, images), then the rest in their order. */
export function orderKindFolders(tree: MediaGroup): void {
  const rank = (g: MediaGroup) => {
    const i = [...kindFolders.values()].indexOf(g.path);
    return i < 0 ? kindFolders.size : i;
  };
  tree.folders = tree.folders
    .map((g, i) => [g, i] as const)
    .sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1])
    .map(([g]) => g);
}

/** The tree without "Recordings/Video/Exported", and the items below it, newest first. */
export function splitRenders(tree: MediaGroup): { media: MediaGroup; renders: LibraryItem[] } {
  const video = tree.folders.find((f) => f.path === VIDEO_FOLDER);
  const exported = video?.folders.find((f) => f.path === EXPORTED_FOLDER);
  if (!video || !exported) return { media: tree, renders: [] };
  const media: MediaGroup = {
    ...tree,
    folders: tree.folders.map((f) => (f === video ? { ...video, folders: video.folders.filter((g) => g !== exported) } : f)),
  };
  return { media, renders: allItems(exported).sort(byNewest) };
}

function mapItems(group: MediaGroup, fn: (item: LibraryItem) => LibraryItem): MediaGroup {
  let changed = false;
  const items = group.items.map((i) => {
    const m = fn(i);
    if (m !== i) changed = true;
    return m;
  });
  const folders = group.folders.map((f) => {
    const m = mapItems(f, fn);
    if (m !== f) changed = true;
    return m;
  });
  return changed ? { ...group, items, folders } : group;
}

// --- Display ---

export function formatItemDate(ms: number | undefined | null): string {
  if (ms === undefined || ms === null) return '';
  return new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
}

export function scriptTitle(path: string): string {
  return baseName(path).replace(/\.(txt|md)$/i, '');
}

export function formatLabel(path: string): string {
  const ext = extension(path);
  if (ext === 'webm') return 'WebM';
  if (ext === 'jpg') return 'JPEG';
  return ext.toUpperCase();
}

export function itemSubtitle(item: LibraryItem): string {
  const first = item.kind === 'take' ? translate('Screen + camera') : formatLabel(item.path);
  return [first, formatItemDate(item.modifiedMs)].filter((p) => p !== '').join(' · ');
}

export const itemIcons: Readonly<Record<ItemKind, string>> = {
  take: 'pip',
  video: 'camera-video',
  audio: 'music-note-beamed',
  image: 'image',
};

// --- The index ---

const isProject = (path: string) => baseName(path).endsWith(PROJECT_SUFFIX);
const isScript = (path: string) => fileTypeOf(path) === 'text';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function createLibraryIndex(store: LibraryStore = libraryStore) {
  const state = $state.raw({
    media: emptyGroup(RECORDINGS) as MediaGroup,
    renders: [] as LibraryItem[],
    scripts: emptyGroup<LibraryEntry>(SCRIPTS) as FileGroup,
    projects: emptyGroup<LibraryEntry>(PROJECTS) as FileGroup,
    trash: [] as TrashRecord[],
    loaded: false,
  });
  let full: MediaGroup = emptyGroup(RECORDINGS);
  let lastVersion = -1;
  let inFlight: Promise<void> | null = null;
  let probing = false;
  let cloudOnly: CloudOnly = () => [];
  const tidy: TidyState = { running: false, tried: new Set() };

  function setState(patch: Partial<typeof state>): void {
    Object.assign(state, patch);
  }

  function load(version: number): Promise<void> {
    const run = (async () => {
      await store.ready();
      const lib = library();
      const [mediaTree, scripts, projects, trash] = await Promise.all([
        buildMediaTree(lib, RECORDINGS),
        buildFileTree(lib, SCRIPTS, isScript),
        buildFileTree(lib, PROJECTS, isProject),
        store.listTrash(),
      ]);
      mergeCloudOnly(mediaTree, cloudOnly());
      orderKindFolders(mediaTree);
      full = mediaTree;
      const { media, renders } = splitRenders(mediaTree);
      setState({ media, renders, scripts, projects, trash, loaded: true });
      lastVersion = version;
      void tidyPass();
      void audioProbe();
    })();
    inFlight = run;
    return run.finally(() => {
      if (inFlight === run) inFlight = null;
    });
  }

  async function refresh(): Promise<void> {
    for (let pass = 0; pass < 5; pass++) {
      const version = store.version;
      if (state.loaded && version === lastVersion) return;
      try {
        await (inFlight ?? load(version));
      } catch {
        await sleep(100);
      }
    }
  }

  // Callers that ask while a pass runs wait for that pass.
  let tidyRun: Promise<void> | null = null;
  function tidyPass(): Promise<void> {
    // Tidying moves files: only a window that may move them runs it (so one window, "main").
    if (library().movesFiles === false) return Promise.resolve();
    tidyRun ??= runTidyPass(tidy, { fullTree: () => full, writing: store.writing, refresh: () => refresh() }).finally(() => {
      tidyRun = null;
    });
    return tidyRun;
  }

  async function audioProbe(): Promise<void> {
    if (probing) return;
    probing = true;
    try {
      const seen = new Set<string>();
      for (;;) {
        const todo = allItems(state.media).filter(
          (i) => i.kind === 'video' && audioOnlyVerdict(i) === undefined && !seen.has(`${i.path}|${i.sizeBytes}|${i.modifiedMs}`),
        );
        if (todo.length === 0) break;
        let found = false;
        for (const i of todo) {
          seen.add(`${i.path}|${i.sizeBytes}|${i.modifiedMs}`);
          if (await probeAudioOnly(i)) found = true;
        }
        if (!found) continue;
        const toAudio = (i: LibraryItem) => (i.kind === 'video' && audioOnlyVerdict(i) === true ? { ...i, kind: 'audio' as const } : i);
        full = mapItems(full, toAudio);
        setState({ media: mapItems(state.media, toAudio) });
        void tidyPass();
      }
    } finally {
      probing = false;
    }
  }

  function section(key: SectionKey): MediaGroup {
    const folder = kindFolders.get(key)!;
    return state.media.folders.find((f) => f.path === folder) ?? emptyGroup(folder);
  }

  return {
    refresh,
    get media() {
      return state.media;
    },
    get renders() {
      return state.renders;
    },
    get scripts() {
      return state.scripts;
    },
    get projects() {
      return state.projects;
    },
    get trash() {
      return state.trash;
    },
    get loaded() {
      return state.loaded;
    },
    get video() {
      return section('video');
    },
    get audio() {
      return section('audio');
    },
    get images() {
      return section('images');
    },
    section,
    get allMedia() {
      return allItems(state.media);
    },
    get allScripts() {
      return allItems(state.scripts);
    },
    /** The full media tree (renders and cloud-only files included) that tidying plans on. */
    get fullMedia() {
      return full;
    },
    get cloudOnly(): CloudOnly {
      return cloudOnly;
    },
    set cloudOnly(fn: CloudOnly) {
      cloudOnly = fn;
    },
    /** Runs the tidy pass now (it also runs after every load). */
    tidy: tidyPass,
    /** Runs the audio probe now (it also runs after every load). */
    probe: audioProbe,
  };
}

export type LibraryIndex = ReturnType<typeof createLibraryIndex>;

export const libraryIndex: LibraryIndex = createLibraryIndex();
