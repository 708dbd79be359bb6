// The prompter's script picker: the scripts as the library item picker's folder tree, and
// the picker's options (title, current script, sort, search text, plain-text preview).
import { translate } from '../core/i18n';
import { formatItemDate } from '../library/index.svelte';
import { SCRIPTS } from '../library/paths';
import type { SortKey } from '../library/sort.svelte';
import { emptyGroup, type LibraryGroup } from '../library/tree';
import type { ItemPickerOptions } from '../library/ui/itemPicker';
import type { PickerItem } from '../library/ui/pickerSearch';
import { scriptTitle } from './screenLogic';
import { scriptPlainText } from './script';

export interface ScriptFile {
  path: string;
  modifiedMs?: number;
  createdMs?: number;
}

/** The files as a tree under "Scripts": a folder for each folder of their paths. */
export function scriptPickerTree(files: readonly ScriptFile[]): LibraryGroup<PickerItem> {
  const root = emptyGroup<PickerItem>(SCRIPTS);
  for (const f of files) {
    const inside = f.path.startsWith(`${SCRIPTS}/`) ? f.path.slice(SCRIPTS.length + 1) : f.path;
    const folders = inside.split('/').slice(0, -1);
    let group = root;
    for (const name of folders) {
      const path = `${group.path}/${name}`;
      let next = group.folders.find((g) => g.path === path);
      if (!next) group.folders.push((next = emptyGroup<PickerItem>(path)));
      group = next;
    }
    group.items.push({
      path: f.path,
      name: scriptTitle(f.path),
      icon: 'file-text',
      meta: formatItemDate(f.modifiedMs),
      modifiedMs: f.modifiedMs,
      createdMs: f.createdMs,
    });
  }
  return root;
}

export function scriptPickerOptions(
  files: readonly ScriptFile[],
  current: string | null,
  sort: SortKey,
  read: (path: string) => Promise<string>,
  /** The recorder's choice: "Record with a script", with a "No script" choice. */
  recording = false,
): ItemPickerOptions {
  const forRecording = recording
    ? { title: translate('Record with a script'), none: translate('No script'), empty: translate('No scripts yet. Make one with the + button in the library.') }
    : { title: translate('Choose a script') };
  return {
    ...forRecording,
    tree: scriptPickerTree(files),
    current: current ?? undefined,
    sort,
    placeholder: translate('Search scripts by name or folder'),
    preview: async (path) => scriptPlainText(await read(path), path),
  };
}

/** A script's folders below "Scripts" and its title, joined by " › ". */
export function scriptTrail(path: string): string {
  const inside = path.startsWith(`${SCRIPTS}/`) ? path.slice(SCRIPTS.length + 1) : path;
  return [...inside.split('/').slice(0, -1), scriptTitle(path)].join(' › ');
}
