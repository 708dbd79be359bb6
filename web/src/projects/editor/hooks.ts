// What the editor asks of other parts of the app: each is a hook that the part fills in when it
// is there, so the editor works (with the action hidden or refused) without it.
import { translate } from '../../core/i18n';
import { libraryIndex } from '../../library/index.svelte';
import { libraryStore } from '../../library/store.svelte';
import { emptyGroup, type LibraryGroup, type LibraryItem } from '../../library/tree';
import type { PickerItem } from '../../library/ui/pickerSearch';
import { ItemPicker } from '../../library/ui/itemPicker';
import { RECORDINGS } from '../../library/paths';

export interface EditorHooks {
  /** Records a video or take and answers its path once the library lists it, or null when cancelled. */
  recordTake?: () => Promise<string | null>;
  /** A library item dropped at a window point; true when the editor took it. */
  drop?: (path: string, x: number, y: number) => Promise<boolean>;
  /** Opens a file in the cut view's clip editor. */
  editClip?: (path: string) => void;
}

export const editorHooks: EditorHooks = {};

const ICONS: Record<string, string> = { video: 'film', audio: 'file-earmark-music', image: 'image', take: 'collection-play' };

function pickerTree(group: LibraryGroup<LibraryItem>, kinds: ReadonlySet<string>): LibraryGroup<PickerItem> {
  const out = emptyGroup<PickerItem>(group.path);
  out.name = group.name;
  for (const i of group.items) if (kinds.has(i.kind)) out.items.push({ path: i.path, name: i.name, icon: ICONS[i.kind] ?? 'file-earmark', modifiedMs: i.modifiedMs });
  for (const f of group.folders) {
    const sub = pickerTree(f, kinds);
    if (sub.items.length > 0 || sub.folders.length > 0) out.folders.push(sub);
  }
  return out;
}

/** Whether the library lists this path as a take. */
export function isTake(path: string): boolean {
  return libraryIndex.allMedia.some((i) => i.path === path && i.kind === 'take');
}

/** Picks a clip, image, sound or take from the library. */
export async function pickMedia(kinds: readonly string[] = ['video', 'image', 'audio', 'take'], title = translate('Clip, image or take')): Promise<{ path: string; take: boolean } | null> {
  await libraryStore.ready().catch(() => {});
  if (!libraryIndex.loaded) await libraryIndex.refresh().catch(() => {});
  const root = libraryIndex.media.path ? libraryIndex.media : emptyGroup<LibraryItem>(RECORDINGS);
  const tree = pickerTree(root, new Set(kinds));
  const path = await ItemPicker.pick({ title, tree, sections: true, placeholder: translate('Search media by name or folder'), empty: translate('No media in your library yet.') });
  if (!path) return null;
  return { path, take: isTake(path) };
}
