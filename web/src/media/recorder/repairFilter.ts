// The streaming repair of Linux WebKit's fragmented MP4 pieces before they are written.
import { Mp4Repair } from '../mp4Repair';
import type { PieceFilter } from './fileSink';

/** A fresh repair for one recording file (what the filter still holds at the end is dropped). */
export function repairFilter(): PieceFilter {
  const repair = new Mp4Repair();
  return {
    push: (piece) => repair.push(piece),
    end: () => {
      repair.end();
      return new Uint8Array(0);
    },
  };
}
