// Where the online Library is: routes as paths below a base, a browser's history or the
// application's own stack of routes.

export type LibraryPage = 'home' | 'mine' | 'bookmarks' | 'following' | 'settings' | 'search' | 'category' | 'creator' | 'collection' | 'watch';

export type LibraryRoute =
  | { page: 'root' }
  | { page: 'home' | 'mine' | 'bookmarks' | 'following' | 'settings'; org: string }
  | { page: 'search'; org: string; q: string }
  | { page: 'category' | 'creator' | 'collection' | 'watch'; org: string; id: string };

const plainPages = new Set(['mine', 'bookmarks', 'following', 'settings']);
const idPages = new Set(['category', 'creator', 'collection', 'watch']);

const decode = (s: string): string | null => {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
};

/** The route of a path below the base (with its query); anything unknown under an organisation is its home. */
export function parseRoute(path: string, search: string): LibraryRoute {
  const parts = path.split('/').filter((p) => p !== '');
  if (parts.length === 0) return { page: 'root' };
  const org = decode(parts[0]);
  if (!org) return { page: 'root' };
  const page = parts[1];
  if (parts.length === 2 && page === 'search') return { page: 'search', org, q: new URLSearchParams(search).get('q') ?? '' };
  if (parts.length === 2 && plainPages.has(page)) return { page: page as 'mine', org };
  if (parts.length === 3 && idPages.has(page)) {
    const id = decode(parts[2]);
    if (id) return { page: page as 'watch', org, id };
  }
  return { page: 'home', org };
}

/** The path of a route below the base ("/" for the root). */
export function routePath(route: LibraryRoute): string {
  if (route.page === 'root') return '/';
  const org = `/${encodeURIComponent(route.org)}`;
  switch (route.page) {
    case 'home':
      return org;
    case 'search':
      return `${org}/search?q=${encodeURIComponent(route.q)}`;
    case 'category':
    case 'creator':
    case 'collection':
    case 'watch':
      return `${org}/${route.page}/${encodeURIComponent(route.id)}`;
    default:
      return `${org}/${route.page}`;
  }
}

export const sameRoute = (a: LibraryRoute, b: LibraryRoute): boolean => routePath(a) === routePath(b);

export interface RouterWindow {
  location: { pathname: string; search: string; origin: string };
  history: { pushState(data: unknown, unused: string, url: string): void; replaceState(data: unknown, unused: string, url: string): void };
  addEventListener(type: 'popstate', fn: () => void): void;
  removeEventListener(type: 'popstate', fn: () => void): void;
  scrollTo(x: number, y: number): void;
}

export class LibraryRouter {
  route = $state<LibraryRoute>({ page: 'root' });
  #stack = $state<LibraryRoute[]>([]);
  #base = '';
  #app = false;
  #win: RouterWindow | null = null;
  #stop: (() => void) | null = null;

  /** The Library's own address in the application (absolute addresses of pages). */
  readonly appHost: string;

  constructor(appHost = '') {
    this.appHost = appHost;
  }

  get inApp(): boolean {
    return this.#app;
  }

  get depth(): number {
    return this.#app ? this.#stack.length : 0;
  }

  /** In a browser: follows the address, back and forward. */
  start(base: string, win: RouterWindow = window as unknown as RouterWindow): () => void {
    this.#app = false;
    this.#base = base;
    this.#win = win;
    const read = () => {
      const path = win.location.pathname;
      const below = base !== '' && path.startsWith(base) ? path.slice(base.length) : path;
      this.route = parseRoute(below, win.location.search);
    };
    read();
    win.addEventListener('popstate', read);
    this.#stop = () => win.removeEventListener('popstate', read);
    return () => this.stop();
  }

  /** In the application: an in-memory stack; `reset` or an empty stack starts a new one. */
  startInApp(route: LibraryRoute, reset = false): void {
    this.#app = true;
    if (reset || this.#stack.length === 0) this.#stack = [route];
    else this.#stack = [...this.#stack, route];
    this.route = route;
  }

  stop(): void {
    this.#stop?.();
    this.#stop = null;
  }

  go(route: LibraryRoute, { replace = false } = {}): void {
    if (this.#app) {
      this.#stack = replace && this.#stack.length > 0 ? [...this.#stack.slice(0, -1), route] : [...this.#stack, route];
      this.route = route;
      return;
    }
    const win = this.#win;
    if (win) {
      const url = this.href(route);
      if (replace) win.history.replaceState(null, '', url);
      else {
        win.history.pushState(null, '', url);
        win.scrollTo(0, 0);
      }
    }
    this.route = route;
  }

  back(): void {
    if (!this.#app || this.#stack.length <= 1) return;
    this.#stack = this.#stack.slice(0, -1);
    this.route = this.#stack[this.#stack.length - 1];
  }

  href(route: LibraryRoute): string {
    if (this.#app) return this.absolute(route);
    const path = routePath(route);
    if (route.page === 'root') return this.#base || '/';
    return this.#base + path;
  }

  absolute(route: LibraryRoute): string {
    if (this.#app) return `${this.appHost}${routePath(route)}`;
    return `${this.#win?.location.origin ?? ''}${this.href(route)}`;
  }

  /** A click on a link to `route`: navigates here unless the browser should handle it. */
  follow(e: MouseEvent, route: LibraryRoute): void {
    if (!this.#app && (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey)) return;
    e.preventDefault();
    this.go(route);
  }
}
