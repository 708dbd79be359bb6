// Chapters inside a finished MP4 written without fast start: a Nero "chpl" box added to the
// "udta" of the "moov" that closes the file (created when missing). Moving nothing before the
// media data keeps every chunk offset valid.
import type { Chapter } from '../../media/tools/chapters';

const text = new TextEncoder();

/** At most 255 bytes of UTF-8, cut where a character starts. */
export function titleBytes(title: string): Uint8Array {
  const all = text.encode(title);
  if (all.length <= 255) return all;
  let end = 255;
  while (end > 0 && (all[end] & 0xc0) === 0x80) end--;
  return all.slice(0, end);
}

/** The "chpl" box of up to 255 chapters (times in µs). */
export function chplBox(chapters: readonly Chapter[]): Uint8Array {
  const list = chapters.slice(0, 255).map((c) => ({ at: BigInt(Math.max(0, Math.round(c.at))) * 10n, title: titleBytes(c.title) }));
  const size = 8 + 1 + 3 + 4 + 1 + list.reduce((n, c) => n + 9 + c.title.length, 0);
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  v.setUint32(0, size);
  out.set(text.encode('chpl'), 4);
  out[8] = 1;
  out[16] = list.length;
  let at = 17;
  for (const c of list) {
    v.setBigUint64(at, c.at);
    out[at + 8] = c.title.length;
    out.set(c.title, at + 9);
    at += 9 + c.title.length;
  }
  return out;
}

interface Box {
  type: string;
  start: number;
  size: number;
  header: number;
}

function boxes(bytes: Uint8Array, from: number, to: number): Box[] | null {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = v.getUint32(at);
    let header = 8;
    if (size === 1) {
      if (at + 16 > to) return null;
      const big = v.getBigUint64(at + 8);
      if (big > BigInt(Number.MAX_SAFE_INTEGER)) return null;
      size = Number(big);
      header = 16;
    } else if (size === 0) size = to - at;
    if (size < header || at + size > to) return null;
    out.push({ type: String.fromCharCode(...bytes.subarray(at + 4, at + 8)), start: at, size, header });
    at += size;
  }
  return at === to ? out : null;
}

/** The file with the chapters added, or null when its boxes don't allow it (then nothing changes). */
export function withChapters(bytes: Uint8Array, chapters: readonly Chapter[]): Uint8Array | null {
  if (chapters.length === 0) return bytes;
  const top = boxes(bytes, 0, bytes.length);
  if (!top) return null;
  const moovAt = top.findIndex((b) => b.type === 'moov');
  if (moovAt < 0 || moovAt !== top.length - 1) return null;
  const moov = top[moovAt];
  if (moov.header !== 8) return null;
  const inner = boxes(bytes, moov.start + 8, moov.start + moov.size);
  if (!inner) return null;
  const chpl = chplBox(chapters);
  const udta = inner.find((b) => b.type === 'udta');
  const grow = udta ? chpl.length : chpl.length + 8;
  if (moov.size + grow > 0xffffffff || (udta && (udta.header !== 8 || udta.size + grow > 0xffffffff))) return null;
  const out = new Uint8Array(bytes.length + grow);
  const v = new DataView(out.buffer);
  if (udta) {
    const end = udta.start + udta.size;
    out.set(bytes.subarray(0, end), 0);
    out.set(chpl, end);
    out.set(bytes.subarray(end), end + chpl.length);
    v.setUint32(udta.start, udta.size + grow);
  } else {
    const end = moov.start + moov.size;
    out.set(bytes.subarray(0, end), 0);
    v.setUint32(end, 8 + chpl.length);
    out.set(text.encode('udta'), end + 4);
    out.set(chpl, end + 8);
    out.set(bytes.subarray(end), end + grow);
  }
  v.setUint32(moov.start, moov.size + grow);
  return out;
}
