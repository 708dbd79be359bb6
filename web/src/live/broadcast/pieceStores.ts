// Where a broadcast's pieces wait for their upload: the native pieces folder in the desktop
// app, memory in a browser.
import { invoke, invokeBytes } from '../../host';

/** Reading a piece that no longer exists: it can't come back, so it isn't retried. */
export class PieceGone extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'PieceGone';
  }
}

export interface PieceStore {
  read(seq: number): Promise<Uint8Array>;
  done(seq: number): Promise<void>;
  clear(): Promise<void>;
}

/** The host's answer for a piece file that can't be read. */
const MISSING_PIECE = "That piece isn't here: ";

/** The pieces folder of broadcast `name` in the application's cache. */
export function desktopPieceStore(name: string): PieceStore {
  return {
    async read(seq) {
      try {
        return await invokeBytes('live_piece_read', { name, seq });
      } catch (e) {
        if (e instanceof Error && e.message.startsWith(MISSING_PIECE)) throw new PieceGone(e.message);
        throw e;
      }
    },
    async done(seq) {
      await invoke('live_piece_done', { name, seq });
    },
    async clear() {
      await invoke('live_pieces_clear', { name });
    },
  };
}

/** Pieces kept in memory (a browser session makes its own). */
export class MemoryPieceStore implements PieceStore {
  readonly pieces = new Map<number, Uint8Array>();

  add(seq: number, bytes: Uint8Array): void {
    this.pieces.set(seq, bytes);
  }

  async read(seq: number): Promise<Uint8Array> {
    const bytes = this.pieces.get(seq);
    if (!bytes) throw new PieceGone(`Piece ${seq} is gone.`);
    return bytes;
  }

  async done(seq: number): Promise<void> {
    this.pieces.delete(seq);
  }

  async clear(): Promise<void> {
    this.pieces.clear();
  }
}
