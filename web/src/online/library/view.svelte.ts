// The application's "library" view: one router, which other views open at a route.
import { onlineLibraryHost } from '../../shell/buildSettings';
import type { LibraryRoute } from './router.svelte';
import { LibraryRouter } from './router.svelte';

export const appLibrary = new LibraryRouter(onlineLibraryHost ? `https://${onlineLibraryHost}` : '');
appLibrary.startInApp({ page: 'root' });

/** Starts the in-app Library at `route` (a new stack). */
export function openLibraryAt(route: LibraryRoute): void {
  appLibrary.startInApp(route, true);
}
