// What the open project lends the rest of the app while the main shell lives: relinking of
// media moves through its store, the library's moves and renames of project files, and the
// window close that waits for its save.
import { holdWindowClose } from '../shell/main/closing';
import { libraryStore, type LibraryStore } from '../library/store.svelte';
import { PROJECT_SUFFIX, parentPath } from '../library/paths';
import { tidyHooks, type OpenProject } from '../library/tidy';
import type { ProjectAsset } from './types';
import { projectStore, type ProjectStore } from './store.svelte';

export function linkProjects(store: ProjectStore = projectStore, library: Pick<LibraryStore, 'listen'> = libraryStore): () => void {
  const open: OpenProject = {
    path: () => store.path,
    assets: () => (store.project?.assets ?? []) as unknown as ProjectAsset[],
    apply: (edit) => void store.apply(edit as never),
    save: () => store.save(),
  };
  tidyHooks.openProject = open;
  const release = holdWindowClose(() => store.flush());
  const stopListening = library.listen((e) => {
    if (e.kind !== 'moved') return;
    const renamed = e.from.endsWith(PROJECT_SUFFIX) && e.to.endsWith(PROJECT_SUFFIX) && parentPath(e.from) === parentPath(e.to);
    if (renamed) void store.followRename(e.from, e.to);
    else store.moved(e.from, e.to);
  });
  return () => {
    stopListening();
    release();
    if (tidyHooks.openProject === open) tidyHooks.openProject = null;
  };
}
