// What every Library page gets from the shell.
import { getContext, setContext } from 'svelte';
import type { LibraryApi } from './api';
import type { LibraryOrg, LibraryItem } from './model';
import type { LibraryRouter } from './router.svelte';

export type PublishRequest =
  | { kind: 'synced'; file: { fileId: string; name: string; contentType: string } }
  | { kind: 'link'; link: { token: string; title: string | null } }
  | { kind: 'edit'; item: LibraryItem; collectionIds: string[] };

export interface LibraryContext {
  api: LibraryApi;
  org: LibraryOrg;
  router: LibraryRouter;
  userId: string;
  admin: boolean;
  inApp: boolean;
  /** Opens the publish dialog; resolves with the published or saved item, or null. */
  publish(request: PublishRequest): Promise<LibraryItem | null>;
}

const KEY = Symbol('library');

export const setLibrary = (c: LibraryContext) => setContext(KEY, c);
export const library = (): LibraryContext => getContext(KEY);
