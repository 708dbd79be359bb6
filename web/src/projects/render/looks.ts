// Looks drawn in the page: the pictures the FFmpeg export's look filters make, on a canvas.
// Blur and colour go through an SVG filter used as the canvas filter; the key is worked out on
// the pixels, with FFmpeg's chroma distance.
import type { Look } from '../types';

export interface LookPlan {
  /** Block size in pixels; 0 leaves the picture sharp. */
  pixelate: number;
  /** Gaussian blur in pixels; 0 for none. */
  sigma: number;
  key: { cb: number; cr: number; similarity: number; blend: number } | null;
  /** 256 output levels (0..1) per channel, or null when the curves do nothing. */
  curves: { r: number[]; g: number[]; b: number[] } | null;
  /** A 4×5 colour matrix (saturation), or null. */
  matrix: number[] | null;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** BT.601 full-range chroma of an RGB colour, as FFmpeg's chromakey compares it. */
export function chroma(r: number, g: number, b: number): [number, number] {
  return [128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 128 + 0.5 * r - 0.418688 * g - 0.081312 * b];
}

/** What a look does to a picture whose short side is `P` pixels; null when nothing. */
export function lookPlan(look: Look | undefined, P: number): LookPlan | null {
  if (!look) return null;
  const plan: LookPlan = { pixelate: 0, sigma: 0, key: null, curves: null, matrix: null };
  const px = num(look.pixelate);
  if (px > 0) plan.pixelate = Math.max(2, Math.trunc(P * (0.01 + (0.09 * px) / 100)));
  const sigma = (num(look.blur) / 100) * 0.04 * P;
  if (sigma >= 0.3) plan.sigma = sigma;
  if (look.key && /^#[0-9a-f]{6}$/i.test(look.key.color)) {
    const s = look.key.strength === undefined ? 50 : num(look.key.strength);
    const c = parseInt(look.key.color.slice(1), 16);
    const [cb, cr] = chroma(c >> 16, (c >> 8) & 255, c & 255);
    plan.key = { cb, cr, similarity: 0.02 + (0.28 * s) / 100, blend: 0.04 + (0.06 * s) / 100 };
  }
  const a = look.adjust;
  if (a) {
    const w = num(a.warmth) / 100;
    const gamma = Math.pow(2, -num(a.brightness) / 100);
    const contrast = 1 + num(a.contrast) / 100;
    const sat = 1 + num(a.saturation) / 100;
    if (w !== 0 || gamma !== 1 || contrast !== 1) {
      const curve = (gain: number) =>
        Array.from({ length: 256 }, (_, v) => Math.min(255, Math.max(0, Math.trunc(((Math.pow(Math.min(255, v * gain) / 255, gamma) - 0.5) * contrast + 0.5) * 255 + 0.5))) / 255);
      plan.curves = { r: curve(1 + 0.15 * w), g: curve(1), b: curve(1 - 0.15 * w) };
    }
    if (sat !== 1) {
      const L = [0.2126, 0.7152, 0.0722];
      const m: number[] = [];
      for (let i = 0; i < 3; i++) m.push(...L.map((l, j) => l * (1 - sat) + (i === j ? sat : 0)), 0, 0);
      m.push(0, 0, 0, 1, 0);
      plan.matrix = m;
    }
  }
  return plan.pixelate || plan.sigma || plan.key || plan.curves || plan.matrix ? plan : null;
}

/** The SVG filter markup of a plan's blur and colour, or null when it has neither. */
export function svgFilter(plan: LookPlan, id: string): string | null {
  const parts: string[] = [];
  if (plan.sigma) parts.push(`<feGaussianBlur stdDeviation="${plan.sigma.toFixed(3)}" edgeMode="duplicate"/>`);
  if (plan.curves) {
    const f = (c: 'R' | 'G' | 'B', v: number[]) => `<feFunc${c} type="table" tableValues="${v.map((x) => x.toFixed(4)).join(' ')}"/>`;
    parts.push(`<feComponentTransfer>${f('R', plan.curves.r)}${f('G', plan.curves.g)}${f('B', plan.curves.b)}</feComponentTransfer>`);
  }
  if (plan.matrix) parts.push(`<feColorMatrix type="matrix" values="${plan.matrix.map((x) => x.toFixed(6)).join(' ')}"/>`);
  if (!parts.length) return null;
  // FFmpeg works on the stored (gamma-encoded) values, so the filter does too.
  return `<filter id="${id}" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">${parts.join('')}</filter>`;
}

/** Takes the key colour out of RGBA pixels: alpha falls with the chroma distance, as in FFmpeg. */
export function keyPixels(data: Uint8ClampedArray, key: NonNullable<LookPlan['key']>): void {
  for (let i = 0; i < data.length; i += 4) {
    const [cb, cr] = chroma(data[i], data[i + 1], data[i + 2]);
    const du = cb - key.cb;
    const dv = cr - key.cr;
    const diff = Math.sqrt((du * du + dv * dv) / (255 * 255 * 2));
    const a = key.blend > 0.0001 ? Math.min(1, Math.max(0, (diff - key.similarity) / key.blend)) : diff > key.similarity ? 1 : 0;
    data[i + 3] = Math.round(data[i + 3] * a);
  }
}

/** Draws media with their looks; owns the SVG filters it adds to the document. */
export class LookPainter {
  private readonly ids = new Map<string, string | null>();
  private svg: SVGSVGElement | null = null;
  private spare: HTMLCanvasElement | null = null;
  private small: HTMLCanvasElement | null = null;

  /**
   * Draws `draw` (which paints the media into a w × h canvas) through the look onto `g` at x, y.
   */
  paint(g: CanvasRenderingContext2D, look: Look | undefined, P: number, x: number, y: number, w: number, h: number, draw: (s: CanvasRenderingContext2D) => void): boolean {
    const plan = lookPlan(look, P);
    if (!plan || w < 1 || h < 1) return false;
    const W = Math.ceil(w);
    const H = Math.ceil(h);
    const spare = (this.spare ??= document.createElement('canvas'));
    if (spare.width !== W || spare.height !== H) {
      spare.width = W;
      spare.height = H;
    }
    const s = spare.getContext('2d', { willReadFrequently: !!plan.key })!;
    s.clearRect(0, 0, W, H);
    s.imageSmoothingEnabled = true;
    draw(s);
    if (plan.pixelate) {
      const n = plan.pixelate;
      const small = (this.small ??= document.createElement('canvas'));
      small.width = Math.max(1, Math.ceil(W / n));
      small.height = Math.max(1, Math.ceil(H / n));
      const t = small.getContext('2d')!;
      t.imageSmoothingEnabled = true;
      t.drawImage(spare, 0, 0, small.width, small.height);
      s.clearRect(0, 0, W, H);
      s.imageSmoothingEnabled = false;
      s.drawImage(small, 0, 0, small.width * n, small.height * n);
    }
    if (plan.key) {
      const img = s.getImageData(0, 0, W, H);
      keyPixels(img.data, plan.key);
      s.putImageData(img, 0, 0);
    }
    const filter = this.filter(plan);
    g.save();
    if (filter) g.filter = `url(#${filter})`;
    g.drawImage(spare, 0, 0, W, H, x, y, W, H);
    g.restore();
    return true;
  }

  private filter(plan: LookPlan): string | null {
    const markup = svgFilter(plan, 'x');
    if (markup === null) return null;
    if (this.ids.has(markup)) return this.ids.get(markup)!;
    const id = `quorvel-render-look-${this.ids.size}`;
    if (!this.svg) {
      this.svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      this.svg.setAttribute('width', '0');
      this.svg.setAttribute('height', '0');
      this.svg.setAttribute('aria-hidden', 'true');
      this.svg.style.position = 'absolute';
      document.body.append(this.svg);
    }
    const holder = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    holder.innerHTML = markup.replace('id="x"', `id="${id}"`);
    this.svg.append(...holder.childNodes);
    this.ids.set(markup, id);
    return id;
  }

  close(): void {
    this.svg?.remove();
    this.svg = null;
    this.ids.clear();
  }
}
