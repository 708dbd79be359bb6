// Thumbnails of video items: each token's link and manifest are fetched once, for every card.
import { cloudRequest } from '../client';
import { checkLinkInfo, readManifest, withPass } from '../share/viewer';
import { linkPath, storedPass } from '../share/viewerIo';
import { thumbnailAddress } from './model';

const cache = new Map<string, Promise<string | null>>();

/** The address that plays a token's thumbnail, or null (projects, failures). */
export function thumbnailOf(token: string): Promise<string | null> {
  let p = cache.get(token);
  if (!p) {
    p = (async () => {
      try {
        const info = checkLinkInfo(await cloudRequest('GET', linkPath(token)));
        if (!info) return null;
        const pass = info.access === 'invited' ? storedPass(token) : null;
        const res = await fetch(withPass(info.manifestUrl, pass));
        if (!res.ok) return null;
        const manifest = readManifest(await res.json());
        return manifest ? thumbnailAddress(info, manifest, pass, token) : null;
      } catch {
        return null;
      }
    })();
    cache.set(token, p);
  }
  return p;
}
