// The bulk bar of selection mode: which section the ticked paths share, the texts of its
// status and delete question, and keeping the ticks in step with the trees shown.
import { translate } from '../../core/i18n';
import { parentPath } from '../paths';
import type { LibraryGroup } from '../tree';
import { sectionOfPath, type Section } from './browserModel';

/** The one section every ticked path lies in, or null when none or several. */
export function commonSection(paths: Iterable<string>): Section | null {
  let found: Section | null = null;
  for (const p of paths) {
    const s = sectionOfPath(p);
    if (found !== null && s !== found) return null;
    found = s;
  }
  return found;
}

/** The folder that holds every ticked path, when there is one. */
export function commonFolder(paths: Iterable<string>): string | null {
  let found: string | null = null;
  for (const p of paths) {
    const dir = parentPath(p);
    if (found !== null && dir !== found) return null;
    found = dir;
  }
  return found;
}

export function bulkStatus(count: number): string {
  return count === 0 ? translate('Select items or folders') : translate('{n} selected', [count]);
}

export function bulkDeleteText(what: string, count: number, days: number, media: boolean): string {
  const first =
    count === 1
      ? translate('Move {what} to the trash? You can restore it from there for {days} days.', [what, days])
      : translate('Move {what} to the trash? You can restore them from there for {days} days.', [what, days]);
  return media ? `${first} ${translate('Projects that use this media will show it as missing unless you restore it.')}` : first;
}

/** Every path of the trees shown, folders and items (the section roots themselves left out). */
export function shownPaths<T extends { path: string }>(trees: readonly LibraryGroup<T>[]): Set<string> {
  const paths = new Set<string>();
  const walk = (g: LibraryGroup<T>) => {
    for (const f of g.folders) {
      paths.add(f.path);
      walk(f);
    }
    for (const i of g.items) paths.add(i.path);
  };
  trees.forEach(walk);
  return paths;
}

/** Drops the ticks of paths that no longer show; answers the same set when nothing left. */
export function pruneTicked(ticked: ReadonlySet<string>, shown: ReadonlySet<string>): ReadonlySet<string> {
  const kept = [...ticked].filter((p) => shown.has(p));
  return kept.length === ticked.size ? ticked : new Set(kept);
}

/** Whether the path lies in one of the sections shown as media (its projects may miss it). */
export function anyMedia(paths: Iterable<string>): boolean {
  for (const p of paths) {
    const s = sectionOfPath(p);
    if (s === 'video' || s === 'audio' || s === 'images') return true;
  }
  return false;
}
