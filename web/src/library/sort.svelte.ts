// One order per section, remembered in local storage ("library.sort"), and the layout of one
// tree level in that order: folders first, then items.
import { translate } from '../core/i18n';
import { byName, compareNames, type LibraryGroup } from './tree';

export const SORT_KEY = 'library.sort';

export type SortKey = 'modified-desc' | 'modified-asc' | 'created-desc' | 'created-asc' | 'name-asc' | 'name-desc';
export type SortSection = 'video' | 'audio' | 'images' | 'scripts' | 'projects';

export const SORTS: readonly { key: SortKey; label: string }[] = [
  { key: 'modified-desc', label: translate('Date modified, newest first') },
  { key: 'modified-asc', label: translate('Date modified, oldest first') },
  { key: 'created-desc', label: translate('Date created, newest first') },
  { key: 'created-asc', label: translate('Date created, oldest first') },
  { key: 'name-asc', label: translate('Name, A to Z') },
  { key: 'name-desc', label: translate('Name, Z to A') },
];

const sections: readonly SortSection[] = ['video', 'audio', 'images', 'scripts', 'projects'];
const isKey = (v: unknown): v is SortKey => SORTS.some((s) => s.key === v);

export type SortSettings = Record<SortSection, SortKey>;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** Reads stored settings; anything invalid falls back, key by key, to "modified-desc". */
export function readSortSettings(text: string | null | undefined): SortSettings {
  const out = Object.fromEntries(sections.map((s) => [s, 'modified-desc'])) as SortSettings;
  try {
    const stored: unknown = JSON.parse(text ?? '{}');
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return out;
    const s = { ...(stored as Record<string, unknown>) };
    if (isKey(s.media)) for (const k of ['video', 'audio', 'images']) if (!(k in s)) s[k] = s.media;
    for (const k of sections) if (isKey(s[k])) out[k] = s[k];
  } catch {
    /* defaults */
  }
  return out;
}

function load(): SortSettings {
  try {
    return readSortSettings(storage()?.getItem(SORT_KEY));
  } catch {
    return readSortSettings(null);
  }
}

export const sortSettings: SortSettings = $state(load());

export function setSectionSort(section: SortSection, key: SortKey): void {
  sortSettings[section] = key;
  try {
    storage()?.setItem(SORT_KEY, JSON.stringify({ ...sortSettings }));
  } catch {
    /* storage failures are ignored */
  }
}

export type SortedEntry<T> = { kind: 'folder'; folder: LibraryGroup<T> } | { kind: 'item'; item: T };

interface Timed {
  modifiedMs?: number;
  createdMs?: number;
}

/** One level of a tree in the key's order: folders by name, then items. */
export function sortEntries<T extends Timed>(group: LibraryGroup<T>, key: SortKey, name: (item: T) => string): SortedEntry<T>[] {
  const [field, direction] = key.split('-');
  const factor = direction === 'asc' ? 1 : -1;
  const folders = [...group.folders].sort(byName);
  if (key === 'name-desc') folders.reverse();
  const named = group.items.map((item) => ({ item, name: name(item) }));
  const time = (i: T) => (field === 'created' ? (i.createdMs ?? i.modifiedMs ?? 0) : (i.modifiedMs ?? 0));
  named.sort((a, b) => {
    if (field === 'name') return factor * compareNames(a.name, b.name);
    return factor * (time(a.item) - time(b.item)) || compareNames(a.name, b.name);
  });
  return [
    ...folders.map((folder): SortedEntry<T> => ({ kind: 'folder', folder })),
    ...named.map(({ item }): SortedEntry<T> => ({ kind: 'item', item })),
  ];
}
