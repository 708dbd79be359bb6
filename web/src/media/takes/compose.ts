// The in-page combine's pictures, composed in YUV 4:2:0: decoded frames are copied out as
// planes, scaled into their boxes and handed to the encoder as they are. Drawing them on a
// canvas instead costs a conversion to RGB, the drawing and a conversion back for every frame,
// which without a GPU made the combine several times slower than the take itself.

/** One plane of a picture: `step` is 1 for planar bytes, 2 for one half of interleaved chroma. */
export interface Plane {
  data: Uint8Array;
  offset: number;
  stride: number;
  step: number;
  width: number;
  height: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A picture as three planes: luma, then the two chroma planes at half size. */
export type Planes = readonly [Plane, Plane, Plane];

export const BLACK = [16, 128, 128] as const;

const half = (n: number) => Math.ceil(n / 2);

/** The planes of a tightly packed I420 picture of even or odd size inside `data`. */
export function i420Planes(data: Uint8Array, width: number, height: number): Planes {
  const cw = half(width);
  const ch = half(height);
  return [
    { data, offset: 0, stride: width, step: 1, width, height },
    { data, offset: width * height, stride: cw, step: 1, width: cw, height: ch },
    { data, offset: width * height + cw * ch, stride: cw, step: 1, width: cw, height: ch },
  ];
}

export const i420Size = (width: number, height: number): number => width * height + 2 * half(width) * half(height);

export function fillPlanes(planes: Planes, values: readonly number[] = BLACK): void {
  planes.forEach((p, i) => {
    if (p.step === 1 && p.stride === p.width) p.data.fill(values[i], p.offset, p.offset + p.stride * p.height);
    else for (let y = 0; y < p.height; y++) for (let x = 0; x < p.width; x++) p.data[p.offset + y * p.stride + x * p.step] = values[i];
  });
}

/** Source positions of each destination sample, as whole index and a 0..256 weight of the next. */
function taps(from: number, length: number, to: number, limit: number): { at: Int32Array; next: Int32Array; weight: Int32Array } {
  const at = new Int32Array(to);
  const next = new Int32Array(to);
  const weight = new Int32Array(to);
  const scale = length / to;
  for (let i = 0; i < to; i++) {
    const pos = Math.min(Math.max(from + (i + 0.5) * scale - 0.5, from), from + length - 1);
    const whole = Math.floor(pos);
    at[i] = Math.min(Math.max(whole, 0), limit - 1);
    next[i] = Math.min(at[i] + 1, limit - 1);
    weight[i] = Math.round((pos - whole) * 256);
  }
  return { at, next, weight };
}

/** Scales box `from` of `src` into box `to` of `dst` (bilinear; a copy when the sizes match). */
export function scalePlane(src: Plane, from: Box, dst: Plane, to: Box): void {
  // Only the part of `to` inside the destination is written.
  const x0 = Math.max(0, to.x);
  const y0 = Math.max(0, to.y);
  const x1 = Math.min(dst.width, to.x + to.width);
  const y1 = Math.min(dst.height, to.y + to.height);
  if (x1 <= x0 || y1 <= y0 || from.width <= 0 || from.height <= 0) return;
  const s = src.data;
  const d = dst.data;
  const ss = src.step;
  const ds = dst.step;
  if (from.width === to.width && from.height === to.height) {
    for (let y = y0; y < y1; y++) {
      const sRow = src.offset + (from.y + y - to.y) * src.stride + (from.x + x0 - to.x) * ss;
      const dRow = dst.offset + y * dst.stride + x0 * ds;
      if (ss === 1 && ds === 1) d.set(s.subarray(sRow, sRow + (x1 - x0)), dRow);
      else for (let x = 0; x < x1 - x0; x++) d[dRow + x * ds] = s[sRow + x * ss];
    }
    return;
  }
  const cols = taps(from.x, from.width, to.width, src.width);
  const rows = taps(from.y, from.height, to.height, src.height);
  for (let y = y0; y < y1; y++) {
    const r = y - to.y;
    const top = src.offset + rows.at[r] * src.stride;
    const bottom = src.offset + rows.next[r] * src.stride;
    const fy = rows.weight[r];
    const gy = 256 - fy;
    let o = dst.offset + y * dst.stride + x0 * ds;
    for (let x = x0; x < x1; x++, o += ds) {
      const c = x - to.x;
      const a = cols.at[c] * ss;
      const b = cols.next[c] * ss;
      const fx = cols.weight[c];
      const gx = 256 - fx;
      const upper = s[top + a] * gx + s[top + b] * fx;
      const lower = s[bottom + a] * gx + s[bottom + b] * fx;
      d[o] = (upper * gy + lower * fy + 32768) >> 16;
    }
  }
}

/** Scales a luma-sized box of one picture into a luma-sized box of another, all three planes. */
export function drawPlanes(src: Planes, from: Box, dst: Planes, to: Box): void {
  const whole = (b: Box): Box => ({ x: Math.round(b.x), y: Math.round(b.y), width: Math.round(b.width), height: Math.round(b.height) });
  const f = whole(from);
  const t = whole(to);
  scalePlane(src[0], f, dst[0], t);
  // Chroma boxes cover every luma pixel of the box, at half the size.
  const chroma = (b: Box): Box => {
    const x = Math.floor(b.x / 2);
    const y = Math.floor(b.y / 2);
    return { x, y, width: half(b.x + b.width) - x, height: half(b.y + b.height) - y };
  };
  const fc = chroma(f);
  const tc = chroma(t);
  scalePlane(src[1], fc, dst[1], tc);
  scalePlane(src[2], fc, dst[2], tc);
}

/** Planes of a picture given as RGBA bytes (BT.601, studio range), for frames of other formats. */
export function rgbaToI420(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number): Uint8Array {
  const out = new Uint8Array(i420Size(width, height));
  const [, up, vp] = i420Planes(out, width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      out[y * width + x] = (66 * rgba[i] + 129 * rgba[i + 1] + 25 * rgba[i + 2] + 128 + 4096) >> 8;
    }
  }
  for (let y = 0; y < up.height; y++) {
    for (let x = 0; x < up.width; x++) {
      // The average of the (up to) four pixels the chroma sample covers.
      let r = 0;
      let g = 0;
      let b = 0;
      let n = 0;
      for (let dy = 0; dy < 2 && 2 * y + dy < height; dy++) {
        for (let dx = 0; dx < 2 && 2 * x + dx < width; dx++) {
          const i = ((2 * y + dy) * width + 2 * x + dx) * 4;
          r += rgba[i];
          g += rgba[i + 1];
          b += rgba[i + 2];
          n++;
        }
      }
      r /= n;
      g /= n;
      b /= n;
      out[up.offset + y * up.stride + x] = Math.round((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
      out[vp.offset + y * vp.stride + x] = Math.round((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
    }
  }
  return out;
}
