// Cleans the fragmented MP4 that WebKitGTK's MediaRecorder writes, as its pieces arrive.
//
// That recorder repeats `ftyp`, sometimes writes a fragment's `moof` twice when it stops,
// and can end on a `moof` whose `mdat` never came. FFmpeg then loses fragments. The filter
// passes whole top-level boxes through and drops:
// - every `ftyp` after the first;
// - a `moof` directly followed by another `moof` (the dropped `ftyp`s don't count between);
// - a `moof` that ends the stream;
// - a box cut off by the end of the stream (so a crash mid-fragment leaves the fragments
//   before it, each whole), and everything after a header that can't be a box.
// Output is only ever whole input boxes, in order, so what reaches the file after every
// piece is a playable prefix of the recording. A box of size 0 (it runs to the end) passes
// as it comes; every other box is held until it is whole.
//
// Boxes are passed as views of the pieces, not copies: a box held across pieces is joined
// once, and the bytes of one push are joined once. A caller must not change a piece after
// pushing it.

const HEADER = 8;
const LARGE_HEADER = 16;

function concat(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function boxType(h: Uint8Array): string {
  return String.fromCharCode(h[4], h[5], h[6], h[7]);
}

export class Mp4Repair {
  private header = new Uint8Array(LARGE_HEADER);
  private headerLength = 0;
  private box: { type: string; size: number; parts: Uint8Array[]; have: number } | null = null;
  private pendingMoof: Uint8Array | null = null;
  private seenFtyp = false;
  // After a size-0 box starts, or after bytes that aren't a box: pass or drop to the end.
  private rest: 'pass' | 'drop' | null = null;
  private ended = false;

  /** Feeds the next piece of the stream; answers the bytes that may be written now. */
  push(piece: Uint8Array): Uint8Array {
    const out: Uint8Array[] = [];
    if (!this.ended) this.take(piece, out);
    return concat(out);
  }

  /** Ends the stream: what is still held (a cut-off box, a last `moof`) is dropped. */
  end(): void {
    this.ended = true;
    this.box = null;
    this.pendingMoof = null;
    this.headerLength = 0;
  }

  private take(piece: Uint8Array, out: Uint8Array[]): void {
    let at = 0;
    while (at < piece.length) {
      if (this.rest) {
        if (this.rest === 'pass') out.push(piece.subarray(at));
        return;
      }
      if (this.box) {
        const n = Math.min(this.box.size - this.box.have, piece.length - at);
        this.box.parts.push(piece.subarray(at, at + n));
        this.box.have += n;
        at += n;
        if (this.box.have === this.box.size) {
          const { type, parts } = this.box;
          this.box = null;
          this.whole(type, concat(parts), out);
        }
        continue;
      }
      // The common case, a whole box inside this piece, passes as a view without a copy.
      if (this.headerLength === 0 && piece.length - at >= HEADER) {
        const size = this.size32From(piece.subarray(at, at + 4));
        if (size >= HEADER && at + size <= piece.length) {
          this.whole(boxType(piece.subarray(at, at + HEADER)), piece.subarray(at, at + size), out);
          at += size;
          continue;
        }
      }
      at = this.readHeader(piece, at, out);
    }
  }

  // Collects a box header, which may itself be split across pieces.
  private readHeader(piece: Uint8Array, at: number, out: Uint8Array[]): number {
    const wanted = () => (this.headerLength >= HEADER && this.size32() === 1 ? LARGE_HEADER : HEADER);
    while (this.headerLength < wanted() && at < piece.length) this.header[this.headerLength++] = piece[at++];
    if (this.headerLength < wanted()) return at;
    const head = this.header.slice(0, this.headerLength);
    this.headerLength = 0;
    const type = boxType(head);
    const size32 = this.size32From(head);
    let size: number;
    if (size32 === 1) {
      const large = new DataView(head.buffer).getBigUint64(8);
      size = large > BigInt(Number.MAX_SAFE_INTEGER) ? Number.MAX_SAFE_INTEGER : Number(large);
      if (size < LARGE_HEADER) return this.giveUp(at);
    } else if (size32 === 0) {
      this.toEnd(type, head, out);
      return at;
    } else {
      size = size32;
      if (size < HEADER) return this.giveUp(at);
    }
    if (size === head.length) this.whole(type, head, out);
    else this.box = { type, size, parts: [head], have: head.length };
    return at;
  }

  private size32(): number {
    return this.size32From(this.header);
  }

  private size32From(h: Uint8Array): number {
    return ((h[0] << 24) >>> 0) + (h[1] << 16) + (h[2] << 8) + h[3];
  }

  // Bytes that can't be a box header: nothing after them can be trusted.
  private giveUp(at: number): number {
    this.rest = 'drop';
    this.pendingMoof = null;
    return at;
  }

  // A box that runs to the end of the stream: it is the last one.
  private toEnd(type: string, head: Uint8Array, out: Uint8Array[]): void {
    if (type === 'moof' || (type === 'ftyp' && this.seenFtyp)) {
      this.rest = 'drop';
      this.pendingMoof = null;
      return;
    }
    if (type === 'ftyp') this.seenFtyp = true;
    if (this.pendingMoof) out.push(this.pendingMoof);
    this.pendingMoof = null;
    out.push(head);
    this.rest = 'pass';
  }

  private whole(type: string, bytes: Uint8Array, out: Uint8Array[]): void {
    if (type === 'ftyp') {
      if (this.seenFtyp) return;
      this.seenFtyp = true;
    }
    if (type === 'moof') {
      this.pendingMoof = bytes;
      return;
    }
    if (this.pendingMoof) out.push(this.pendingMoof);
    this.pendingMoof = null;
    out.push(bytes);
  }
}

/** The whole-file form of the filter. */
export function repairMp4(bytes: Uint8Array): Uint8Array {
  const r = new Mp4Repair();
  const out = r.push(bytes);
  r.end();
  return out;
}
