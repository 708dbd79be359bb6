// QR codes of links as images for print: an SVG that stays sharp and a PNG at 300 dpi.
import { encode } from 'uqr';
import { zlibSync } from 'fflate';

/** The code's modules (true = black), without any border. */
export function qrModules(text: string): boolean[][] {
  return encode(text, { ecc: 'L', boostEcc: true, border: 0 }).data;
}

/** An SVG of the code: white ground, black modules with horizontal runs merged, crisp edges. */
export function qrSvgImage(text: string, border = 4, pixel = 8): string {
  const data = qrModules(text);
  const side = (data.length + 2 * border) * pixel;
  let path = '';
  data.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      if (!row[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < row.length && row[x]) x++;
      path += `M${(start + border) * pixel} ${(y + border) * pixel}h${(x - start) * pixel}v${pixel}h${-(x - start) * pixel}z`;
    }
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" width="${side}" height="${side}" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#ffffff"/><path d="${path}" fill="#000000"/></svg>`
  );
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const PER_METRE_300_DPI = 11_811;

/** A PNG rewritten with a 300 dpi pHYs chunk right after IHDR; any pHYs it had is dropped. */
export function withPhys(png: Uint8Array): Uint8Array {
  if (png.length < 8 || SIGNATURE.some((b, i) => png[i] !== b)) throw new Error('Not a PNG image.');
  const chunks: Uint8Array[] = [png.subarray(0, 8)];
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  let at = 8;
  while (at + 12 <= png.length) {
    const length = view.getUint32(at);
    const end = at + 12 + length;
    if (end > png.length) throw new Error('The PNG image is cut short.');
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    if (type !== 'pHYs') chunks.push(png.subarray(at, end));
    if (type === 'IHDR') {
      const phys = new Uint8Array(9);
      const pv = new DataView(phys.buffer);
      pv.setUint32(0, PER_METRE_300_DPI);
      pv.setUint32(4, PER_METRE_300_DPI);
      phys[8] = 1;
      chunks.push(chunk('pHYs', phys));
    }
    at = end;
  }
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let o = 0;
  for (const c of chunks) {
    out.set(c, o);
    o += c.length;
  }
  return out;
}

/** A PNG of the code for print: 4-module border, modules of ceil(1200 / modules per side) pixels. */
export function qrPng(text: string): Uint8Array {
  const data = qrModules(text);
  const modules = data.length + 8;
  const px = Math.ceil(1200 / modules);
  const side = modules * px;
  // One bit per pixel, grey: 0 is black, 1 white; each row starts with filter byte 0.
  const stride = Math.ceil(side / 8);
  const raw = new Uint8Array((stride + 1) * side).fill(0xff);
  for (let y = 0; y < side; y++) {
    raw[y * (stride + 1)] = 0;
    const my = Math.floor(y / px) - 4;
    const row = data[my];
    if (!row) continue;
    for (let x = 0; x < side; x++) {
      const mx = Math.floor(x / px) - 4;
      if (row[mx]) raw[y * (stride + 1) + 1 + (x >> 3)] &= ~(0x80 >> (x & 7));
    }
  }
  const ihdr = new Uint8Array(13);
  const iv = new DataView(ihdr.buffer);
  iv.setUint32(0, side);
  iv.setUint32(4, side);
  ihdr[8] = 1; // bit depth
  ihdr[9] = 0; // greyscale
  const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', ihdr), chunk('IDAT', zlibSync(raw)), chunk('IEND', new Uint8Array(0))];
  const png = new Uint8Array(parts.reduce((n, c) => n + c.length, 0));
  let o = 0;
  for (const p of parts) {
    png.set(p, o);
    o += p.length;
  }
  return withPhys(png);
}

/** The file name of a saved code, without its extension. */
export function qrFileName(name: string): string {
  const clean = (name.trim() || 'Quorvel').replace(/[/\\:*?"<>|]/g, '-').replace(/^\.+/, '');
  return `${clean || 'Untitled'} QR code`;
}
