// Join links of sessions with other devices: the ones the application was opened with or
// receives while it runs (through its URL scheme), and where each one goes.
import { invoke, listen } from '../host';
import { serviceBaseUrl } from './buildSettings';
import { openLink } from './links';
import { inApp } from './platform';

export interface JoinLink {
  room: string;
  /** Origin of the server the session lives on; null for this application's own server. */
  cloud: string | null;
}

const room = /^[A-Za-z0-9_-]{16,64}$/;
const takenKey = 'quorvel.joinLinkTaken';

function webOrigin(address: string): string | null {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
  } catch {
    return null;
  }
}

/** Reads "quorvel://j/<room>[?cloud=<address>]" and "http(s)://<server>/j/<room>". */
export function parseJoinLink(address: string): JoinLink | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol === 'quorvel:') {
    if (!address.toLowerCase().startsWith('quorvel://') || url.host.toLowerCase() !== 'j') return null;
    const id = url.pathname.replace(/^\//, '').replace(/\/$/, '');
    if (!room.test(id)) return null;
    const cloud = url.searchParams.get('cloud');
    return { room: id, cloud: cloud === null ? null : webOrigin(cloud) };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const m = /^\/j\/([^/]+)\/?$/.exec(url.pathname);
  if (!m || !room.test(m[1])) return null;
  return { room: m[1], cloud: url.origin };
}

export const joinPagePath = (id: string): string => `/?join=${encodeURIComponent(id)}`;

/** The link's page on its server: its cloud, else the origin of `base`, then "/j/" and the room. */
export function joinLinkPage(link: JoinLink, base: string): string {
  return `${link.cloud ?? webOrigin(base) ?? base}/j/${link.room}`;
}

export function sameServer(link: JoinLink, base: string): boolean {
  return link.cloud === null || link.cloud === webOrigin(base);
}

export const joinsHere = (link: JoinLink): boolean => sameServer(link, serviceBaseUrl());

export function firstJoinLink(addresses: unknown): { address: string; link: JoinLink } | null {
  if (!Array.isArray(addresses)) return null;
  for (const address of addresses) {
    if (typeof address !== 'string') continue;
    const link = parseJoinLink(address);
    if (link) return { address, link };
  }
  return null;
}

function taken(): string | null {
  try {
    return sessionStorage.getItem(takenKey);
  } catch {
    return null;
  }
}

function take(address: string): void {
  try {
    sessionStorage.setItem(takenKey, address);
  } catch {
    // Without session storage a reload may offer the same link again.
  }
}

/** The join link the application was opened with, unless this window already acted on it. */
export async function openedWith(): Promise<JoinLink | null> {
  try {
    if (!inApp()) return null;
    const found = firstJoinLink(await invoke<string[] | null>('plugin:deep-link|get_current'));
    if (!found || found.address === taken()) return null;
    take(found.address);
    return found.link;
  } catch {
    return null;
  }
}

/** Calls `handler` with the first join link of every batch of addresses handed over while the page runs. */
export function onJoinLink(handler: (link: JoinLink) => void): () => void {
  if (!inApp()) return () => {};
  try {
    return listen<unknown>('deep-link://new-url', (e) => {
      const found = firstJoinLink(e.payload);
      if (!found) return;
      take(found.address);
      handler(found.link);
    });
  } catch {
    return () => {};
  }
}

/** A link that joins here opens the join page; any other opens its own server's page outside. */
export async function follow(link: JoinLink): Promise<void> {
  if (joinsHere(link)) {
    location.replace(joinPagePath(link.room));
    return;
  }
  await openLink(joinLinkPage(link, serviceBaseUrl()));
}

let held: JoinLink | null = null;

export function holdForApp(link: JoinLink): void {
  held = link;
}

export function takeHeldLink(): JoinLink | null {
  const link = held;
  held = null;
  return link;
}

function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export const linkServerHost = (link: JoinLink): string => hostOf(joinLinkPage(link, serviceBaseUrl()));
export const appServerHost = (): string => hostOf(serviceBaseUrl());
