import { describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { unzlibSync } from 'fflate';
import { cleanUpLinks, DAY, findLinks, anyLink, LinkStore, monthlyCounts } from '../../../../src/online/share/linkStore.svelte';
import { crc32, qrFileName, qrModules, qrPng, qrSvgImage, withPhys } from '../../../../src/online/share/qrImage';
import type { ShareLink } from '../../../../src/online/share/links';
import type { CloudRequest } from '../../../../src/online/client';

const now = Date.UTC(2026, 11, 14, 12);
const link = (token: string, o: Partial<ShareLink> = {}): ShareLink => ({ token, url: `https://q.example/s/${token}`, title: token, createdAt: now - DAY, ...o });

describe('clean-up rules', () => {
  const links = [
    link('recentlyWatched', { createdAt: now - 100 * DAY, lastViewedAt: now - 10 * DAY, views: 3 }),
    link('neverWatched', { createdAt: now - 100 * DAY }),
    link('young', { createdAt: now - 20 * DAY }),
    link('ancient', { createdAt: now - 400 * DAY, lastViewedAt: now - 5 * DAY }),
    link('down', { removedAt: now }),
    link('off', { createdAt: now - 500 * DAY, revokedAt: now }),
  ];
  it.each([
    ['unwatched', ['neverWatched', 'ancient'].slice(0, 1)],
    ['old', ['ancient']],
    ['removed', ['down']],
  ] as const)('%s offers %j', (rule, tokens) => expect(cleanUpLinks(links, rule, now).map((l) => l.token)).toEqual(tokens));

  it('filters and orders what Find links shows, leaving turned-off links out', () => {
    const f = (o: Partial<typeof anyLink>) => findLinks(links, { ...anyLink, ...o }, '', now).map((l) => l.token);
    expect(f({})).toEqual(['down', 'young', 'recentlyWatched', 'neverWatched', 'ancient']);
    expect(f({ order: 'oldest' })[0]).toBe('ancient');
    expect(f({ made: 'older' })).toEqual(['ancient']);
    expect(f({ watched: 'watched', order: 'views' })).toEqual(['recentlyWatched']);
    expect(f({ watched: 'not90' })).not.toContain('recentlyWatched');
  });

  it('ranks by fuzzy match, every word matching', () => {
    const list = [link('a1', { title: 'Budget meeting' }), link('b1', { title: 'Team offsite' }), link('c1', { title: 'Budget review', projectId: 'p' })];
    expect(findLinks(list, anyLink, 'budgt project', now).map((l) => l.token)).toEqual(['c1']);
    expect(findLinks(list, anyLink, 'offsite', now).map((l) => l.token)).toEqual(['b1']);
  });
});

describe('turning links off', () => {
  it('runs four at a time, keeps going after a failure and raises the first', async () => {
    let running = 0;
    let most = 0;
    const request: CloudRequest = async (_m, path) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      if (path.endsWith('/bad')) throw new Error('refused');
      return null;
    };
    const store = new LinkStore(request);
    store.all = ['a', 'b', 'bad', 'c', 'd', 'e'].map((t) => link(t));
    const seen: number[] = [];
    await expect(store.turnOff(store.all.map((l) => l.token), (n) => seen.push(n))).rejects.toThrow('refused');
    expect(most).toBe(4);
    expect(seen).toEqual([1, 2, 3, 4, 5]);
    expect(store.current.map((l) => l.token)).toEqual(['bad']);
  });
});

describe('monthly chart', () => {
  it('counts the last 12 months and ignores older times', () => {
    const at = new Date(2026, 11, 14);
    const counts = monthlyCounts([new Date(2026, 11, 1).getTime(), new Date(2026, 0, 31).getTime(), new Date(2025, 11, 31).getTime(), new Date(2025, 10, 5).getTime()], at);
    expect(counts).toHaveLength(12);
    expect(counts[11].count).toBe(1);
    expect(counts[0].month.getMonth()).toBe(0);
    expect(counts[0].count).toBe(1);
    expect(counts.reduce((n, c) => n + c.count, 0)).toBe(2);
  });
});

function pngChunks(png: Uint8Array) {
  const view = new DataView(png.buffer, png.byteOffset);
  const out: { type: string; data: Uint8Array; crc: number; crcOk: boolean }[] = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const crc = view.getUint32(at + 8 + length);
    out.push({ type, data: png.subarray(at + 8, at + 8 + length), crc, crcOk: crc === crc32(png.subarray(at + 4, at + 8 + length)) });
    at += 12 + length;
  }
  return out;
}

describe('QR images', () => {
  const url = `https://q.example/s/${'x'.repeat(80)}`;

  it('writes a 300 dpi PNG that decodes to the link', () => {
    const png = qrPng(url);
    const chunks = pngChunks(png);
    expect(chunks.map((c) => c.type)).toEqual(['IHDR', 'pHYs', 'IDAT', 'IEND']);
    expect(chunks.every((c) => c.crcOk)).toBe(true);
    const phys = new DataView(chunks[1].data.buffer, chunks[1].data.byteOffset);
    expect([phys.getUint32(0), phys.getUint32(4), chunks[1].data[8]]).toEqual([11_811, 11_811, 1]);
    const side = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset).getUint32(0);
    const modules = qrModules(url).length + 8;
    expect(side % modules).toBe(0);
    // Unpack the 1-bit rows and read the code back.
    const raw = unzlibSync(chunks[2].data);
    const stride = Math.ceil(side / 8) + 1;
    const rgba = new Uint8ClampedArray(side * side * 4);
    for (let y = 0; y < side; y++)
      for (let x = 0; x < side; x++) {
        const white = (raw[y * stride + 1 + (x >> 3)] >> (7 - (x & 7))) & 1;
        rgba.fill(white ? 255 : 0, (y * side + x) * 4, (y * side + x) * 4 + 3);
        rgba[(y * side + x) * 4 + 3] = 255;
      }
    expect(jsQR(rgba, side, side)?.data).toBe(url);
  });

  it('drops an old pHYs and refuses what is not a PNG', () => {
    const once = qrPng('x');
    const twice = withPhys(once);
    expect(pngChunks(twice).filter((c) => c.type === 'pHYs')).toHaveLength(1);
    expect(() => withPhys(new Uint8Array([1, 2, 3]))).toThrow();
  });

  it('draws an SVG that decodes to the link', () => {
    const svg = qrSvgImage(url, 4, 4);
    const side = Number(/width="(\d+)"/.exec(svg)![1]);
    const rgba = new Uint8ClampedArray(side * side * 4).fill(255);
    for (const m of svg.matchAll(/M(\d+) (\d+)h(\d+)v(\d+)/g)) {
      const [x, y, w, h] = m.slice(1).map(Number);
      for (let yy = y; yy < y + h; yy++) for (let xx = x; xx < x + w; xx++) rgba.fill(0, (yy * side + xx) * 4, (yy * side + xx) * 4 + 3);
    }
    expect(jsQR(rgba, side, side)?.data).toBe(url);
  });

  it.each([
    ['  a/b:c*?"<>|  ', 'a-b-c------ QR code'],
    ['..hidden', 'hidden QR code'],
    ['', 'Quorvel QR code'],
    ['...', 'Untitled QR code'],
  ])('names %j as %j', (name, file) => expect(qrFileName(name)).toBe(file));
});
