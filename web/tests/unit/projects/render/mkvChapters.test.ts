import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { chaptersElement, RESERVED_TAG, titleTags, withMkvChapters } from '../../../../src/projects/render/mkvChapters';

const enc = new TextEncoder();
const ids = (id: number) => {
  const out: number[] = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v & 0xff);
  return out;
};
// Sizes here stay below 127, or use the 8-byte form as muxers do for large elements.
const el = (id: number, body: number[], wide = false): number[] =>
  wide ? [...ids(id), 0x01, 0, 0, 0, 0, 0, (body.length >> 8) & 0xff, body.length & 0xff, ...body] : [...ids(id), 0x80 | body.length, ...body];
const str = (id: number, s: string) => el(id, [...enc.encode(s)]);

/** Tags as the muxer writes them: the title and a binary tag of `reserve` bytes. */
function muxerTags(reserve: number, name = RESERVED_TAG): number[] {
  const simple = (k: string, v: number[]) => el(0x67c8, [...str(0x45a3, k), ...el(0x4485, v, true)], true);
  return el(0x1254c367, el(0x7373, [...el(0x63c0, el(0x68ca, [50])), ...el(0x67c8, [...str(0x45a3, 'TITLE'), ...str(0x4487, 'Talk')]), ...simple(name, new Array(reserve).fill(0))], true), true);
}

function file(tags: number[]): Uint8Array {
  const header = el(0x1a45dfa3, []);
  const info = el(0x1549a966, []);
  const cluster = el(0x1f43b675, [0xe7, 0x81, 0x00]);
  return new Uint8Array([...header, 0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, ...info, ...tags, ...cluster]);
}

/** The ids of the Segment's children, in order. */
function segmentChildren(b: Uint8Array): string[] {
  const out: string[] = [];
  let at = 5 + 12;
  while (at < b.length) {
    const idLen = Math.clz32(b[at]) - 23;
    const id = [...b.subarray(at, at + idLen)].map((x) => x.toString(16).padStart(2, '0')).join('');
    const s = at + idLen;
    const sizeLen = Math.clz32(b[s]) - 23;
    let size = b[s] & (0xff >> sizeLen);
    for (let i = 1; i < sizeLen; i++) size = size * 256 + b[s + i];
    out.push(id);
    at = s + sizeLen + size;
  }
  return out;
}

const marks = [
  { at: 0, title: 'Intro' },
  { at: 1_500_000, title: 'Middle =;#\\' },
];

describe('chapters inside a WebM', () => {
  it('writes the Chapters element with Matroska ids, ends at the next start, times in ns', () => {
    const b = chaptersElement([{ at: 1_500_000, title: 'Hi' }], 3_000_000);
    expect([...b]).toEqual([
      0x10, 0x43, 0xa7, 0x70, 0xa5, // Chapters
      0x45, 0xb9, 0xa2, 0x45, 0xbc, 0x81, 0x01, // EditionEntry, EditionUID 1
      0xb6, 0x9c, 0x73, 0xc4, 0x81, 0x01, // ChapterAtom, ChapterUID 1
      0x91, 0x84, 0x59, 0x68, 0x2f, 0x00, // ChapterTimeStart 1.5e9 ns
      0x92, 0x84, 0xb2, 0xd0, 0x5e, 0x00, // ChapterTimeEnd 3e9 ns
      0x80, 0x8a, 0x85, 0x82, 0x48, 0x69, 0x43, 0x7c, 0x83, 0x75, 0x6e, 0x64, // ChapterDisplay "Hi", "und"
    ]);
  });

  it.each([
    { case: 'a reserve of exactly the chapters’ size', reserve: chaptersElement(marks, 3_000_000).length, name: RESERVED_TAG, fits: true },
    { case: 'a larger reserve', reserve: 300, name: RESERVED_TAG, fits: true },
    { case: 'a reserve too small', reserve: 10, name: RESERVED_TAG, fits: false },
    { case: 'no reserve, only another binary tag', reserve: 200, name: 'OTHER', fits: false },
  ])('$case', ({ reserve, name, fits }) => {
    const before = file(muxerTags(reserve, name));
    const after = withMkvChapters(before, 'Talk', marks, 3_000_000);
    if (!fits) {
      expect(after).toBeNull();
      return;
    }
    expect(after!.length).toBe(before.length);
    expect(segmentChildren(after!)).toEqual(['1549a966', '1254c367', '1043a770', 'ec', '1f43b675']);
    const tagsAt = 5 + 12 + 5;
    const head = titleTags('Talk');
    expect([...after!.subarray(tagsAt, tagsAt + head.length)]).toEqual([...head]);
    const body = chaptersElement(marks, 3_000_000);
    expect([...after!.subarray(tagsAt + head.length, tagsAt + head.length + body.length)]).toEqual([...body]);
    // What follows the Tags is untouched.
    expect([...after!.subarray(after!.length - 6)]).toEqual([...before.subarray(before.length - 6)]);
  });

  it('without chapters answers the file unchanged', () => {
    const b = file(muxerTags(50));
    expect(withMkvChapters(b, 'Talk', [], 1)).toBe(b);
  });

  it('never throws on damaged files, and never changes their length', () => {
    const good = file(muxerTags(chaptersElement(marks, 3_000_000).length));
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 300 }), fc.nat(good.length - 1), fc.nat(255), (noise, at, byte) => {
        for (const b of [noise, Uint8Array.from(good, (x, i) => (i === at ? byte : x))]) {
          const out = withMkvChapters(b, 'Talk', marks, 3_000_000);
          if (out) expect(out.length).toBe(b.length);
        }
      }),
    );
  });
});
