// The entry module of every page: sets the component library and the language up, then
// mounts the page that the address picks. It also exports the platform predicates.
import { setBasePath } from '@shoelace-style/shoelace/dist/utilities/base-path.js';
import { initTranslations } from './core/i18n';
import { onlineLibraryHost } from './shell/buildSettings';
import { inApp } from './shell/platform';
import { chooseRoute, type Route } from './shell/routes';

export * from './shell/platform';

/** The shared services, loaded on demand; also reachable as `window.quorvelServices()` for
 *  scripts that run beside the bundle (the host's end-to-end checks, page tests). */
export const services = () => import('./shell/services');
Object.defineProperty(window, 'quorvelServices', { value: services });

type Start = (element: HTMLElement, ...args: never[]) => void;

const pages: Record<Route['page'], () => Promise<{ start: Start }>> = {
  main: () => import('./shell/pages/main'),
  share: () => import('./shell/pages/share'),
  comment: () => import('./shell/pages/comment'),
  watch: () => import('./shell/pages/watch'),
  signIn: () => import('./shell/pages/signIn'),
  join: () => import('./shell/pages/join'),
  library: () => import('./shell/pages/library'),
};

function startArguments(route: Route): unknown[] {
  switch (route.page) {
    case 'share':
    case 'comment':
    case 'watch':
      return [route.token];
    case 'join':
      return [route.room, route.inApp];
    case 'library':
      return [route.base];
    default:
      return [];
  }
}

async function boot(): Promise<void> {
  setBasePath('/shoelace');
  // No dialog closes by a click beside it; Escape and its own buttons still close it.
  document.addEventListener(
    'sl-request-close',
    (e) => {
      const detail = (e as CustomEvent<{ source?: string }>).detail;
      if (detail?.source === 'overlay' && (e.target as Element | null)?.localName === 'sl-dialog') e.preventDefault();
    },
    true,
  );
  try {
    await initTranslations();
  } catch {
    // Start in English.
  }
  const element = document.getElementById('app');
  if (!element) return;
  const route = await chooseRoute(
    { path: location.pathname, search: location.search, host: location.host },
    inApp(),
    { libraryHost: onlineLibraryHost },
  );
  try {
    const page = await pages[route.page]();
    (page.start as (element: HTMLElement, ...args: unknown[]) => void)(element, ...startArguments(route));
  } catch (err) {
    // The page element stays empty; nothing retries.
    console.error(err);
  }
}

void boot();
