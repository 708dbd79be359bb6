import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { chplBox, titleBytes, withChapters } from '../../../../src/projects/render/chpl';

const box = (type: string, body: Uint8Array) => {
  const out = new Uint8Array(8 + body.length);
  new DataView(out.buffer).setUint32(0, out.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(body, 8);
  return out;
};
const cat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.length) - p.length);
  return out;
};
const type = (b: Uint8Array, at: number) => String.fromCharCode(...b.subarray(at + 4, at + 8));
const size = (b: Uint8Array, at: number) => new DataView(b.buffer, b.byteOffset).getUint32(at);

describe('chapters in an MP4', () => {
  it('cuts a title over 255 bytes where a character starts', () => {
    expect(titleBytes('ab' + 'é'.repeat(200)).length).toBe(254);
    expect(new TextDecoder('utf-8', { fatal: true }).decode(titleBytes('é'.repeat(200)))).toBe('é'.repeat(127));
    expect(new TextDecoder('utf-8', { fatal: true }).decode(titleBytes('xé'.repeat(200)))).toHaveLength(170);
  });

  it('writes version 1, the count and each start in 100 ns units', () => {
    const b = chplBox([{ at: 1_500_000, title: 'Hi' }]);
    expect([...b]).toEqual([0, 0, 0, 28, 99, 104, 112, 108, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xe4, 0xe1, 0xc0, 2, 72, 105]);
  });

  it('adds udta with chpl to a closing moov, or grows the udta it has', () => {
    const mdat = box('mdat', new Uint8Array(16));
    const plain = cat(box('ftyp', new Uint8Array(8)), mdat, box('moov', box('mvhd', new Uint8Array(4))));
    const a = withChapters(plain, [{ at: 0, title: 'A' }])!;
    const moovAt = 16 + 24;
    expect([type(a, moovAt), size(a, moovAt)]).toEqual(['moov', 8 + 12 + 8 + 27]);
    expect([type(a, moovAt + 20), type(a, moovAt + 28)]).toEqual(['udta', 'chpl']);
    const withUdta = cat(box('ftyp', new Uint8Array(8)), mdat, box('moov', cat(box('udta', box('meta', new Uint8Array(2))), box('mvhd', new Uint8Array(4)))));
    const b = withChapters(withUdta, [{ at: 0, title: 'A' }])!;
    expect([size(b, moovAt), type(b, moovAt + 8), size(b, moovAt + 8)]).toEqual([8 + 18 + 27 + 12, 'udta', 18 + 27]);
    expect(type(b, moovAt + 8 + 18)).toBe('chpl');
  });

  it('leaves files it cannot read, or whose moov comes first, alone', () => {
    const first = cat(box('moov', new Uint8Array(4)), box('mdat', new Uint8Array(4)));
    expect(withChapters(first, [{ at: 0, title: 'A' }])).toBeNull();
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 200 }), (bytes) => {
        const out = withChapters(bytes, [{ at: 0, title: 'A' }]);
        if (out) expect([27, 35]).toContain(out.length - bytes.length);
      }),
    );
  });
});
