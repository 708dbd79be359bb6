// The streaming repair of Linux WebKit's fragmented MP4 pieces before they are written.
import type { PieceFilter } from './fileSink';

/** A fresh repair for one recording file; null while no repair is available. */
export function repairFilter(): PieceFilter | null {
  return null;
}
