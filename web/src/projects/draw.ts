// Drawing the pictures that aren't media: text items (with reveals and caption highlights),
// question cards, and the stills, masks and vignettes the FFmpeg export lays over its frames.
import { translatable, translate } from '../core/i18n';
import { blanksInText } from './flow';
import './fonts';
import type { DrawnText } from './titles';
import type { InteractionNode, QuestionStyle, TitleStyle } from './types';

export const NO_CANVAS = translatable("Can't draw here (no 2D canvas).");
export const NO_IMAGE = translatable("Couldn't make an image.");
export const BAD_IMAGE = translatable("Couldn't read an image.");

const SYSTEM_STACK = "system-ui, -apple-system, 'Segoe UI', sans-serif";
export const fontFamily = (family: string | undefined): string => (!family || family === 'system-ui' ? SYSTEM_STACK : family);

function canvas(width: number, height: number): { c: HTMLCanvasElement; g: CanvasRenderingContext2D } {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(width));
  c.height = Math.max(1, Math.round(height));
  const g = c.getContext('2d');
  if (!g) throw new Error(translate(NO_CANVAS));
  return { c, g };
}

function fontOf(style: Pick<TitleStyle, 'italic' | 'weight' | 'font'>, px: number, weight = style.weight): string {
  return `${style.italic ? 'italic ' : ''}${weight} ${px}px ${fontFamily(style.font)}`;
}

function wrap(g: CanvasRenderingContext2D, text: string, width: number): string[] {
  const out: string[] = [];
  let line = '';
  for (const word of text.split(/(\s+)/).filter((w) => w !== '')) {
    if (/^\s+$/.test(word)) {
      if (line !== '') line += ' ';
      continue;
    }
    const next = line + word;
    if (line.trim() !== '' && g.measureText(next).width > width) {
      out.push(line.trimEnd());
      line = word;
    } else line = next;
  }
  out.push(line.trimEnd());
  return out;
}

/** A text item drawn on a canvas of its box size; `short` is the frame's short side. */
export function drawTitle(item: DrawnText, box: { width: number; height: number }, short: number): HTMLCanvasElement {
  const style = item.style ?? { font: 'system-ui', size: 0.05, weight: 400, align: 'center' };
  const { c, g } = canvas(box.width, box.height);
  const size = Math.max(4, style.size * short);
  const pad = 0.3 * size;
  const inner = c.width - 2 * pad;
  const rows: { text: string; px: number; weight: number }[] = [];
  (item.text ?? '').split('\n').forEach((line, n) => {
    const small = style.smallLines && n > 0;
    const px = small ? 0.7 * size : size;
    const weight = small ? 400 : style.weight;
    g.font = fontOf(style, px, weight);
    for (const t of wrap(g, line, inner)) rows.push({ text: t, px, weight });
  });
  // A reveal shows the first letters (spaces not counted) or words.
  if (item.reveal) {
    let left = item.reveal.count;
    for (const r of rows) {
      if (item.reveal.unit === 'words') {
        const words = r.text.split(' ').filter((w) => w !== '');
        r.text = words.slice(0, Math.max(0, left)).join(' ');
        left -= words.length;
      } else {
        let out = '';
        for (const ch of r.text) {
          if (/\s/.test(ch)) out += left > 0 ? ch : '';
          else if (left-- > 0) out += ch;
        }
        r.text = out.trimEnd();
      }
    }
  }
  const lineH = (r: { px: number }) => 1.2 * r.px;
  const block = rows.reduce((h, r) => h + lineH(r), 0);
  let y = item.anchor === 'top' ? pad / 2 : item.anchor === 'bottom' ? c.height - block - pad / 2 : (c.height - block) / 2;
  const widths = rows.map((r) => {
    g.font = fontOf(style, r.px, r.weight);
    return g.measureText(r.text).width;
  });
  const xOf = (w: number) => (style.align === 'left' ? pad : style.align === 'right' ? c.width - pad - w : (c.width - w) / 2);
  if (style.background) {
    const widest = Math.max(0, ...widths);
    g.fillStyle = style.background;
    g.beginPath();
    g.roundRect(xOf(widest) - pad, y - pad / 2, widest + 2 * pad, block + pad, pad / 2);
    g.fill();
  }
  g.textBaseline = 'middle';
  let word = 0;
  rows.forEach((r, n) => {
    g.font = fontOf(style, r.px, r.weight);
    const x = xOf(widths[n]);
    const cy = y + lineH(r) / 2;
    if (style.shadow) {
      g.shadowColor = 'rgba(0, 0, 0, 0.65)';
      g.shadowBlur = 0.15 * size;
      g.shadowOffsetX = g.shadowOffsetY = 0.04 * size;
    }
    if (style.outline) {
      g.lineWidth = 0.16 * size;
      g.lineJoin = 'round';
      g.strokeStyle = style.outline;
      g.strokeText(r.text, x, cy);
    }
    const color = style.color ?? '#ffffff';
    if (item.highlight) {
      let wx = x;
      for (const w of r.text.split(' ')) {
        g.fillStyle = word === item.highlight.word ? item.highlight.color : color;
        g.fillText(w, wx, cy);
        wx += g.measureText(`${w} `).width;
        word++;
      }
    } else {
      g.fillStyle = color;
      g.fillText(r.text, x, cy);
    }
    y += lineH(r);
  });
  return c;
}

// --- Cards ---

function luminance(hex: string): number {
  const h = hex.replace('#', '');
  const full = h.length === 3 || h.length === 4 ? [...h.slice(0, 3)].map((x) => x + x).join('') : h.slice(0, 6);
  const ch = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
}

/** WCAG contrast of two colours; the editor flags text below 4.5 : 1. */
export function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

const withAlpha = (hex: string, alpha: number): string => {
  const h = hex.replace('#', '');
  const full = h.length <= 4 ? [...h.slice(0, 3)].map((x) => x + x).join('') : h.slice(0, 6);
  return `#${full}${Math.round(alpha * 255)
    .toString(16)
    .padStart(2, '0')}`;
};

export interface CardColours {
  text: string;
  panel: string;
  label: string;
  muted: string;
  tile: string;
  button: string;
  buttonText: string;
}

export function cardColours(style: QuestionStyle = {}): CardColours {
  const text = style.color ?? '#111827';
  const panel = style.panel ?? '#ffffff';
  if (!style.color && !style.panel) return { text, panel, label: '#4b5563', muted: '#6b7280', tile: '#f3f4f6', button: '#0369a1', buttonText: '#ffffff' };
  return { text, panel, label: withAlpha(text, 0.75), muted: withAlpha(text, 0.6), tile: withAlpha(text, 0.08), button: text, buttonText: panel };
}

export const RIGHT_FILL = '#d9f2e0';
export const RIGHT_BORDER = '#1f7a3d';

export interface CardInput {
  node: InteractionNode;
  showAnswer: boolean;
  width: number;
  height: number;
  backdrop?: CanvasImageSource | null;
  color: string;
  transparent?: boolean;
}

export function drawCard(input: CardInput): HTMLCanvasElement {
  const { node, width: W, height: H } = input;
  const { c, g } = canvas(W, H);
  const style = node.style ?? {};
  const colours = cardColours(style);
  if (!input.transparent) {
    g.fillStyle = input.color;
    g.fillRect(0, 0, W, H);
    if (input.backdrop) {
      const src = input.backdrop as { width: number; height: number };
      const k = Math.max(W / src.width, H / src.height);
      g.drawImage(input.backdrop, (W - src.width * k) / 2, (H - src.height * k) / 2, src.width * k, src.height * k);
    }
  }
  g.fillStyle = `rgba(0, 0, 0, ${style.dim ?? 0.55})`;
  g.fillRect(0, 0, W, H);
  const s = Math.min(W, H) / 100;
  const cu = s * (style.scale ?? 1);
  const margin = 0.04 * Math.min(W, H);
  const frac = style.width ?? 0.8;
  const panelW = Math.min(W * frac, H * frac * 1.75, W - 2 * margin);
  const pad = 5 * s;
  const body = 5 * cu;
  const family = fontFamily(style.font);
  const innerW = panelW - 2 * pad;
  const align = style.align ?? 'left';
  // Content is laid out first, then the panel is placed and the content drawn into it.
  const ops: ((x: number, y: number) => void)[] = [];
  let h = 0;
  const textRows = (text: string, px: number, weight: number, color: string, gap: number) => {
    g.font = `${weight} ${px}px ${family}`;
    for (const line of text.split('\n').flatMap((l) => wrap(g, l, innerW))) {
      const y0 = h;
      ops.push((x, y) => {
        g.font = `${weight} ${px}px ${family}`;
        g.fillStyle = color;
        g.textBaseline = 'top';
        const w = g.measureText(line).width;
        g.fillText(line, align === 'center' ? x + (innerW - w) / 2 : align === 'right' ? x + innerW - w : x, y + y0);
      });
      h += px * 1.25;
    }
    h += gap;
  };
  textRows(translate(input.showAnswer ? 'Answer' : 'Question'), 3.2 * cu, 600, colours.label, 2 * cu);
  const i = node.interaction as Record<string, unknown> & { kind: string };
  if (i.kind === 'multiple-choice') {
    const mc = i as unknown as { question: string; choices: { id: string; text: string; correct?: boolean }[] };
    textRows(mc.question, body, 700, colours.text, 5 * cu);
    const columns = style.choices === 'grid' ? 2 : style.choices === 'row' ? Math.max(1, mc.choices.length) : 1;
    const gap = 1.5 * cu;
    const tileW = (innerW - gap * (columns - 1)) / columns;
    const px = 0.8 * body;
    let rowTop = h;
    let rowH = 0;
    mc.choices.forEach((ch, n) => {
      const col = n % columns;
      if (col === 0 && n > 0) {
        rowTop += rowH + gap;
        rowH = 0;
      }
      const right = input.showAnswer && ch.correct === true;
      const label = `${String.fromCharCode(65 + (n % 26))}.  ${ch.text}${right ? '  ✓' : ''}`;
      g.font = `${right ? 700 : 400} ${px}px ${family}`;
      const lines = wrap(g, label, tileW - 3 * cu);
      const th = lines.length * px * 1.25 + 2 * cu;
      rowH = Math.max(rowH, th);
      const top = rowTop;
      ops.push((x, y) => {
        const tx = x + col * (tileW + gap);
        g.beginPath();
        g.roundRect(tx, y + top, tileW, th, 1.5 * cu);
        g.fillStyle = right ? RIGHT_FILL : colours.tile;
        g.fill();
        if (right) {
          g.lineWidth = 0.4 * cu;
          g.strokeStyle = RIGHT_BORDER;
          g.stroke();
        }
        g.font = `${right ? 700 : 400} ${px}px ${family}`;
        g.fillStyle = colours.text;
        g.textBaseline = 'top';
        lines.forEach((l, k) => g.fillText(l, tx + 1.5 * cu, y + top + cu + k * px * 1.25));
      });
    });
    h = rowTop + rowH;
  } else if (i.kind === 'fill-blank') {
    const fb = i as unknown as { text: string; blanks: { id: string; accept: string[] }[] };
    let text = fb.text;
    for (const id of blanksInText(fb.text)) {
      const first = fb.blanks.find((b) => b.id === id)?.accept[0] ?? '';
      text = text.split(`[[${id}]]`).join(input.showAnswer ? `[${first}]` : '________');
    }
    textRows(text, body, 400, colours.text, 0);
  } else if (i.kind === 'prompt') {
    const pr = i as unknown as { text: string; button: string };
    textRows(pr.text, body, 400, colours.text, 3 * cu);
    g.font = `600 ${0.8 * body}px ${family}`;
    const bw = g.measureText(pr.button).width + 6 * cu;
    const bh = body * 1.6;
    const top = h;
    ops.push((x, y) => {
      g.beginPath();
      g.roundRect(x, y + top, bw, bh, bh / 2);
      g.fillStyle = colours.button;
      g.fill();
      g.font = `600 ${0.8 * body}px ${family}`;
      g.fillStyle = colours.buttonText;
      g.textBaseline = 'middle';
      g.fillText(pr.button, x + 3 * cu, y + top + bh / 2);
    });
    h += bh;
  }
  const panelH = Math.min(H - 2 * margin, h + 2 * pad);
  const pos = style.position ?? 'center';
  const px = pos.includes('left') ? margin : pos.includes('right') ? W - margin - panelW : (W - panelW) / 2;
  const py = pos.startsWith('top') ? margin : pos.startsWith('bottom') ? H - margin - panelH : (H - panelH) / 2;
  g.beginPath();
  g.roundRect(px, py, panelW, panelH, 2 * s);
  g.fillStyle = colours.panel;
  g.fill();
  g.save();
  g.clip();
  for (const op of ops) op(px + pad, py + pad);
  g.restore();
  return c;
}

// --- Images for the export ---

function blobOf(c: HTMLCanvasElement, type = 'image/png', quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    c.toBlob((b) => (b && b.type === type ? resolve(b) : b && type !== 'image/png' ? resolve(b) : reject(new Error(translate(NO_IMAGE)))), type, quality),
  );
}

export const titleImage = (item: DrawnText, box: { width: number; height: number }, short: number) => blobOf(drawTitle(item, box, short));
export const cardImage = (input: CardInput) => blobOf(drawCard(input));

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // Without it a drawn picture taints the canvas and no PNG can be made of it.
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(translate(BAD_IMAGE)));
    img.src = url;
  });
}

export interface PictureBox {
  width: number;
  height: number;
  fit: 'contain' | 'cover';
  crop?: { top: number; right: number; bottom: number; left: number };
  radius?: number;
}

export async function pictureImage(url: string, box: PictureBox, opts: { turns?: number; mirrored?: boolean; picture?: boolean; keyColor?: string } = {}): Promise<Blob> {
  const img = await loadImage(url);
  const turns = ((opts.turns ?? 0) % 4 + 4) % 4;
  const sw = turns % 2 ? img.naturalHeight : img.naturalWidth;
  const sh = turns % 2 ? img.naturalWidth : img.naturalHeight;
  const turned = canvas(sw, sh);
  turned.g.translate(sw / 2, sh / 2);
  turned.g.rotate((turns * Math.PI) / 2);
  if (opts.mirrored) turned.g.scale(-1, 1);
  turned.g.drawImage(img, -img.naturalWidth / 2, -img.naturalHeight / 2);
  const crop = box.crop ?? { top: 0, right: 0, bottom: 0, left: 0 };
  const cx = crop.left * sw;
  const cy = crop.top * sh;
  const cw = sw * (1 - crop.left - crop.right);
  const ch = sh * (1 - crop.top - crop.bottom);
  const { c, g } = canvas(box.width, box.height);
  if (box.radius) {
    g.beginPath();
    g.roundRect(0, 0, c.width, c.height, box.radius);
    g.clip();
  }
  const k = box.fit === 'cover' ? Math.max(c.width / cw, c.height / ch) : Math.min(c.width / cw, c.height / ch);
  g.drawImage(turned.c, cx, cy, cw, ch, (c.width - cw * k) / 2, (c.height - ch * k) / 2, cw * k, ch * k);
  if (opts.keyColor) {
    g.globalCompositeOperation = 'destination-over';
    g.fillStyle = opts.keyColor;
    g.fillRect(0, 0, c.width, c.height);
  }
  return blobOf(c);
}

export function maskImage(box: { width: number; height: number; radius: number }): Promise<Blob> {
  const { c, g } = canvas(box.width, box.height);
  g.fillStyle = '#000000';
  g.fillRect(0, 0, c.width, c.height);
  g.fillStyle = '#ffffff';
  g.beginPath();
  g.roundRect(0, 0, c.width, c.height, box.radius);
  g.fill();
  return blobOf(c);
}

export const blankImage = (box: { width: number; height: number }): Promise<Blob> => blobOf(canvas(box.width, box.height).c);

export const vignetteImage = (box: { width: number; height: number }, strength: number): Promise<Blob> => blobOf(vignetteCanvas(box, strength));

/** The vignette over a picture of the box's size (one pixel more on each side). */
export function vignetteCanvas(box: { width: number; height: number }, strength: number): HTMLCanvasElement {
  const { c, g } = canvas(box.width + 2, box.height + 2);
  const data = g.createImageData(c.width, c.height);
  const hx = c.width / 2;
  const hy = c.height / 2;
  const half = Math.hypot(hx, hy);
  for (let y = 0; y < c.height; y++)
    for (let x = 0; x < c.width; x++) {
      const d = Math.hypot(x + 0.5 - hx, y + 0.5 - hy) / half;
      const u = Math.min(1, Math.max(0, (d - 0.4) / 0.6));
      data.data[(y * c.width + x) * 4 + 3] = Math.round((strength / 100) * u * u * (3 - 2 * u) * 255);
    }
  g.putImageData(data, 0, 0);
  return c;
}

/** A small copy of an image: WebP where the page can encode it, else JPEG on the background. */
export async function smallImage(url: string, maxWidth: number, maxHeight: number, background: string): Promise<Blob> {
  const img = await loadImage(url);
  const k = Math.min(1, maxWidth / img.naturalWidth, maxHeight / img.naturalHeight);
  const { c, g } = canvas(img.naturalWidth * k, img.naturalHeight * k);
  g.drawImage(img, 0, 0, c.width, c.height);
  const webp = await blobOf(c, 'image/webp', 0.85).catch(() => null);
  if (webp?.type === 'image/webp') return webp;
  g.globalCompositeOperation = 'destination-over';
  g.fillStyle = background;
  g.fillRect(0, 0, c.width, c.height);
  return blobOf(c, 'image/jpeg', 0.85);
}

export async function framePreview(url: string, kind: 'video' | 'image', time: number, longest = 160): Promise<ImageData> {
  let source: CanvasImageSource;
  let w: number;
  let h: number;
  if (kind === 'image') {
    const img = await loadImage(url);
    [source, w, h] = [img, img.naturalWidth, img.naturalHeight];
  } else {
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.preload = 'auto';
    await new Promise<void>((resolve, reject) => {
      v.onloadeddata = () => resolve();
      v.onerror = () => reject(new Error(translate(BAD_IMAGE)));
      v.src = url;
    });
    await new Promise<void>((resolve) => {
      v.onseeked = () => resolve();
      v.currentTime = time / 1_000_000;
    });
    [source, w, h] = [v, v.videoWidth, v.videoHeight];
  }
  const k = longest / Math.max(w, h, 1);
  const { c, g } = canvas(w * k, h * k);
  g.drawImage(source, 0, 0, c.width, c.height);
  return g.getImageData(0, 0, c.width, c.height);
}

const loaded = new Set<string>();

/** Asks the browser for a style's font for the given characters, once per font and text. */
export function loadFonts(style: Pick<TitleStyle, 'font' | 'weight' | 'italic' | 'smallLines'>, text: string): Promise<unknown> | null {
  const key = `${style.font}|${style.weight}|${style.italic}|${style.smallLines}|${text}`;
  if (loaded.has(key) || typeof document === 'undefined' || !document.fonts) return null;
  loaded.add(key);
  const wanted = [document.fonts.load(fontOf({ ...style, font: style.font }, 16), text)];
  if (style.smallLines) wanted.push(document.fonts.load(fontOf({ ...style, font: style.font }, 16 * 0.7, 400), text));
  return Promise.all(wanted);
}
