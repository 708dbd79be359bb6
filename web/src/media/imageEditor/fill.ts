// The fill tool's area: a scanline flood fill over RGBA pixels from a seed, taking 4-connected
// pixels whose premultiplied channels and alpha each lie within the tolerance of the seed's,
// then grown by one pixel in the four directions to cover soft edges.

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** A mask (1 = fill) of the area around (x, y); null when the point is outside the picture. */
export function fillArea(p: Pixels, x: number, y: number, tolerancePercent: number, allowed?: Uint8Array): Uint8Array | null {
  const { width: w, height: h, data } = p;
  if (!Number.isInteger(x) || !Number.isInteger(y) || x < 0 || y < 0 || x >= w || y >= h) return null;
  const limit = (Math.min(100, Math.max(0, tolerancePercent)) / 100) * 255;
  const pre = (i: number, c: number) => (c === 3 ? data[i + 3] : (data[i + c] * data[i + 3]) / 255);
  const seedAt = (y * w + x) * 4;
  const seed = [pre(seedAt, 0), pre(seedAt, 1), pre(seedAt, 2), pre(seedAt, 3)];
  const inside = new Uint8Array(w * h);
  const matches = (n: number) => {
    if (inside[n] || (allowed && !allowed[n])) return false;
    const i = n * 4;
    for (let c = 0; c < 4; c++) if (Math.abs(pre(i, c) - seed[c]) > limit) return false;
    return true;
  };
  if (!matches(y * w + x)) return inside;
  const stack: number[] = [x, y];
  while (stack.length > 0) {
    const sy = stack.pop()!;
    const sx = stack.pop()!;
    const row = sy * w;
    if (!matches(row + sx)) continue;
    let left = sx;
    while (left > 0 && matches(row + left - 1)) left--;
    let right = sx;
    while (right < w - 1 && matches(row + right + 1)) right++;
    for (let i = left; i <= right; i++) inside[row + i] = 1;
    for (const ny of [sy - 1, sy + 1]) {
      if (ny < 0 || ny >= h) continue;
      let open = false;
      for (let i = left; i <= right; i++) {
        const m = matches(ny * w + i);
        if (m && !open) stack.push(i, ny);
        open = m;
      }
    }
  }
  // One pixel more each way, never outside what may be filled.
  const grown = inside.slice();
  for (let yy = 0; yy < h; yy++) {
    for (let xx = 0; xx < w; xx++) {
      const n = yy * w + xx;
      if (inside[n] || (allowed && !allowed[n])) continue;
      if ((xx > 0 && inside[n - 1]) || (xx < w - 1 && inside[n + 1]) || (yy > 0 && inside[n - w]) || (yy < h - 1 && inside[n + w])) grown[n] = 1;
    }
  }
  return grown;
}
