// The item picker's search: every word must match an item's name, folder or keywords.
import Fuse, { type Expression } from 'fuse.js';
import { allItems, type LibraryGroup } from '../tree';

export interface PickerItem {
  path: string;
  name: string;
  icon: string;
  meta?: string;
  keywords?: string;
  modifiedMs?: number;
  createdMs?: number;
}

export interface SearchEntry extends PickerItem {
  folder: string;
}

export const SEARCH_LIMIT = 100;

/** Every item with its folder: the path's components without the first and the last. */
export function searchList(tree: LibraryGroup<PickerItem>): SearchEntry[] {
  return allItems(tree).map((item) => ({ ...item, folder: item.path.split('/').slice(1, -1).join(' › ') }));
}

export interface Searchable {
  name: string;
  folder: string;
  keywords?: string;
}

/** The application's fuzzy search over name (twice the weight), folder and keywords. */
export function createSearch<T extends Searchable = SearchEntry>(list: readonly T[], limit = SEARCH_LIMIT): (query: string) => T[] {
  const fuse = new Fuse(list, {
    keys: [
      { name: 'name', weight: 2 },
      { name: 'folder', weight: 1 },
      { name: 'keywords', weight: 1 },
    ],
    threshold: 0.4,
    ignoreLocation: true,
  });
  return (query) => {
    const words = query.trim().split(/\s+/).filter(Boolean);
    if (words.length === 0) return list.slice(0, limit);
    const anyKey = (word: string): Expression => ({ $or: [{ name: word } as Expression, { folder: word } as Expression, { keywords: word } as Expression] });
    return fuse.search({ $and: words.map(anyKey) }, { limit }).map((r) => r.item);
  };
}
