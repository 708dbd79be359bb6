// Ticking items and folders of the library tree: a path counts as ticked when it or a folder
// above it is in the set.
import { formatList, translate } from '../../core/i18n';
import { isAtOrBelow } from '../paths';
import { countItems, type LibraryGroup } from '../tree';

export type TickState = 'all' | 'some' | 'none';

/** Looks up the path and each folder above it, so a redraw costs the depth, not the ticks. */
export function countsTicked(ticked: ReadonlySet<string>, path: string): boolean {
  if (ticked.size === 0) return false;
  for (let p = path; p !== ''; p = p.slice(0, Math.max(0, p.lastIndexOf('/')))) {
    if (ticked.has(p)) return true;
  }
  return false;
}

export function folderState(ticked: ReadonlySet<string>, path: string): TickState {
  if (countsTicked(ticked, path)) return 'all';
  const below = `${path}/`;
  for (const t of ticked) if (t.startsWith(below)) return 'some';
  return 'none';
}

export function groupState<T extends { path: string }>(ticked: ReadonlySet<string>, group: LibraryGroup<T>): TickState {
  const children = [...group.folders.map((f) => f.path), ...group.items.map((i) => i.path)];
  if (children.length > 0 && children.every((p) => ticked.has(p))) return 'all';
  return folderState(ticked, group.path);
}

function findNode<T>(tree: LibraryGroup<T>, path: string): LibraryGroup<T> | null {
  if (tree.path === path) return tree;
  for (const f of tree.folders) if (isAtOrBelow(path, f.path)) return findNode(f, path);
  return null;
}

/** Flips one path; unticking inside a ticked folder keeps everything else of it ticked. */
export function togglePath<T extends { path: string }>(ticked: ReadonlySet<string>, path: string, tree: LibraryGroup<T>): Set<string> {
  const next = new Set(ticked);
  if (!countsTicked(ticked, path)) {
    for (const t of ticked) if (t !== path && isAtOrBelow(t, path)) next.delete(t);
    next.add(path);
    return next;
  }
  if (ticked.has(path)) {
    next.delete(path);
    return next;
  }
  const above = [...ticked].find((t) => t !== path && isAtOrBelow(path, t))!;
  next.delete(above);
  let node = findNode(tree, above);
  while (node) {
    const down = node.folders.find((f) => isAtOrBelow(path, f.path));
    for (const f of node.folders) if (f !== down) next.add(f.path);
    for (const i of node.items) if (i.path !== path) next.add(i.path);
    if (!down || down.path === path) break;
    node = down;
  }
  return next;
}

/** "All {title}": unticks the whole group when it is all ticked, else ticks its direct children. */
export function toggleGroup<T extends { path: string }>(ticked: ReadonlySet<string>, group: LibraryGroup<T>): Set<string> {
  const state = groupState(ticked, group);
  const next = new Set([...ticked].filter((t) => !isAtOrBelow(t, group.path)));
  if (state !== 'all') {
    for (const f of group.folders) next.add(f.path);
    for (const i of group.items) next.add(i.path);
  }
  return next;
}

export function describeTicked<T>(paths: Iterable<string>, trees: readonly LibraryGroup<T>[], withCounts: boolean): string {
  let folders = 0;
  let items = 0;
  let inside = 0;
  for (const p of paths) {
    const node = trees.map((t) => (t.path === p ? null : findNode(t, p))).find((n) => n) ?? null;
    if (node) {
      folders++;
      if (withCounts) inside += countItems(node);
    } else items++;
  }
  const parts: string[] = [];
  if (folders) {
    const base = folders === 1 ? translate('{nf} folder', [folders]) : translate('{nf} folders', [folders]);
    if (inside === 0) parts.push(base);
    else if (folders === 1)
      parts.push(inside === 1 ? translate('{nf} folder (with the {inside} item in it)', [folders, inside]) : translate('{nf} folder (with the {inside} items in it)', [folders, inside]));
    else
      parts.push(inside === 1 ? translate('{nf} folders (with the {inside} item in them)', [folders, inside]) : translate('{nf} folders (with the {inside} items in them)', [folders, inside]));
  }
  if (items) parts.push(items === 1 ? translate('1 item') : translate('{items} items', [items]));
  return formatList(parts);
}

