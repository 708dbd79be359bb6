// The media item a library path stands for, with the size and time its folder listing gives.
import type { LibraryBackend } from '../../library/types';
import { baseName, mediaKindOf, parentPath } from '../../library/paths';
import type { MediaItem, PageKind } from './facts';

export async function loadMediaItem(path: string, lib: LibraryBackend): Promise<MediaItem> {
  const entry = (await lib.list(parentPath(path))).find((e) => e.path === path || e.name === baseName(path));
  const kind: PageKind = entry?.kind === 'dir' ? 'take' : (mediaKindOf(path) ?? 'video');
  return { path, name: baseName(path), kind, sizeBytes: entry?.sizeBytes, modifiedMs: entry?.modifiedMs };
}
