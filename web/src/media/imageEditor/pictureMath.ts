// The image editor's arithmetic: animation detection from a file's first bytes, the limits of
// the output size, the halving plan that keeps downscales sharp, the colour curves and
// saturation matrix, and the brush tip's alpha.

/** True for an animated PNG (acTL before the first IDAT), WebP (VP8X animation flag) or GIF (two frames or more). */
export function isAnimated(bytes: Uint8Array): boolean {
  const ascii = (at: number, text: string) => [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (bytes.length >= 8 && bytes[0] === 0x89 && ascii(1, 'PNG')) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = 8; at + 8 <= bytes.length; ) {
      const length = view.getUint32(at);
      if (ascii(at + 4, 'acTL')) return true;
      if (ascii(at + 4, 'IDAT') || ascii(at + 4, 'IEND')) return false;
      at += 12 + length;
    }
    return false;
  }
  if (bytes.length >= 21 && ascii(0, 'RIFF') && ascii(8, 'WEBP') && ascii(12, 'VP8X')) return (bytes[20] & 0x02) !== 0;
  if (ascii(0, 'GIF8')) return gifFrames(bytes, 2) >= 2;
  return false;
}

/** Counts a GIF's image descriptors, stopping at `enough`. */
function gifFrames(b: Uint8Array, enough: number): number {
  if (b.length < 13) return 0;
  let at = 13;
  if (b[10] & 0x80) at += 3 << ((b[10] & 7) + 1);
  const skipBlocks = () => {
    while (at < b.length && b[at] !== 0) at += b[at] + 1;
    at++;
  };
  let frames = 0;
  while (at < b.length && frames < enough) {
    const kind = b[at];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      at += 2;
      skipBlocks();
    } else if (kind === 0x2c) {
      frames++;
      const flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 << ((flags & 7) + 1);
      at++; // LZW minimum code size
      skipBlocks();
    } else break;
  }
  return frames;
}

export const MAX_SIDE = 16384;
export const MAX_PIXELS = 64_000_000;
export const MAX_SCALE = 4;

/** The scales a crop may be output at. */
export function scaleLimits(width: number, height: number): { min: number; max: number } {
  return {
    min: Math.max(1 / width, 1 / height),
    max: Math.min(MAX_SCALE, MAX_SIDE / width, MAX_SIDE / height, Math.sqrt(MAX_PIXELS / (width * height))),
  };
}

export const clampScale = (scale: number, width: number, height: number): number => {
  const { min, max } = scaleLimits(width, height);
  return Math.min(max, Math.max(min, scale));
};

export const outputSize = (width: number, height: number, scale: number) => ({
  width: Math.max(1, Math.round(width * scale)),
  height: Math.max(1, Math.round(height * scale)),
});

/**
 * The sizes a downscale passes through: from the crop, halving while a further halving stays
 * at least the output, then the output. A scale above one half goes straight to the output.
 */
export function halvingSteps(crop: { width: number; height: number }, out: { width: number; height: number }): { width: number; height: number }[] {
  if (out.width * 2 > crop.width || out.height * 2 > crop.height) return [out];
  const steps: { width: number; height: number }[] = [];
  let w = crop.width;
  let h = crop.height;
  while (Math.round(w / 2) >= out.width && Math.round(h / 2) >= out.height) {
    w = Math.round(w / 2);
    h = Math.round(h / 2);
    steps.push({ width: w, height: h });
  }
  const last = steps[steps.length - 1];
  if (!last || last.width !== out.width || last.height !== out.height) steps.push(out);
  return steps;
}

export interface Adjust {
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
}

/** The 256-entry curve of each channel (red, green, blue). */
export function colourCurves(a: Adjust): [Uint8ClampedArray, Uint8ClampedArray, Uint8ClampedArray] {
  const w = a.warmth / 100;
  const gamma = 2 ** (-a.brightness / 100);
  const contrast = 1 + a.contrast / 100;
  const curve = (gain: number) => {
    const out = new Uint8ClampedArray(256);
    for (let i = 0; i < 256; i++) out[i] = Math.round(((Math.min(255, i * gain) / 255) ** gamma - 0.5) * contrast * 255 + 127.5);
    return out;
  };
  return [curve(1 + 0.15 * w), curve(1), curve(1 - 0.15 * w)];
}

const LUMA = [0.2126, 0.7152, 0.0722];

/** The saturation matrix, rows by output channel; null when saturation is 0. */
export function saturationMatrix(saturation: number): number[][] | null {
  if (saturation === 0) return null;
  const s = 1 + saturation / 100;
  return [0, 1, 2].map((r) => [0, 1, 2].map((k) => LUMA[k] * (1 - s) + (r === k ? s : 0)));
}

/** Applies the colour curves and the saturation matrix in place. */
export function adjustPixels(data: Uint8ClampedArray, a: Adjust): void {
  if (Object.values(a).every((v) => v === 0)) return;
  const [cr, cg, cb] = colourCurves(a);
  const m = saturationMatrix(a.saturation);
  for (let i = 0; i < data.length; i += 4) {
    let r = cr[data[i]];
    let g = cg[data[i + 1]];
    let b = cb[data[i + 2]];
    if (m) {
      const nr = m[0][0] * r + m[0][1] * g + m[0][2] * b;
      const ng = m[1][0] * r + m[1][1] * g + m[1][2] * b;
      b = m[2][0] * r + m[2][1] * g + m[2][2] * b;
      r = nr;
      g = ng;
    }
    data[i] = r;
    data[i + 1] = g;
    data[i + 2] = b;
  }
}

export interface Tip {
  size: number;
  hardness: number;
  angle: number;
  roundness: number;
}

/** The tip's alpha at an offset (dx, dy) from its centre. */
export function tipAlpha(t: Tip, dx: number, dy: number): number {
  const r = Math.max(0.5, t.size / 2);
  const cos = Math.cos(t.angle);
  const sin = Math.sin(t.angle);
  const u = dx * cos + dy * sin;
  const v = (-dx * sin + dy * cos) / Math.max(0.05, t.roundness);
  const d = Math.hypot(u, v) / r;
  if (d >= 1 + 0.5 / Math.max(r, 0.5)) return 0;
  let a = Math.min(1, Math.max(0, (1 - d) * r + 0.5));
  if (d > t.hardness && t.hardness < 1) {
    const x = Math.min(1, (d - t.hardness) / (1 - t.hardness));
    a = Math.min(a, 1 - x * x * (3 - 2 * x));
  }
  return a;
}

/** Distance between dabs of a brush or eraser. */
export const dabSpacing = (size: number, hardness: number): number => Math.max(0.5, size * (hardness > 0.7 ? 0.08 : 0.12));
