// Which page a load of "index.html" mounts, by its address. Moving between pages is a new
// page load, so the choice is made once.
import { holdForApp, joinsHere, openedWith, type JoinLink } from './openedLinks';

export type Route =
  | { page: 'library'; base: string }
  | { page: 'share'; token: string }
  | { page: 'comment'; token: string }
  | { page: 'watch'; token: string }
  | { page: 'signIn' }
  | { page: 'join'; room: string; inApp: boolean }
  | { page: 'main' };

export interface Address {
  path: string;
  search: string;
  host: string;
}

const id = (min: number) => `([A-Za-z0-9_-]{${min},64})\\/?$`;
const share = new RegExp(`^\\/[se]\\/${id(8)}`);
const comment = new RegExp(`^\\/r\\/${id(16)}`);
const watch = new RegExp(`^\\/w\\/${id(16)}`);
const joinPath = new RegExp(`^\\/j\\/${id(16)}`);
const joinQuery = /^\?join=([A-Za-z0-9_-]{16,64})$/;

/** The route decided by the address alone; `opened` means the app must ask for the link it was opened with. */
export function routeByAddress(at: Address, inApp: boolean, libraryHost = ''): Route | 'opened' {
  if (inApp) {
    const m = joinQuery.exec(at.search);
    return m ? { page: 'join', room: m[1], inApp: true } : 'opened';
  }
  if ((libraryHost !== '' && at.host === libraryHost) || at.path === '/library' || at.path.startsWith('/library/')) {
    return { page: 'library', base: libraryHost !== '' && at.host === libraryHost ? '' : '/library' };
  }
  let m = share.exec(at.path);
  if (m) return { page: 'share', token: m[1] };
  if ((m = comment.exec(at.path))) return { page: 'comment', token: m[1] };
  if ((m = watch.exec(at.path))) return { page: 'watch', token: m[1] };
  if (at.path === '/app-sign-in') return { page: 'signIn' };
  if ((m = joinPath.exec(at.path))) return { page: 'join', room: m[1], inApp: false };
  return { page: 'main' };
}

export interface RouteOptions {
  libraryHost?: string;
  opened?: () => Promise<JoinLink | null>;
  here?: (link: JoinLink) => boolean;
  hold?: (link: JoinLink) => void;
}

/** The page to start. Any failure while looking for an opened join link starts the main application. */
export async function chooseRoute(at: Address, inApp: boolean, options: RouteOptions = {}): Promise<Route> {
  const byAddress = routeByAddress(at, inApp, options.libraryHost);
  if (byAddress !== 'opened') return byAddress;
  try {
    const link = await (options.opened ?? openedWith)();
    if (link) {
      if ((options.here ?? joinsHere)(link)) return { page: 'join', room: link.room, inApp: true };
      (options.hold ?? holdForApp)(link);
    }
  } catch {
    // The main application starts.
  }
  return { page: 'main' };
}

/** Paths that do not run the main application, so they get none of its preloads. */
export const noPreloadPath = /^\/[sjrew]\//;
