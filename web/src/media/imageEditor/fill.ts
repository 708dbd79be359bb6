// The fill tool's area: a scanline flood fill over RGBA pixels from a seed, taking 4-connected
// pixels whose premultiplied channels and alpha each lie within the tolerance of the seed's,
// then grown by one pixel in the four directions to cover soft edges.
//
// Speed matters on large pictures (a blank 4K layer is 8.3 million pixels): pixels are read as
// 32-bit words so that the common case, a pixel equal to the seed, is one comparison; the
// growth is marked span by span with typed-array fills instead of a pass over every pixel.

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** The pixels as one 32-bit word each (little-endian: red in the low byte). */
function words(data: Uint8ClampedArray, count: number): Uint32Array {
  if (littleEndian && data.byteOffset % 4 === 0) return new Uint32Array(data.buffer, data.byteOffset, count);
  const out = new Uint32Array(count);
  for (let n = 0, i = 0; n < count; n++, i += 4) out[n] = (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24)) >>> 0;
  return out;
}

/** A mask (1 = fill) of the area around (x, y); null when the point is outside the picture. */
export function fillArea(p: Pixels, x: number, y: number, tolerancePercent: number, allowed?: Uint8Array): Uint8Array | null {
  const { width: w, height: h, data } = p;
  if (!Number.isInteger(x) || !Number.isInteger(y) || x < 0 || y < 0 || x >= w || y >= h) return null;
  const limit = (Math.min(100, Math.max(0, tolerancePercent)) / 100) * 255;
  const px = words(data, w * h);
  const seed = px[y * w + x];
  const sa = seed >>> 24;
  const sr = ((seed & 255) * sa) / 255;
  const sg = (((seed >>> 8) & 255) * sa) / 255;
  const sb = (((seed >>> 16) & 255) * sa) / 255;
  const inside = new Uint8Array(w * h);
  const grown = new Uint8Array(w * h);

  // Whether pixel n is like the seed; `inside` and `allowed` are checked by the caller.
  const like = (n: number): boolean => {
    const v = px[n];
    if (v === seed) return true;
    const a = v >>> 24;
    if (Math.abs(a - sa) > limit) return false;
    return (
      Math.abs(((v & 255) * a) / 255 - sr) <= limit &&
      Math.abs((((v >>> 8) & 255) * a) / 255 - sg) <= limit &&
      Math.abs((((v >>> 16) & 255) * a) / 255 - sb) <= limit
    );
  };
  const open = allowed
    ? (n: number) => inside[n] === 0 && allowed[n] !== 0 && like(n)
    : (n: number) => inside[n] === 0 && like(n);

  if (!open(y * w + x)) return inside;
  let stack = new Int32Array(1024);
  let top = 0;
  const push = (n: number) => {
    if (top === stack.length) {
      const bigger = new Int32Array(stack.length * 2);
      bigger.set(stack);
      stack = bigger;
    }
    stack[top++] = n;
  };
  push(y * w + x);
  while (top > 0) {
    const n = stack[--top];
    if (!open(n)) continue;
    const sy = (n / w) | 0;
    const row = sy * w;
    let left = n - row;
    while (left > 0 && open(row + left - 1)) left--;
    let right = n - row;
    while (right < w - 1 && open(row + right + 1)) right++;
    inside.fill(1, row + left, row + right + 1);
    grown.fill(1, row + Math.max(0, left - 1), row + Math.min(w - 1, right + 1) + 1);
    if (sy > 0) grown.fill(1, row - w + left, row - w + right + 1);
    if (sy < h - 1) grown.fill(1, row + w + left, row + w + right + 1);
    for (const ny of [sy - 1, sy + 1]) {
      if (ny < 0 || ny >= h) continue;
      const base = ny * w;
      // One seed per run of open pixels: the run is taken whole when it is popped.
      for (let i = left; i <= right; i++) {
        if (!open(base + i)) continue;
        push(base + i);
        while (i < right && open(base + i + 1)) i++;
      }
    }
  }
  // Growth never reaches what may not be filled.
  if (allowed) for (let n = 0; n < grown.length; n++) grown[n] &= allowed[n] ? 1 : 0;
  return grown;
}
