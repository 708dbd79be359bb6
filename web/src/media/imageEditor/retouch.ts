// The retouch tools on plain RGBA pixels: smudge carries a premultiplied colour along the
// stroke, blur mixes towards a two-pass box blur, dodge and burn bend the luminance. Each dab
// is weighted by the tip and, when there is one, by the selection mask.
import { tipAlpha } from './pictureMath';

export type RetouchKind = 'smudge' | 'blur' | 'dodge' | 'burn';

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** A round tip's weights, `side` × `side`, centred. */
export interface TipWeights {
  side: number;
  weights: Float32Array;
}

export function tipWeights(size: number, hardness: number): TipWeights {
  const side = Math.max(1, Math.ceil(size) + 2);
  const weights = new Float32Array(side * side);
  const c = side / 2;
  const tip = { size, hardness, angle: 0, roundness: 1 };
  for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) weights[y * side + x] = tipAlpha(tip, x + 0.5 - c, y + 0.5 - c);
  return { side, weights };
}

/** Distance between dabs: closer for smudge, which carries colour from one to the next. */
export const retouchSpacing = (kind: RetouchKind, size: number): number => Math.max(1, size * (kind === 'smudge' ? 0.05 : 0.12));

/** A stroke's running state: the colour smudge carries (premultiplied, per tip pixel). */
export interface RetouchStroke {
  kind: RetouchKind;
  tip: TipWeights;
  carried: Float32Array | null;
  /** Selection mask over the pixels (0..255), or null for everywhere. */
  mask: Uint8Array | null;
}

export const startRetouch = (kind: RetouchKind, size: number, hardness: number, mask: Uint8Array | null = null): RetouchStroke => ({
  kind,
  tip: tipWeights(size, hardness),
  carried: null,
  mask,
});

/** Visits the tip's pixels that fall on the picture with their weight. */
function eachTipPixel(px: Pixels, s: RetouchStroke, cx: number, cy: number, visit: (i: number, t: number, w: number) => void): void {
  const { side, weights } = s.tip;
  const left = Math.round(cx - side / 2);
  const top = Math.round(cy - side / 2);
  for (let ty = 0; ty < side; ty++) {
    const y = top + ty;
    if (y < 0 || y >= px.height) continue;
    for (let tx = 0; tx < side; tx++) {
      const x = left + tx;
      if (x < 0 || x >= px.width) continue;
      let w = weights[ty * side + tx];
      if (s.mask) w *= s.mask[y * px.width + x] / 255;
      if (w > 0) visit((y * px.width + x) * 4, ty * side + tx, w);
    }
  }
}

function smudge(px: Pixels, s: RetouchStroke, cx: number, cy: number, p: number): void {
  const d = px.data;
  const first = !s.carried;
  if (!s.carried) s.carried = new Float32Array(s.tip.side * s.tip.side * 4);
  const carried = s.carried;
  if (first) {
    // The first dab picks the tip area up and paints nothing.
    eachTipPixel(px, s, cx, cy, (i, t) => {
      const a = d[i + 3] / 255;
      carried.set([d[i] * a, d[i + 1] * a, d[i + 2] * a, d[i + 3]], t * 4);
    });
    return;
  }
  const pickUp = Math.max(0.02, 1 - p);
  eachTipPixel(px, s, cx, cy, (i, t, w) => {
    const k = w * p;
    const a = d[i + 3] / 255;
    const here = [d[i] * a, d[i + 1] * a, d[i + 2] * a, d[i + 3]];
    const mixed = [0, 1, 2, 3].map((c) => here[c] + (carried[t * 4 + c] - here[c]) * k);
    for (let c = 0; c < 4; c++) carried[t * 4 + c] += (here[c] - carried[t * 4 + c]) * pickUp;
    const alpha = mixed[3];
    d[i + 3] = alpha;
    if (alpha > 0) for (let c = 0; c < 3; c++) d[i + c] = (mixed[c] * 255) / alpha;
  });
}

/** A box blur of radius r over a region, along rows then columns (premultiplied). */
function boxBlur(px: Pixels, x0: number, y0: number, w: number, h: number, r: number): Float32Array {
  const d = px.data;
  let a = new Float32Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = ((y0 + y) * px.width + x0 + x) * 4;
      const al = d[i + 3] / 255;
      a.set([d[i] * al, d[i + 1] * al, d[i + 2] * al, d[i + 3]], (y * w + x) * 4);
    }
  }
  for (const along of ['row', 'column'] as const) {
    const out = new Float32Array(a.length);
    const [outer, inner] = along === 'row' ? [h, w] : [w, h];
    for (let o = 0; o < outer; o++) {
      for (let n = 0; n < inner; n++) {
        const lo = Math.max(0, n - r);
        const hi = Math.min(inner - 1, n + r);
        const sum = [0, 0, 0, 0];
        for (let m = lo; m <= hi; m++) {
          const j = (along === 'row' ? o * w + m : m * w + o) * 4;
          for (let c = 0; c < 4; c++) sum[c] += a[j + c];
        }
        const k = (along === 'row' ? o * w + n : n * w + o) * 4;
        for (let c = 0; c < 4; c++) out[k + c] = sum[c] / (hi - lo + 1);
      }
    }
    a = out;
  }
  return a;
}

function blur(px: Pixels, s: RetouchStroke, cx: number, cy: number, p: number, size: number): void {
  const r = Math.max(1, Math.round(size / 12));
  const side = s.tip.side;
  const x0 = Math.max(0, Math.round(cx - side / 2) - r);
  const y0 = Math.max(0, Math.round(cy - side / 2) - r);
  const x1 = Math.min(px.width, Math.round(cx - side / 2) + side + r);
  const y1 = Math.min(px.height, Math.round(cy - side / 2) + side + r);
  if (x1 <= x0 || y1 <= y0) return;
  const w = x1 - x0;
  const blurred = boxBlur(px, x0, y0, w, y1 - y0, r);
  const d = px.data;
  eachTipPixel(px, s, cx, cy, (i, _t, weight) => {
    const k = weight * p * 0.5;
    const pixel = i / 4;
    const b = ((Math.floor(pixel / px.width) - y0) * w + (pixel % px.width) - x0) * 4;
    const a = d[i + 3] / 255;
    const mixed = [0, 1, 2].map((c) => d[i + c] * a + (blurred[b + c] - d[i + c] * a) * k);
    const alpha = d[i + 3] + (blurred[b + 3] - d[i + 3]) * k;
    d[i + 3] = alpha;
    if (alpha > 0) for (let c = 0; c < 3; c++) d[i + c] = (mixed[c] * 255) / alpha;
  });
}

function dodgeOrBurn(px: Pixels, s: RetouchStroke, cx: number, cy: number, p: number): void {
  const d = px.data;
  const dodge = s.kind === 'dodge';
  eachTipPixel(px, s, cx, cy, (i, _t, w) => {
    if (d[i + 3] === 0) return;
    const l = (0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]) / 255;
    if (l <= 0) return;
    const k = w * p * 0.15;
    const ratio = (dodge ? l ** (1 / (1 + k)) : l ** (1 + k)) / l;
    for (let c = 0; c < 3; c++) d[i + c] = d[i + c] * ratio;
  });
}

/** One dab of a retouch tool at (cx, cy) with effect p (strength × pressure). */
export function retouchDab(px: Pixels, s: RetouchStroke, cx: number, cy: number, p: number, size: number): void {
  if (s.kind === 'smudge') smudge(px, s, cx, cy, p);
  else if (s.kind === 'blur') blur(px, s, cx, cy, p, size);
  else dodgeOrBurn(px, s, cx, cy, p);
}
