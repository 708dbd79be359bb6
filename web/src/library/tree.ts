// The index's trees: groups (folders) holding items and child groups, with the operations
// and orders that every view of the library uses.
import { formatLocale } from '../core/i18n';
import { baseName } from './paths';
import type { LibraryEntry } from './types';

export type ItemKind = 'video' | 'audio' | 'image' | 'take';

export interface LibraryItem {
  kind: ItemKind;
  path: string;
  name: string;
  modifiedMs?: number;
  createdMs?: number;
  sizeBytes?: number;
}

export interface LibraryGroup<T = LibraryItem> {
  path: string;
  name: string;
  folders: LibraryGroup<T>[];
  items: T[];
  modifiedMs?: number;
  createdMs?: number;
}

export type MediaGroup = LibraryGroup<LibraryItem>;
export type FileGroup = LibraryGroup<LibraryEntry>;

export function emptyGroup<T = LibraryItem>(path: string): LibraryGroup<T> {
  return { path, name: baseName(path), folders: [], items: [] };
}

/** The group's own items first, then each folder's in turn, depth first. */
export function allItems<T>(group: LibraryGroup<T>): T[] {
  const out: T[] = [];
  const walk = (g: LibraryGroup<T>) => {
    out.push(...g.items);
    for (const f of g.folders) walk(f);
  };
  walk(group);
  return out;
}

export interface FolderLine {
  path: string;
  name: string;
  depth: number;
}

/** The group and every folder below it, depth first, depth 0 for the group. */
export function folderList(group: LibraryGroup<unknown>): FolderLine[] {
  const out: FolderLine[] = [];
  const walk = (g: LibraryGroup<unknown>, depth: number) => {
    out.push({ path: g.path, name: g.name, depth });
    for (const f of g.folders) walk(f, depth + 1);
  };
  walk(group, 0);
  return out;
}

export function countItems(group: LibraryGroup<unknown>): number {
  let n = group.items.length;
  for (const f of group.folders) n += countItems(f);
  return n;
}

/** Items mapped (null drops them); folders left with neither items nor folders are dropped. */
export function filterTree<T, U>(group: LibraryGroup<T>, map: (item: T) => U | null): LibraryGroup<U> {
  const items: U[] = [];
  for (const item of group.items) {
    const m = map(item);
    if (m !== null) items.push(m);
  }
  const folders: LibraryGroup<U>[] = [];
  for (const f of group.folders) {
    const kept = filterTree(f, map);
    if (kept.items.length > 0 || kept.folders.length > 0) folders.push(kept);
  }
  return { ...group, items, folders } as LibraryGroup<U>;
}

export function byNewest(a: { modifiedMs?: number }, b: { modifiedMs?: number }): number {
  return (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0);
}

let collator: { locale: string | undefined; c: Intl.Collator } | null = null;

/** Numeric-aware name order in the interface's locale. */
export function compareNames(a: string, b: string): number {
  const locale = formatLocale();
  if (!collator || collator.locale !== locale) collator = { locale, c: new Intl.Collator(locale, { numeric: true }) };
  return collator.c.compare(a, b);
}

export function byName(a: { name: string }, b: { name: string }): number {
  return compareNames(a.name, b.name);
}
