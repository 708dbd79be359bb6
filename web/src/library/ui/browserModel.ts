// The library browser's logic: sections, open folders, the rows of each tree, the default
// folder of a "+", and the texts of the delete and error lines.
import { translatable, translate } from '../../core/i18n';
import {
  PROJECT_SUFFIX,
  PROJECTS,
  SCRIPTS,
  baseName,
  isAtOrBelow,
  kindFolders,
  parentPath,
  sectionNames,
  stem,
} from '../paths';
import { sortEntries, type SortKey, type SortSection } from '../sort.svelte';
import { countItems, type LibraryGroup, type LibraryItem } from '../tree';
import { formatItemDate, itemSubtitle } from '../index.svelte';

export type Section = SortSection;
export const SECTIONS: readonly Section[] = ['video', 'audio', 'images', 'scripts', 'projects'];
export const OPEN_FOLDERS_KEY = 'library.openFolders';
export const SIDEBAR_KEY = 'library.sidebar';
export const TRASH_OPEN = '@trash';

export function sectionRoot(section: Section): string {
  if (section === 'scripts') return SCRIPTS;
  if (section === 'projects') return PROJECTS;
  return kindFolders.get(section)!;
}

export function sectionTitle(section: Section): string {
  if (section === 'scripts') return translate('Scripts');
  if (section === 'projects') return translate('Projects');
  return translate(sectionNames[section]);
}

/** The section whose root holds the path; video when none does. */
export function sectionOfPath(path: string): Section {
  return SECTIONS.find((s) => path.startsWith(sectionRoot(s) + '/') || path === sectionRoot(s)) ?? 'video';
}

/** The label of a section's tick-all box in selection mode. */
export const TICK_ALL: Record<Section, string> = {
  video: translatable('All video'),
  audio: translatable('All audio'),
  images: translatable('All images'),
  scripts: translatable('All scripts'),
  projects: translatable('All projects'),
};

export const EMPTY_NOTES: Record<Section, string> = {
  video: translatable('No video yet.'),
  audio: translatable('No audio yet.'),
  images: translatable('No images yet.'),
  scripts: translatable('No scripts yet.'),
  projects: translatable('No projects yet.'),
};

// --- Open folders ---

export type OpenFolders = Record<string, boolean>;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function readOpenFolders(text: string | null | undefined): OpenFolders {
  const open: OpenFolders = Object.fromEntries(SECTIONS.map((s) => [sectionRoot(s), true]));
  if (!text) return open;
  try {
    const stored = JSON.parse(text) as unknown;
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
      for (const [k, v] of Object.entries(stored)) if (typeof v === 'boolean') open[k] = v;
    }
  } catch {
    /* a damaged value keeps the defaults */
  }
  return open;
}

export function loadOpenFolders(): OpenFolders {
  try {
    return readOpenFolders(storage()?.getItem(OPEN_FOLDERS_KEY));
  } catch {
    return readOpenFolders(null);
  }
}

export function saveOpenFolders(open: OpenFolders): void {
  try {
    storage()?.setItem(OPEN_FOLDERS_KEY, JSON.stringify(open));
  } catch {
    /* storage failures are ignored */
  }
}

/** Opens every folder above `path` (not the path itself); answers whether anything changed. */
export function openAbove(open: OpenFolders, path: string): boolean {
  let changed = false;
  for (let p = parentPath(path); p && p.includes('/'); p = parentPath(p)) {
    if (!open[p]) {
      open[p] = true;
      changed = true;
    }
  }
  for (const s of SECTIONS) {
    const root = sectionRoot(s);
    if (isAtOrBelow(path, root) && path !== root && !open[root]) {
      open[root] = true;
      changed = true;
    }
  }
  return changed;
}

/** Keeps open folders open after a move from `from` to `to`. */
export function followMove(open: OpenFolders, from: string, to: string): void {
  for (const key of Object.keys(open)) {
    if (open[key] && isAtOrBelow(key, from)) open[to + key.slice(from.length)] = true;
  }
}

// --- Sidebar layout ---

export interface SidebarLayout {
  width: number | null;
  hidden: boolean;
}

export function readSidebar(text: string | null | undefined): SidebarLayout {
  let raw: Record<string, unknown> = {};
  try {
    const v = text ? (JSON.parse(text) as unknown) : null;
    if (v && typeof v === 'object' && !Array.isArray(v)) raw = v as Record<string, unknown>;
  } catch {
    /* damaged: defaults */
  }
  const width = typeof raw.width === 'number' && Number.isFinite(raw.width) && raw.width > 0 ? Math.round(raw.width) : null;
  return { width, hidden: raw.hidden === true };
}

// --- Rows ---

export interface RowItem {
  path: string;
  name: string;
  kind: string;
  modifiedMs?: number;
  createdMs?: number;
}

export type Row =
  | { type: 'folder'; section: Section; path: string; dir: string; name: string; depth: number; count: number; open: boolean }
  | { type: 'item'; section: Section; path: string; dir: string; name: string; depth: number; item: RowItem };

/** A row's second line: format and date for media, the date for scripts and projects. */
export function rowSubtitle(section: Section, item: RowItem): string {
  const media = section === 'video' || section === 'audio' || section === 'images';
  return media ? itemSubtitle(item as LibraryItem) : formatItemDate(item.modifiedMs);
}

/** The name a path shows with in its section. */
export function itemName(path: string, section: Section, mediaName?: string): string {
  if (section === 'scripts') return baseName(path).replace(/\.(txt|md)$/i, '');
  if (section === 'projects') {
    const name = baseName(path);
    return name.endsWith(PROJECT_SUFFIX) ? name.slice(0, -PROJECT_SUFFIX.length) : stem(name);
  }
  return mediaName ?? stem(baseName(path));
}

/** The visible rows of a section's tree: folders first, then items, open folders expanded. */
export function sectionRows<T extends RowItem>(
  section: Section,
  tree: LibraryGroup<T>,
  sort: SortKey,
  open: OpenFolders,
  depth = 0,
): Row[] {
  const rows: Row[] = [];
  const name = (item: T) => itemName(item.path, section, section === 'scripts' || section === 'projects' ? undefined : item.name);
  for (const entry of sortEntries(tree, sort, name)) {
    if (entry.kind === 'folder') {
      const f = entry.folder;
      const isOpen = open[f.path] === true;
      rows.push({ type: 'folder', section, path: f.path, dir: tree.path, name: f.name, depth, count: countItems(f), open: isOpen });
      if (isOpen) rows.push(...sectionRows(section, f, sort, open, depth + 1));
    } else {
      rows.push({ type: 'item', section, path: entry.item.path, dir: tree.path, name: name(entry.item), depth, item: entry.item });
    }
  }
  return rows;
}

/** Where a section's "+" adds: the selected item's folder when it lies in the section, else the root. */
export function defaultFolder(section: Section, selected: string | null | undefined): string {
  const root = sectionRoot(section);
  if (selected && selected.startsWith(root + '/')) return parentPath(selected);
  return root;
}

/** Finds the node of `path` in a tree. */
export function findFolder<T>(tree: LibraryGroup<T>, path: string): LibraryGroup<T> | null {
  if (tree.path === path) return tree;
  for (const f of tree.folders) {
    if (isAtOrBelow(path, f.path)) return findFolder(f, path);
  }
  return null;
}

// --- Texts ---

export function deleteItemText(name: string, days: number, media: boolean): string {
  const first = translate('Move {0} to the trash? You can restore it from there for {1} days.', [name, days]);
  return media ? `${first} ${translate('Projects that use it will show it as missing unless you restore it.')}` : first;
}

export function deleteFolderText(name: string, items: number, days: number): string {
  if (items === 0) return translate('Move {0} to the trash? You can restore it from there for {1} days.', [name, days]);
  if (items === 1)
    return translate('Move {0} and the {1} item in it to the trash? You can restore them from there for {2} days.', [name, 1, days]);
  return translate('Move {0} and the {1} items in it to the trash? You can restore them from there for {2} days.', [name, items, days]);
}

export function trashLeftText(daysLeft: number): string {
  return daysLeft <= 1 ? translate('Last day') : translate('{0} days left', [daysLeft]);
}

/** Runs `step` for each path in turn; answers the error line, or null when all went well. */
export async function eachPath(
  paths: readonly string[],
  step: (path: string) => Promise<unknown>,
  several: 'Couldn\'t move {0} of {1}: {2}' | 'Couldn\'t delete {0} of {1}: {2}',
): Promise<string | null> {
  let failed = 0;
  let first = '';
  for (const path of paths) {
    try {
      await step(path);
    } catch (e) {
      failed++;
      if (failed === 1) first = e instanceof Error ? e.message : String(e);
    }
  }
  if (failed === 0) return null;
  return paths.length === 1 ? first : translate(several, [failed, paths.length, first]);
}
