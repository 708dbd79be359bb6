import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { Mp4Repair, repairMp4 } from '../../../src/media/mp4Repair';

// A box: a name, a tag byte filling its body (so boxes of one type tell apart), a header
// form and an optional cut.
type Spec = string | { type: string; tag?: number; body?: number; large?: boolean; toEnd?: boolean; cut?: number };

function box(spec: Spec, index: number): Uint8Array {
  const s = typeof spec === 'string' ? { type: spec } : spec;
  const bodyLength = s.body ?? 4;
  const header = s.large ? 16 : 8;
  const out = new Uint8Array(header + bodyLength);
  const view = new DataView(out.buffer);
  if (s.large) {
    view.setUint32(0, 1);
    view.setBigUint64(8, BigInt(out.length));
  } else {
    view.setUint32(0, s.toEnd ? 0 : out.length);
  }
  for (let i = 0; i < 4; i++) out[4 + i] = s.type.charCodeAt(i);
  out.fill(s.tag ?? index, header);
  return s.cut === undefined ? out : out.slice(0, s.cut);
}

function bytesOf(specs: Spec[]): { bytes: Uint8Array; boxes: Uint8Array[] } {
  const boxes = specs.map(box);
  const bytes = new Uint8Array(boxes.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of boxes) {
    bytes.set(b, at);
    at += b.length;
  }
  return { bytes, boxes };
}

function run(pieces: Uint8Array[]): Uint8Array {
  const r = new Mp4Repair();
  const out = pieces.map((p) => r.push(p));
  r.end();
  const total = new Uint8Array(out.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of out) {
    total.set(b, at);
    at += b.length;
  }
  return total;
}

function splitAt(bytes: Uint8Array, cuts: number[]): Uint8Array[] {
  const points = [...new Set(cuts.map((c) => Math.min(c, bytes.length)))].sort((a, b) => a - b);
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (const p of [...points, bytes.length]) {
    pieces.push(bytes.slice(from, p));
    from = p;
  }
  return pieces;
}

const cases: { name: string; input: Spec[]; kept: number[] }[] = [
  { name: 'a clean stream passes whole', input: ['ftyp', 'moov', 'moof', 'mdat', 'moof', 'mdat'], kept: [0, 1, 2, 3, 4, 5] },
  { name: 'a later ftyp goes', input: ['ftyp', 'moov', 'moof', 'mdat', 'ftyp', 'moof', 'mdat'], kept: [0, 1, 2, 3, 5, 6] },
  { name: 'a moof written twice keeps the second', input: ['ftyp', 'moov', 'moof', 'moof', 'mdat'], kept: [0, 1, 3, 4] },
  { name: 'three moofs in a row keep the last', input: ['moov', 'moof', 'moof', 'moof', 'mdat'], kept: [0, 3, 4] },
  { name: 'a dropped ftyp does not separate two moofs', input: ['ftyp', 'moof', 'ftyp', 'moof', 'mdat'], kept: [0, 3, 4] },
  { name: 'a trailing moof goes', input: ['ftyp', 'moov', 'moof', 'mdat', 'moof'], kept: [0, 1, 2, 3] },
  { name: 'a moof before another box stays', input: ['moof', 'free', 'mdat'], kept: [0, 1, 2] },
  {
    name: '64-bit sizes pass like 32-bit ones',
    input: ['ftyp', { type: 'moof', large: true }, { type: 'mdat', large: true, body: 300 }, { type: 'moof', large: true }],
    kept: [0, 1, 2],
  },
  { name: 'a size-0 box runs to the end', input: ['ftyp', 'moof', { type: 'mdat', toEnd: true, body: 40 }], kept: [0, 1, 2] },
  { name: 'a size-0 moof is a trailing moof', input: ['ftyp', 'moof', 'mdat', { type: 'moof', toEnd: true }], kept: [0, 1, 2] },
  { name: 'a size-0 later ftyp goes with the rest', input: ['ftyp', 'mdat', { type: 'ftyp', toEnd: true, body: 20 }], kept: [0, 1] },
  {
    name: 'an mdat cut by the end goes with its moof',
    input: ['ftyp', 'moov', 'moof', 'mdat', 'moof', { type: 'mdat', body: 100, cut: 50 }],
    kept: [0, 1, 2, 3],
  },
  { name: 'a header cut by the end goes', input: ['ftyp', 'moov', { type: 'moof', cut: 5 }], kept: [0, 1] },
  { name: 'a 64-bit header cut by the end goes', input: ['ftyp', { type: 'mdat', large: true, cut: 12 }], kept: [0] },
  { name: 'a size below the header ends the stream', input: ['ftyp', 'moof', { type: 'mdat', body: -4 }, 'moov'], kept: [0] },
  { name: 'nothing in, nothing out', input: [], kept: [] },
];

describe('Mp4Repair', () => {
  describe.each(cases)('$name', ({ input, kept }) => {
    const { bytes, boxes } = bytesOf(input);
    const want = (() => {
      const picked = kept.map((i) => boxes[i]);
      const out = new Uint8Array(picked.reduce((n, b) => n + b.length, 0));
      let at = 0;
      for (const b of picked) {
        out.set(b, at);
        at += b.length;
      }
      return out;
    })();

    it('in one piece', () => {
      expect(Array.from(repairMp4(bytes))).toEqual(Array.from(want));
    });

    it('split at every byte position, and byte by byte', () => {
      for (let cut = 0; cut <= bytes.length; cut++) expect(Array.from(run(splitAt(bytes, [cut])))).toEqual(Array.from(want));
      const oneByOne = Array.from(bytes, (_, i) => bytes.slice(i, i + 1));
      expect(Array.from(run(oneByOne))).toEqual(Array.from(want));
    });
  });

  it('writes each whole box as soon as its successor says it stays', () => {
    const { boxes } = bytesOf(['ftyp', 'moov', 'moof', 'mdat', 'moof']);
    const r = new Mp4Repair();
    expect(r.push(boxes[0]).length).toBe(boxes[0].length);
    expect(r.push(boxes[1]).length).toBe(boxes[1].length);
    expect(r.push(boxes[2]).length).toBe(0); // a moof waits for what follows
    expect(r.push(boxes[3]).length).toBe(boxes[2].length + boxes[3].length);
    expect(r.push(boxes[4]).length).toBe(0);
    r.end();
    expect(r.push(boxes[0]).length).toBe(0); // nothing after the end
  });
});

// Streams of mostly valid boxes with the faults above, plus arbitrary bytes.
const specArb: fc.Arbitrary<Spec> = fc.record({
  type: fc.constantFrom('ftyp', 'moov', 'moof', 'mdat', 'free'),
  body: fc.integer({ min: 0, max: 40 }),
  large: fc.boolean(),
});
const streamArb = fc.oneof(
  fc.array(specArb, { maxLength: 12 }).map((specs) => bytesOf(specs).bytes),
  fc
    .tuple(fc.array(specArb, { maxLength: 8 }), fc.uint8Array({ maxLength: 64 }))
    .map(([specs, tail]) => {
      const b = bytesOf(specs).bytes;
      const out = new Uint8Array(b.length + tail.length);
      out.set(b);
      out.set(tail, b.length);
      return out;
    }),
  fc.uint8Array({ maxLength: 200 }),
);

// The top-level boxes the input is made of, as far as they are whole.
function wholeBoxes(bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (at + 8 <= bytes.length) {
    let size = view.getUint32(at);
    if (size === 1) {
      if (at + 16 > bytes.length) break;
      size = Number(view.getBigUint64(at + 8));
      if (size < 16) break;
    } else if (size === 0) size = bytes.length - at;
    else if (size < 8) break;
    if (at + size > bytes.length) break;
    out.push(bytes.slice(at, at + size));
    at += size;
  }
  return out;
}

function isSubsequence(output: Uint8Array, boxes: Uint8Array[]): boolean {
  let at = 0;
  for (const b of boxes) {
    if (at + b.length <= output.length && b.every((v, i) => output[at + i] === v)) at += b.length;
  }
  return at === output.length;
}

describe('Mp4Repair properties', () => {
  it('never throws, keeps only whole input boxes in order, and ignores where pieces split', () => {
    fc.assert(
      fc.property(streamArb, fc.array(fc.nat(260), { maxLength: 6 }), fc.array(fc.nat(260), { maxLength: 6 }), (bytes, a, b) => {
        const first = run(splitAt(bytes, a));
        const second = run(splitAt(bytes, b));
        expect(Array.from(second)).toEqual(Array.from(first));
        expect(isSubsequence(first, wholeBoxes(bytes))).toBe(true);
        // What is written never ends on a moof and never holds one moof right after another.
        const kept = wholeBoxes(first).map((x) => String.fromCharCode(...x.slice(4, 8)));
        expect(kept.at(-1)).not.toBe('moof');
        expect(kept.some((t, i) => t === 'moof' && kept[i + 1] === 'moof')).toBe(false);
        expect(kept.filter((t) => t === 'ftyp').length).toBeLessThanOrEqual(1);
      }),
      { numRuns: 400 },
    );
  });
});
