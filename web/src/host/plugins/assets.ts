// The asset protocol: local media inside the asset scope, served by the host's loopback
// server at an address holding this page's own token, so media elements can play and seek them.
declare global {
  interface Window {
    __webhostAssets?: { base: string };
  }
}

/** This page's base address ("http://127.0.0.1:<port>/asset/<token>/"), or null outside the host. */
export function assetBase(): string | null {
  const base = typeof window !== 'undefined' ? window.__webhostAssets?.base : undefined;
  return typeof base === 'string' && base !== '' ? base : null;
}

/** The address of an absolute path for <video>, <audio>, <img> or fetch; `version` defeats caches. */
export function assetUrl(path: string, version?: number | string): string | null {
  const base = assetBase();
  if (!base) return null;
  return `${base}${encodeURIComponent(path)}${version === undefined ? '' : `?v=${encodeURIComponent(String(version))}`}`;
}
