// Where in a recording's file a moment of the page's clock falls, read from the recording
// itself: when its first frame really began, and how fast its media came.
//
// A piece can't reach the page before the media in it was captured, so each fragment gives
// a point (arrival time, media written up to its end) on or below the engine's true
// progress. The points are joined into a rising line; before the first one it runs back at
// real time, the fastest any source can go, and past the last one forward at real time. A
// moment read off this line falls at or before where it truly is in the file, by the
// engine's delivery delay (a frame or two): a trim to the countdown's end made from it keeps
// a little before the end rather than losing footage after it. Since media can't come faster
// than real time, a later fragment also bounds an earlier moment from below, so the quickest
// delivered fragments place every moment. Where a loaded machine's devices deliver slower
// than real time, the line follows them.

const HEADER = 8;

interface Track {
  scale: number;
  defaultDuration: number;
}

export interface Fragment {
  arrivedAt: number;
  /** Media seconds of the fragment's first sample and last sample's end, on the file's timeline. */
  start: number;
  end: number;
}

const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
const u64 = (b: Uint8Array, at: number) => u32(b, at) * 2 ** 32 + u32(b, at + 4);
const typeOf = (b: Uint8Array, at: number) => String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);

/** The child boxes of a box body: [type, body start, body end]; stops at the first box that doesn't fit. */
function children(b: Uint8Array, from: number, to: number): [string, number, number][] {
  const out: [string, number, number][] = [];
  let at = from;
  while (at + HEADER <= to) {
    let size = u32(b, at);
    let head = HEADER;
    if (size === 1) {
      if (at + 16 > to) break;
      size = u64(b, at + 8);
      head = 16;
    } else if (size === 0) size = to - at;
    if (size < head || at + size > to) break;
    out.push([typeOf(b, at), at + head, at + size]);
    at += size;
  }
  return out;
}

const child = (b: Uint8Array, from: number, to: number, type: string) => children(b, from, to).find((c) => c[0] === type);

/** Track ids with their timescales and default sample durations, from `moov`. */
export function readTracks(b: Uint8Array, from = 0, to = b.length): Map<number, Track> {
  const tracks = new Map<number, Track>();
  const defaults = new Map<number, number>();
  for (const [type, s, e] of children(b, from, to)) {
    if (type === 'trak') {
      const tkhd = child(b, s, e, 'tkhd');
      const mdia = child(b, s, e, 'mdia');
      const mdhd = mdia && child(b, mdia[1], mdia[2], 'mdhd');
      if (!tkhd || !mdhd) continue;
      const idAt = tkhd[1] + (b[tkhd[1]] === 1 ? 20 : 12);
      const scaleAt = mdhd[1] + (b[mdhd[1]] === 1 ? 20 : 12);
      if (idAt + 4 > tkhd[2] || scaleAt + 4 > mdhd[2]) continue;
      const scale = u32(b, scaleAt);
      if (scale > 0) tracks.set(u32(b, idAt), { scale, defaultDuration: 0 });
    } else if (type === 'mvex') {
      for (const [t, ts, te] of children(b, s, e)) if (t === 'trex' && ts + 16 <= te) defaults.set(u32(b, ts + 4), u32(b, ts + 12));
    }
  }
  for (const [id, d] of defaults) {
    const track = tracks.get(id);
    if (track) track.defaultDuration = d;
  }
  return tracks;
}

/** The media span of a `moof` in seconds: the earliest start and latest end over its tracks. */
export function fragmentSpan(
  b: Uint8Array,
  tracks: ReadonlyMap<number, Track>,
  from = 0,
  to = b.length,
): { start: number; end: number; ends: [number, number][] } | null {
  let start = Infinity;
  let end = -Infinity;
  const ends: [number, number][] = [];
  for (const [type, s, e] of children(b, from, to)) {
    if (type !== 'traf') continue;
    const tfhd = child(b, s, e, 'tfhd');
    const tfdt = child(b, s, e, 'tfdt');
    if (!tfhd || !tfdt || tfhd[1] + 8 > tfhd[2]) continue;
    const id = u32(b, tfhd[1] + 4);
    const track = tracks.get(id);
    if (!track) continue;
    const flags = u32(b, tfhd[1]) & 0xffffff;
    let at = tfhd[1] + 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0);
    const fallback = flags & 0x8 && at + 4 <= tfhd[2] ? u32(b, at) : track.defaultDuration;
    const v1 = b[tfdt[1]] === 1;
    if (tfdt[1] + (v1 ? 12 : 8) > tfdt[2]) continue;
    const base = v1 ? u64(b, tfdt[1] + 4) : u32(b, tfdt[1] + 4);
    let ticks = 0;
    for (const [t, rs, re] of children(b, s, e)) {
      if (t !== 'trun' || rs + 8 > re) continue;
      const rflags = u32(b, rs) & 0xffffff;
      const count = u32(b, rs + 4);
      at = rs + 8 + (rflags & 0x1 ? 4 : 0) + (rflags & 0x4 ? 4 : 0);
      if (!(rflags & 0x100)) {
        ticks += count * fallback;
        continue;
      }
      const stride = 4 * [0x100, 0x200, 0x400, 0x800].filter((f) => rflags & f).length;
      for (let i = 0; i < count && at + 4 <= re; i++, at += stride) ticks += u32(b, at);
    }
    start = Math.min(start, base / track.scale);
    end = Math.max(end, (base + ticks) / track.scale);
    ends.push([id, (base + ticks) / track.scale]);
  }
  return start <= end ? { start, end, ends } : null;
}

export class FragmentClock {
  private tracks = new Map<number, Track>();
  private readonly line = new MediaLine();
  private readonly trackEnds = new Map<number, number>();
  // The top-level box being read: its header, then (for `moov` and `moof`) its bytes.
  private head = new Uint8Array(16);
  private headLength = 0;
  private box: { type: string; bytes: Uint8Array; have: number } | null = null;
  private skip = 0;
  private broken = false;

  /** Feeds the recording's next piece with the time it reached the page. */
  push(piece: Uint8Array, arrivedAt: number): void {
    let at = 0;
    while (at < piece.length && !this.broken) {
      if (this.skip > 0) {
        const n = Math.min(this.skip, piece.length - at);
        this.skip -= n;
        at += n;
      } else if (this.box) {
        const n = Math.min(this.box.bytes.length - this.box.have, piece.length - at);
        this.box.bytes.set(piece.subarray(at, at + n), this.box.have);
        this.box.have += n;
        at += n;
        if (this.box.have === this.box.bytes.length) this.whole(this.box.type, this.box.bytes, arrivedAt);
      } else {
        at = this.readHeader(piece, at);
      }
    }
  }

  private readHeader(piece: Uint8Array, at: number): number {
    const wanted = () => (this.headLength >= HEADER && u32(this.head, 0) === 1 ? 16 : HEADER);
    while (this.headLength < wanted() && at < piece.length) this.head[this.headLength++] = piece[at++];
    if (this.headLength < wanted()) return at;
    const length = this.headLength;
    this.headLength = 0;
    const size32 = u32(this.head, 0);
    const size = size32 === 1 ? u64(this.head, 8) : size32;
    // A box running to the end (size 0) or one that can't be a box ends the reading.
    if (size32 === 0 || size < length) {
      this.broken = true;
      return at;
    }
    const type = typeOf(this.head, 0);
    // Only the boxes that carry timing are kept; a kept box is small (headers and tables).
    if ((type === 'moov' || type === 'moof') && size <= 64 * 1024 * 1024) {
      const bytes = new Uint8Array(size);
      bytes.set(this.head.subarray(0, length));
      this.box = { type, bytes, have: length };
      if (size === length) this.box = null;
    } else {
      this.skip = size - length;
    }
    return at;
  }

  private whole(type: string, bytes: Uint8Array, arrivedAt: number): void {
    this.box = null;
    const body = u32(bytes, 0) === 1 ? 16 : HEADER;
    if (type === 'moov') this.tracks = readTracks(bytes, body);
    else {
      const span = fragmentSpan(bytes, this.tracks, body);
      if (!span) return;
      this.line.add({ arrivedAt, start: span.start, end: span.end });
      for (const [id, end] of span.ends) this.trackEnds.set(id, Math.max(end, this.trackEnds.get(id) ?? 0));
    }
  }

  /** The file's media time (seconds) at a moment of the arrival clock, or null when no fragment was read. */
  mediaAt(t: number): number | null {
    return this.line.at(t);
  }

  /**
   * Whether every track has delivered its media up to this moment: a fragment arrived after
   * it, and no track's fragments end before where it falls in the file. (An engine's tracks
   * arrive unevenly; stopping before the slowest catches up loses its end.)
   */
  /** Whether any fragment was read, so that moments can be placed. */
  get timed(): boolean {
    return this.line.known;
  }

  caughtUp(t: number): boolean {
    const media = this.line.at(t);
    if (media === null || !this.line.reaches(t) || this.tracks.size === 0) return false;
    for (const id of this.tracks.keys()) {
      const end = this.trackEnds.get(id);
      if (end === undefined || end - this.line.zero < media) return false;
    }
    return true;
  }
}

/** The rising line through the fragments' points (arrival in ms, media in seconds). */
export class MediaLine {
  /** The file's first media time (seconds). */
  zero = Infinity;
  private points: { at: number; media: number }[] = [];
  private lastArrival = -Infinity;

  add(f: Fragment): void {
    this.zero = Math.min(this.zero, f.start);
    this.lastArrival = Math.max(this.lastArrival, f.arrivedAt);
    const last = this.points.at(-1);
    // A fragment arriving with no more media than one before it says nothing new.
    if (last && f.end <= last.media) return;
    if (last && f.arrivedAt <= last.at) last.media = f.end;
    else this.points.push({ at: f.arrivedAt, media: f.end });
  }

  /** Whether a fragment arrived at or after this moment. */
  reaches(t: number): boolean {
    return this.lastArrival >= t;
  }

  /** Whether any fragment was read. */
  get known(): boolean {
    return this.points.length > 0;
  }

  at(t: number): number | null {
    const p = this.points;
    if (p.length === 0) return null;
    const media = (v: number) => Math.max(0, v - this.zero);
    const last = p[p.length - 1];
    if (t >= last.at) return media(last.media + (t - last.at) / 1000);
    // Media can't be captured faster than real time, so every later fragment bounds where the
    // file was at t from below; the quickest-delivered one bounds it closest. Without this a
    // piece that came late (an engine still warming up) would place t too early, and a trim
    // from it would keep more than was asked for.
    let bound = -Infinity;
    for (const q of p) if (q.at > t) bound = Math.max(bound, q.media - (q.at - t) / 1000);
    if (t <= p[0].at) return media(bound);
    let i = 1;
    while (p[i].at < t) i++;
    const a = p[i - 1];
    const b = p[i];
    return media(Math.max(bound, a.media + ((b.media - a.media) * (t - a.at)) / (b.at - a.at)));
  }
}
