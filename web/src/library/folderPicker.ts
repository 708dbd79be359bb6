// The model of the folder picker: one section's folder tree as a list of choices, the
// current folder marked, excluded folders (and what lies inside them) left out.
import { translate } from '../core/i18n';
import { folderTrail, isAtOrBelow } from './paths';
import { folderList, type LibraryGroup } from './tree';

export interface PickOptions {
  title: string;
  /** The section's tree node. */
  root: LibraryGroup<unknown>;
  /** The folder the thing is in now. */
  current?: string;
  /** The primary button's text; "Move" when not given. */
  action?: string;
  /** Added to the current folder's line; "current folder" when not given. */
  here?: string;
  /** Folders that can't be chosen, with everything inside them. */
  exclude?: readonly string[];
}

export interface PickerLine {
  path: string;
  label: string;
  depth: number;
  icon: 'folder2' | 'folder';
}

export interface PickerModel {
  title: string;
  action: string;
  lines: PickerLine[];
  current: string;
  selected: string;
}

export const INDENT_REM = 1.1;

export function pickerModel(options: PickOptions): PickerModel {
  const here = options.here ?? translate('current folder');
  const current = options.current ?? '';
  const exclude = options.exclude ?? [];
  const lines = folderList(options.root)
    .filter((f) => !exclude.some((x) => isAtOrBelow(f.path, x)))
    .map((f): PickerLine => {
      const name = f.depth === 0 ? folderTrail(f.path) : f.name;
      return {
        path: f.path,
        depth: f.depth,
        icon: f.depth === 0 ? 'folder2' : 'folder',
        label: f.path === current && options.current !== undefined ? `${name} (${here})` : name,
      };
    });
  return {
    title: options.title,
    action: options.action ?? translate('Move'),
    lines,
    current,
    selected: options.current ?? options.root.path,
  };
}

/** The action is open unless the choice is where the thing already is. */
export function canChoose(model: Pick<PickerModel, 'current' | 'selected'>): boolean {
  return model.selected !== model.current;
}
