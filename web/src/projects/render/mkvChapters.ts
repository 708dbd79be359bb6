// Chapters inside a finished WebM. The muxer has no chapters, so a raw tag of exactly the size
// the Chapters element needs is reserved in the header's Tags; at the end that Tags element is
// replaced by the title's Tags, the Chapters and a Void filling the rest. Nothing moves, so every
// position the file holds stays valid.
import type { Chapter } from '../../media/tools/chapters';

export const RESERVED_TAG = 'QUORVEL_CHAPTERS';

const ID = {
  segment: 0x18538067,
  cluster: 0x1f43b675,
  tags: 0x1254c367,
  tag: 0x7373,
  targets: 0x63c0,
  targetTypeValue: 0x68ca,
  simpleTag: 0x67c8,
  tagName: 0x45a3,
  tagString: 0x4487,
  chapters: 0x1043a770,
  editionEntry: 0x45b9,
  editionUid: 0x45bc,
  chapterAtom: 0xb6,
  chapterUid: 0x73c4,
  chapterTimeStart: 0x91,
  chapterTimeEnd: 0x92,
  chapterDisplay: 0x80,
  chapString: 0x85,
  chapLanguage: 0x437c,
  void: 0xec,
} as const;

const utf8 = new TextEncoder();

function idBytes(id: number): number[] {
  const out: number[] = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v & 0xff);
  return out;
}

/** A size as the shortest EBML variable-length number (all-ones values are reserved). */
function sizeBytes(n: number, width = 0): number[] {
  let len = width || 1;
  while (!width && n >= 2 ** (7 * len) - 1) len++;
  const out = new Array<number>(len).fill(0);
  let v = BigInt(n);
  for (let i = len - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  out[0] |= 0x80 >> (len - 1);
  return out;
}

function uintBytes(n: bigint): number[] {
  const out: number[] = [];
  for (let v = n; v > 0n; v >>= 8n) out.unshift(Number(v & 0xffn));
  return out.length ? out : [0];
}

const element = (id: number, body: ArrayLike<number>): number[] => [...idBytes(id), ...sizeBytes(body.length), ...Array.from(body)];
const master = (id: number, ...children: number[][]): number[] => element(id, children.flat());
const uint = (id: number, n: bigint) => element(id, uintBytes(n));
const str = (id: number, s: string) => element(id, utf8.encode(s));

/** The Tags element naming the file's title (target 50, the whole movie). */
export function titleTags(title: string): Uint8Array {
  return new Uint8Array(master(ID.tags, master(ID.tag, master(ID.targets, uint(ID.targetTypeValue, 50n)), master(ID.simpleTag, str(ID.tagName, 'TITLE'), str(ID.tagString, title)))));
}

/** The Chapters element: one edition, each chapter ending where the next starts (times in µs). */
export function chaptersElement(chapters: readonly Chapter[], duration: number): Uint8Array {
  const ns = (us: number) => BigInt(Math.max(0, Math.round(us))) * 1000n;
  const atoms = chapters.map((c, i) =>
    master(
      ID.chapterAtom,
      uint(ID.chapterUid, BigInt(i + 1)),
      uint(ID.chapterTimeStart, ns(c.at)),
      uint(ID.chapterTimeEnd, ns(Math.max(c.at, chapters[i + 1]?.at ?? duration))),
      master(ID.chapterDisplay, str(ID.chapString, c.title), str(ID.chapLanguage, 'und')),
    ),
  );
  return new Uint8Array(master(ID.chapters, master(ID.editionEntry, uint(ID.editionUid, 1n), ...atoms)));
}

/** A Void element of exactly `total` bytes (at least 2). */
function voidElement(total: number): number[] {
  const width = total <= 128 ? 1 : 8;
  return [ID.void, ...sizeBytes(total - 1 - width, width), ...new Array<number>(total - 1 - width).fill(0)];
}

interface Element {
  id: number;
  start: number;
  data: number;
  end: number;
}

function readElement(b: Uint8Array, at: number, limit: number): Element | null {
  const first = b[at];
  if (at >= limit || first === undefined || first === 0) return null;
  const idLen = Math.clz32(first) - 23;
  if (idLen > 4 || at + idLen > limit) return null;
  let id = 0;
  for (let i = 0; i < idLen; i++) id = id * 256 + b[at + i];
  const s = at + idLen;
  const lead = b[s];
  if (lead === undefined || lead === 0 || s >= limit) return null;
  const sizeLen = Math.clz32(lead) - 23;
  if (s + sizeLen > limit) return null;
  let size = lead & (0xff >> sizeLen);
  let unknown = size === (0xff >> sizeLen);
  for (let i = 1; i < sizeLen; i++) {
    size = size * 256 + b[s + i];
    unknown &&= b[s + i] === 0xff;
  }
  const data = s + sizeLen;
  const end = unknown ? limit : data + size;
  if (end > limit || !Number.isSafeInteger(end)) return null;
  return { id, start: at, data, end };
}

function children(b: Uint8Array, from: number, to: number, stopAt?: number): Element[] | null {
  const out: Element[] = [];
  for (let at = from; at < to; ) {
    const e = readElement(b, at, to);
    if (!e) return null;
    if (e.id === stopAt) break;
    out.push(e);
    at = e.end;
  }
  return out;
}

/** True when a Tags element holds the reserved tag. */
function holdsReserve(b: Uint8Array, tags: Element): boolean {
  for (const tag of children(b, tags.data, tags.end) ?? [])
    for (const simple of tag.id === ID.tag ? (children(b, tag.data, tag.end) ?? []) : [])
      if (simple.id === ID.simpleTag)
        for (const name of children(b, simple.data, simple.end) ?? [])
          if (name.id === ID.tagName && new TextDecoder().decode(b.subarray(name.data, name.end)) === RESERVED_TAG) return true;
  return false;
}

/**
 * The file with its reserved Tags replaced by the title, the chapters and a Void of the same
 * total size; null when the file has no reserve or the replacement doesn't fit (then the file
 * is left as it is).
 */
export function withMkvChapters(bytes: Uint8Array, title: string, chapters: readonly Chapter[], duration: number): Uint8Array | null {
  if (chapters.length === 0) return bytes;
  const top = children(bytes, 0, bytes.length, ID.cluster);
  const segment = top?.find((e) => e.id === ID.segment);
  if (!segment) return null;
  const inside = children(bytes, segment.data, segment.end, ID.cluster);
  const tags = inside?.find((e) => e.id === ID.tags && holdsReserve(bytes, e));
  if (!tags) return null;
  const head = titleTags(title);
  const body = chaptersElement(chapters, duration);
  const rest = tags.end - tags.start - head.length - body.length;
  if (rest < 0 || rest === 1) return null;
  const out = bytes.slice();
  out.set(head, tags.start);
  out.set(body, tags.start + head.length);
  if (rest) out.set(voidElement(rest), tags.start + head.length + body.length);
  return out;
}
