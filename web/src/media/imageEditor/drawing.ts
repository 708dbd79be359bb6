// The drawing document on canvases: layers with opacity and blend, brush and eraser strokes,
// the fill, colour picking, flattening, and every pixel change entered into the history by
// the tiles it touched.
import { translate, translatable } from '../../core/i18n';
import type { PaintTool } from './drawSettings';
import { fillArea } from './fill';
import { pixelStep, SMALL_STEP, type History, type PixelSurface, type Rect, type Step } from './history';
import type { Blend, LayerInfo } from './layersZip';
import { adjustPixels, dabSpacing, tipAlpha, type Adjust } from './pictureMath';
import { retouchDab, retouchSpacing, startRetouch, type RetouchKind } from './retouch';
import { bounds as selectionBounds, type Selection } from './selection';
import { isUnmoved, placedBounds, placeOf, type Place } from './transform';

export const BLEND_NAMES: Readonly<Record<Blend, string>> = {
  'source-over': translatable('Normal'),
  multiply: translatable('Multiply'),
  screen: translatable('Screen'),
  overlay: translatable('Overlay'),
  darken: translatable('Darken'),
  lighten: translatable('Lighten'),
  'color-dodge': translatable('Dodge'),
  'color-burn': translatable('Burn'),
  difference: translatable('Difference'),
};

export const CANT_DRAW = translatable("This image can't be drawn here.");

export interface Layer extends LayerInfo {
  id: number;
  canvas: HTMLCanvasElement;
}

export interface DrawingDocument {
  width: number;
  height: number;
  layers: Layer[];
  active: number;
  version: number;
  /** Drawing steps since the last save (undoing counts down). */
  applied: number;
  trimmed: boolean;
}

let nextId = 1;

export function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

export function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  // Layers are read back often (history tiles, fill): keep them in memory the CPU reads.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error(translate(CANT_DRAW));
  return ctx;
}

function newLayer(name: string, width: number, height: number): Layer {
  return { id: nextId++, name, visible: true, opacity: 1, blend: 'source-over', canvas: makeCanvas(width, height) };
}

/** A document of one layer holding the picture ("Image"), or blank ("Layer 1"). */
export function newDocument(width: number, height: number, picture?: CanvasImageSource): DrawingDocument {
  const layer = newLayer(picture ? translate('Image') : translate('Layer {n}', [1]), width, height);
  if (picture) context2d(layer.canvas).drawImage(picture, 0, 0, width, height);
  return { width, height, layers: [layer], active: 0, version: 0, applied: 0, trimmed: false };
}

/** "Layer <n>" with n the count of layers once the new one is added, raised until unused. */
export function newLayerName(names: readonly string[]): string {
  for (let n = names.length + 1; ; n++) {
    const name = translate('Layer {n}', [n]);
    if (!names.includes(name)) return name;
  }
}

/** Whether the document holds anything to save. */
export const isChanged = (doc: DrawingDocument): boolean => doc.applied !== 0 || doc.trimmed;

const surfaceOf = (layer: Layer): PixelSurface => {
  const ctx = context2d(layer.canvas);
  return {
    width: layer.canvas.width,
    height: layer.canvas.height,
    read: (r: Rect) => ctx.getImageData(r.x, r.y, r.width, r.height).data,
    write: (r: Rect, data: Uint8ClampedArray) => ctx.putImageData(new ImageData(new Uint8ClampedArray(data), r.width, r.height), r.x, r.y),
  };
};

/** Counts a drawing step in and out of the document's changes. */
function counted(doc: DrawingDocument, step: Step | null): Step | null {
  if (!step) return null;
  doc.applied++;
  doc.version++;
  return {
    ...step,
    doc,
    undo: () => {
      step.undo();
      doc.applied--;
      doc.version++;
    },
    redo: () => {
      step.redo();
      doc.applied++;
      doc.version++;
    },
  };
}

/** Changes pixels of a layer inside `touched` as one history step. */
export function changePixels(doc: DrawingDocument, history: History, layer: Layer, touched: Rect | readonly Rect[], change: (ctx: CanvasRenderingContext2D) => void): void {
  const ctx = context2d(layer.canvas);
  history.push(counted(doc, pixelStep(surfaceOf(layer), touched, () => change(ctx))));
}

/** A change of the layer list or a layer's settings as one history step. */
function changeLayers(doc: DrawingDocument, history: History, change: () => void): void {
  const before = { layers: [...doc.layers], active: doc.active, settings: doc.layers.map((l) => ({ ...l })) };
  change();
  const after = { layers: [...doc.layers], active: doc.active, settings: doc.layers.map((l) => ({ ...l })) };
  const apply = (s: typeof before) => {
    doc.layers = [...s.layers];
    doc.active = s.active;
    s.settings.forEach((v, i) => Object.assign(doc.layers[i], { name: v.name, visible: v.visible, opacity: v.opacity, blend: v.blend }));
  };
  history.push(counted(doc, { bytes: SMALL_STEP, undo: () => apply(before), redo: () => apply(after) }));
}

export function addLayer(doc: DrawingDocument, history: History, name = newLayerName(doc.layers.map((l) => l.name))): Layer {
  const layer = newLayer(name, doc.width, doc.height);
  changeLayers(doc, history, () => {
    doc.layers.splice(doc.active + 1, 0, layer);
    doc.active += 1;
  });
  return layer;
}

export function setLayer(doc: DrawingDocument, history: History, index: number, settings: Partial<LayerInfo>): void {
  changeLayers(doc, history, () => Object.assign(doc.layers[index], settings));
}

export function removeLayer(doc: DrawingDocument, history: History, index: number): void {
  if (doc.layers.length <= 1) return;
  changeLayers(doc, history, () => {
    doc.layers.splice(index, 1);
    doc.active = Math.min(doc.active, doc.layers.length - 1);
  });
}

/** Draws the visible layers bottom first, each with its opacity and blend. */
export function flatten(doc: DrawingDocument, into: HTMLCanvasElement = makeCanvas(doc.width, doc.height), shown?: { layer: Layer; canvas: HTMLCanvasElement }): HTMLCanvasElement {
  const ctx = context2d(into);
  ctx.clearRect(0, 0, into.width, into.height);
  for (const l of doc.layers) {
    if (!l.visible || l.opacity <= 0) continue;
    ctx.globalAlpha = l.opacity;
    ctx.globalCompositeOperation = l.blend;
    ctx.drawImage(shown?.layer === l ? shown.canvas : l.canvas, 0, 0);
  }
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  return into;
}

export interface StrokePoint {
  x: number;
  y: number;
  pressure?: number;
  /** The pen's azimuth in radians, when the pen tells it. */
  azimuth?: number;
  /** The way the stroke heads at a dab, in radians (set by `dabsAlong`). */
  direction?: number;
}

/** The tip's angle in whole degrees for a dab: the tool's own, turned by the pen or the stroke as the tool follows. */
export function tipAngleAt(tool: Pick<PaintTool, 'angle' | 'roundness' | 'follow'>, dab: StrokePoint): number {
  // A round tip looks the same at every angle; one angle keeps the tip cache warm.
  if (tool.roundness >= 1) return 0;
  const turn = tool.follow === 'pen' ? (dab.azimuth ?? 0) : tool.follow === 'stroke' ? (dab.direction ?? 0) : 0;
  // The tip is symmetric under a half turn.
  const degrees = Math.round(tool.angle + (turn * 180) / Math.PI) % 180;
  return degrees < 0 ? degrees + 180 : degrees;
}

const tips = new Map<string, HTMLCanvasElement>();
const MAX_TIPS = 24;

/** The coloured tip of a size, hardness, angle and roundness; the 24 last used are kept. */
function tipCanvas(size: number, tool: PaintTool, angle: number, colour: string): HTMLCanvasElement {
  const key = `${size}/${tool.hardness}/${angle}/${tool.roundness}/${colour}`;
  const cached = tips.get(key);
  if (cached) {
    tips.delete(key);
    tips.set(key, cached);
    return cached;
  }
  const side = Math.max(1, Math.ceil(size) + 2);
  const canvas = makeCanvas(side, side);
  const ctx = context2d(canvas);
  const image = ctx.createImageData(side, side);
  const [r, g, b] = hexColour(colour);
  const c = side / 2;
  const tip = { size, hardness: tool.hardness, angle: (angle * Math.PI) / 180, roundness: tool.roundness };
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const i = (y * side + x) * 4;
      image.data[i] = r;
      image.data[i + 1] = g;
      image.data[i + 2] = b;
      image.data[i + 3] = Math.round(tipAlpha(tip, x + 0.5 - c, y + 0.5 - c) * 255);
    }
  }
  ctx.putImageData(image, 0, 0);
  tips.set(key, canvas);
  if (tips.size > MAX_TIPS) tips.delete(tips.keys().next().value!);
  return canvas;
}

export function hexColour(colour: string): [number, number, number] {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  const v = m ? parseInt(m[1], 16) : 0;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/** The dab centres, pressures, pen azimuths and headings along a path, spaced for the tool. */
export function dabsAlong(points: readonly StrokePoint[], spacing: number): StrokePoint[] {
  if (points.length === 0) return [];
  const dabs: StrokePoint[] = [{ ...points[0] }];
  let carry = 0;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const length = Math.hypot(b.x - a.x, b.y - a.y);
    if (length === 0) continue;
    const direction = Math.atan2(b.y - a.y, b.x - a.x);
    // The first dab heads where the stroke first goes.
    dabs[0].direction ??= direction;
    let at = spacing - carry;
    while (at <= length) {
      const t = at / length;
      const azimuth = t < 0.5 ? a.azimuth : b.azimuth;
      dabs.push({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, pressure: (a.pressure ?? 1) + ((b.pressure ?? 1) - (a.pressure ?? 1)) * t, azimuth, direction });
      at += spacing;
    }
    carry = length - (at - spacing);
  }
  return dabs;
}

/**
 * A brush or eraser stroke on the active layer: dabs go into an overlay, which is then drawn
 * onto the layer with the tool's opacity (cut out for the eraser) as one history step.
 */
export function stroke(doc: DrawingDocument, history: History, points: readonly StrokePoint[], tool: PaintTool, colour: string, eraser = false, mask: HTMLCanvasElement | null = null): void {
  const layer = doc.layers[doc.active];
  if (!layer || points.length === 0) return;
  // The overlay covers only the stroke's dabs, not the whole layer.
  const bySize = tool.pressure === 'size' || tool.pressure === 'both';
  const byAlpha = tool.pressure === 'opacity' || tool.pressure === 'both';
  const placed: { tip: HTMLCanvasElement; x: number; y: number; alpha: number }[] = [];
  const touched: Rect[] = [];
  let box: Rect | null = null;
  for (const dab of dabsAlong(points, dabSpacing(tool.size, tool.hardness))) {
    const pressure = Math.max(0.01, Math.min(1, dab.pressure ?? 1));
    const size = bySize ? Math.max(tool.size * 0.08, tool.size * pressure) : tool.size;
    const tip = tipCanvas(Math.round(size * 4) / 4, tool, tipAngleAt(tool, dab), eraser ? '#000000' : colour);
    const x = dab.x - tip.width / 2;
    const y = dab.y - tip.height / 2;
    placed.push({ tip, x, y, alpha: byAlpha ? Math.max(0.02, pressure) : 1 });
    const r = { x: Math.floor(x), y: Math.floor(y), width: tip.width + 1, height: tip.height + 1 };
    touched.push(r);
    box = box ? union(box, r) : r;
  }
  if (!box) return;
  // Only the tiles under the dabs enter the history, not every tile of the stroke's box.
  if (tool.opacity >= 1 && !mask) {
    // Source-over and destination-out compose the same dab by dab as through an overlay,
    // so a full-opacity stroke goes straight onto the layer.
    changePixels(doc, history, layer, touched, (ctx) => {
      ctx.globalCompositeOperation = eraser ? 'destination-out' : 'source-over';
      for (const d of placed) {
        ctx.globalAlpha = d.alpha;
        ctx.drawImage(d.tip, d.x, d.y);
      }
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = 'source-over';
    });
    return;
  }
  const overlay = makeCanvas(box.width, box.height);
  const octx = context2d(overlay);
  for (const d of placed) {
    octx.globalAlpha = d.alpha;
    octx.drawImage(d.tip, d.x - box.x, d.y - box.y);
  }
  clipTo(overlay, mask, box.x, box.y);
  const at = box;
  changePixels(doc, history, layer, touched, (ctx) => {
    ctx.globalAlpha = tool.opacity;
    ctx.globalCompositeOperation = eraser ? 'destination-out' : 'source-over';
    ctx.drawImage(overlay, at.x, at.y);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
  });
}

const union = (a: Rect, b: Rect): Rect => {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
};

export interface FillSettings {
  tolerance: number;
  opacity: number;
  allLayers: boolean;
}

/** Fills the area around (x, y) on the active layer; false when nothing could be filled there. */
export function fillAt(doc: DrawingDocument, history: History, x: number, y: number, colour: string, s: FillSettings, selected: HTMLCanvasElement | null = null): boolean {
  const layer = doc.layers[doc.active];
  x = Math.floor(x);
  y = Math.floor(y);
  if (!layer || !layer.visible || x < 0 || y < 0 || x >= doc.width || y >= doc.height) return false;
  const source = s.allLayers ? flatten(doc) : layer.canvas;
  const pixels = context2d(source).getImageData(0, 0, doc.width, doc.height);
  const mask = fillArea(pixels, x, y, s.tolerance);
  if (!mask) return false;
  // Only the rows and columns the area reaches are painted and kept in the history.
  let x0 = doc.width;
  let x1 = -1;
  let y0 = doc.height;
  let y1 = -1;
  for (let row = 0; row < doc.height; row++) {
    const start = row * doc.width;
    const first = mask.indexOf(1, start);
    if (first < 0 || first >= start + doc.width) continue;
    const last = mask.lastIndexOf(1, start + doc.width - 1);
    if (row < y0) y0 = row;
    y1 = row;
    x0 = Math.min(x0, first - start);
    x1 = Math.max(x1, last - start);
  }
  if (y1 < 0) return false;
  const box = { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
  const paint = new ImageData(box.width, box.height);
  const [r, g, b] = hexColour(colour);
  const words = new Uint32Array(paint.data.buffer);
  const word = ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
  for (let row = 0; row < box.height; row++) {
    const from = (box.y + row) * doc.width + box.x;
    for (let i = 0; i < box.width; i++) if (mask[from + i]) words[row * box.width + i] = word;
  }
  const patch = makeCanvas(box.width, box.height);
  context2d(patch).putImageData(paint, 0, 0);
  clipTo(patch, selected, box.x, box.y);
  changePixels(doc, history, layer, box, (ctx) => {
    ctx.globalAlpha = s.opacity;
    ctx.drawImage(patch, box.x, box.y);
    ctx.globalAlpha = 1;
  });
  return true;
}

/** The composite colour at a pixel as "#rrggbb"; null outside the picture or where it is clear. */
export function pickColour(doc: DrawingDocument, x: number, y: number): string | null {
  x = Math.floor(x);
  y = Math.floor(y);
  if (x < 0 || y < 0 || x >= doc.width || y >= doc.height) return null;
  const one = makeCanvas(1, 1);
  const ctx = context2d(one);
  for (const l of doc.layers) {
    if (!l.visible || l.opacity <= 0) continue;
    ctx.globalAlpha = l.opacity;
    ctx.globalCompositeOperation = l.blend;
    ctx.drawImage(l.canvas, x, y, 1, 1, 0, 0, 1, 1);
  }
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  if (a === 0) return null;
  return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

/** The selection as an alpha mask canvas of the document's size; null selects everything. */
export function selectionMask(doc: DrawingDocument, selection: Selection | null): HTMLCanvasElement | null {
  if (!selection) return null;
  const mask = makeCanvas(doc.width, doc.height);
  const ctx = context2d(mask);
  ctx.fillStyle = '#000';
  for (const shape of selection.shapes) {
    ctx.beginPath();
    shape.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.closePath();
    ctx.fill();
  }
  if (selection.inverted) {
    ctx.globalCompositeOperation = 'xor';
    ctx.fillRect(0, 0, doc.width, doc.height);
    ctx.globalCompositeOperation = 'source-over';
  }
  return mask;
}

/** Keeps only the masked part of a canvas placed at (x, y) in the document. */
function clipTo(canvas: HTMLCanvasElement, mask: HTMLCanvasElement | null, x: number, y: number): void {
  if (!mask) return;
  const ctx = context2d(canvas);
  ctx.globalCompositeOperation = 'destination-in';
  ctx.drawImage(mask, -x, -y);
  ctx.globalCompositeOperation = 'source-over';
}

function maskBytes(mask: HTMLCanvasElement | null, r: Rect): Uint8Array | null {
  if (!mask) return null;
  const data = context2d(mask).getImageData(r.x, r.y, r.width, r.height).data;
  const out = new Uint8Array(r.width * r.height);
  for (let i = 0; i < out.length; i++) out[i] = data[i * 4 + 3];
  return out;
}

export interface RetouchSettings {
  size: number;
  hardness: number;
  strength: number;
  pressure: boolean;
}

/** A smudge, blur, dodge or burn stroke on the active layer as one history step. */
export function retouchStroke(doc: DrawingDocument, history: History, points: readonly StrokePoint[], kind: RetouchKind, tool: RetouchSettings, mask: HTMLCanvasElement | null = null): void {
  const layer = doc.layers[doc.active];
  if (!layer || points.length === 0) return;
  const dabs = kind === 'smudge' && points.length === 1 ? [] : dabsAlong(points, retouchSpacing(kind, tool.size));
  if (dabs.length === 0) return;
  const reach = Math.ceil(tool.size / 2) + 2 + (kind === 'blur' ? Math.max(1, Math.round(tool.size / 12)) : 0);
  const xs = dabs.map((d) => d.x);
  const ys = dabs.map((d) => d.y);
  const x0 = Math.max(0, Math.floor(Math.min(...xs)) - reach);
  const y0 = Math.max(0, Math.floor(Math.min(...ys)) - reach);
  const x1 = Math.min(doc.width, Math.ceil(Math.max(...xs)) + reach);
  const y1 = Math.min(doc.height, Math.ceil(Math.max(...ys)) + reach);
  if (x1 <= x0 || y1 <= y0) return;
  const box = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  changePixels(doc, history, layer, box, (ctx) => {
    const image = ctx.getImageData(box.x, box.y, box.width, box.height);
    const px = { data: image.data, width: box.width, height: box.height };
    const s = startRetouch(kind, tool.size, tool.hardness, maskBytes(mask, box));
    for (const d of dabs) retouchDab(px, s, d.x - box.x, d.y - box.y, tool.strength * (tool.pressure ? Math.max(0.01, Math.min(1, d.pressure ?? 1)) : 1), tool.size);
    ctx.putImageData(image, box.x, box.y);
  });
}

/** Clears the selected pixels of the active layer; false when nothing is selected. */
export function deleteSelected(doc: DrawingDocument, history: History, selection: Selection | null): boolean {
  const layer = doc.layers[doc.active];
  const mask = selectionMask(doc, selection);
  const box = selection && selectionBounds(selection, doc.width, doc.height);
  if (!layer || !mask || !box) return false;
  changePixels(doc, history, layer, box, (ctx) => {
    ctx.globalCompositeOperation = 'destination-out';
    ctx.drawImage(mask, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
  });
  return true;
}

/** Pixels lifted out of a layer: where they were and the picture itself. */
export interface Clip {
  canvas: HTMLCanvasElement;
  x: number;
  y: number;
}

/** The selected pixels of the active layer trimmed to what shows; null when nothing shows. */
export function copySelected(doc: DrawingDocument, selection: Selection | null): Clip | null {
  const layer = doc.layers[doc.active];
  if (!layer) return null;
  const whole = makeCanvas(doc.width, doc.height);
  context2d(whole).drawImage(layer.canvas, 0, 0);
  clipTo(whole, selectionMask(doc, selection), 0, 0);
  const data = context2d(whole).getImageData(0, 0, doc.width, doc.height).data;
  let x0 = doc.width;
  let y0 = doc.height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < doc.height; y++) {
    for (let x = 0; x < doc.width; x++) {
      if (data[(y * doc.width + x) * 4 + 3] === 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) return null;
  const canvas = makeCanvas(x1 - x0 + 1, y1 - y0 + 1);
  context2d(canvas).drawImage(whole, -x0, -y0);
  return { canvas, x: x0, y: y0 };
}

/**
 * Adds a picture as a new layer above the active one: at its place when it has one, else
 * scaled down to fit and centred.
 */
export function pasteLayer(doc: DrawingDocument, history: History, picture: CanvasImageSource & { width: number; height: number }, at: { x: number; y: number } | null, name = translate('Pasted')): Layer {
  const layer = newLayer(name, doc.width, doc.height);
  const ctx = context2d(layer.canvas);
  if (at) ctx.drawImage(picture, at.x, at.y);
  else {
    const k = Math.min(1, doc.width / picture.width, doc.height / picture.height);
    const w = picture.width * k;
    const h = picture.height * k;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(picture, (doc.width - w) / 2, (doc.height - h) / 2, w, h);
  }
  changeLayers(doc, history, () => {
    doc.layers.splice(doc.active + 1, 0, layer);
    doc.active += 1;
  });
  return layer;
}

/** Bakes a colour adjustment into every layer's pixels as one step. */
export function bakeAdjust(doc: DrawingDocument, history: History, adjust: Adjust, alongside?: Step): void {
  const steps: Step[] = [];
  for (const layer of doc.layers) {
    const ctx = context2d(layer.canvas);
    const step = pixelStep(surfaceOf(layer), { x: 0, y: 0, width: doc.width, height: doc.height }, () => {
      const image = ctx.getImageData(0, 0, doc.width, doc.height);
      adjustPixels(image.data, adjust);
      ctx.putImageData(image, 0, 0);
    });
    if (step) steps.push(step);
  }
  if (alongside) steps.push(alongside);
  history.push(
    counted(doc, {
      bytes: steps.reduce((n, s) => n + s.bytes, 0),
      undo: () => [...steps].reverse().forEach((s) => s.undo()),
      redo: () => steps.forEach((s) => s.redo()),
    }),
  );
}

/** A copy of a layer, "<name> copy", above it. */
export function duplicateLayer(doc: DrawingDocument, history: History, index: number): void {
  const from = doc.layers[index];
  const layer = { ...newLayer(translate('{name} copy', [from.name]), doc.width, doc.height), visible: from.visible, opacity: from.opacity, blend: from.blend };
  context2d(layer.canvas).drawImage(from.canvas, 0, 0);
  changeLayers(doc, history, () => {
    doc.layers.splice(index + 1, 0, layer);
    doc.active = index + 1;
  });
}

/** Moves a layer one place up (+1) or down (−1) in the stack. */
export function moveLayer(doc: DrawingDocument, history: History, index: number, by: 1 | -1): void {
  const to = index + by;
  if (to < 0 || to >= doc.layers.length) return;
  changeLayers(doc, history, () => {
    const [layer] = doc.layers.splice(index, 1);
    doc.layers.splice(to, 0, layer);
    if (doc.active === index) doc.active = to;
    else if (doc.active === to) doc.active = index;
  });
}

/** Draws a layer onto the one below with its opacity and blend, as one step. */
export function mergeDown(doc: DrawingDocument, history: History, index: number): void {
  if (index <= 0 || index >= doc.layers.length) return;
  const upper = doc.layers[index];
  const lower = doc.layers[index - 1];
  const pixels = pixelStep(surfaceOf(lower), { x: 0, y: 0, width: doc.width, height: doc.height }, () => {
    const ctx = context2d(lower.canvas);
    // The lower layer's own opacity is baked in first, since it becomes 1.
    if (lower.opacity < 1) {
      ctx.globalCompositeOperation = 'destination-in';
      ctx.fillStyle = `rgba(0,0,0,${lower.opacity})`;
      ctx.fillRect(0, 0, doc.width, doc.height);
    }
    if (upper.visible) {
      ctx.globalCompositeOperation = upper.blend;
      ctx.globalAlpha = upper.opacity;
      ctx.drawImage(upper.canvas, 0, 0);
    }
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
  });
  const before = { layers: [...doc.layers], active: doc.active, opacity: lower.opacity };
  doc.layers.splice(index, 1);
  doc.active = index - 1;
  lower.opacity = 1;
  const after = { layers: [...doc.layers], active: doc.active };
  history.push(
    counted(doc, {
      bytes: (pixels?.bytes ?? 0) + SMALL_STEP,
      undo: () => {
        pixels?.undo();
        doc.layers = [...before.layers];
        doc.active = before.active;
        lower.opacity = before.opacity;
      },
      redo: () => {
        pixels?.redo();
        doc.layers = [...after.layers];
        doc.active = after.active;
        lower.opacity = 1;
      },
    }),
  );
}

/** Renames a layer; blank names are refused. */
export function renameLayer(doc: DrawingDocument, history: History, index: number, name: string): boolean {
  const trimmed = name.trim();
  if (!trimmed || trimmed === doc.layers[index]?.name) return false;
  setLayer(doc, history, index, { name: trimmed });
  return true;
}

/** Pixels lifted off the active layer for moving: where they came from and their selection. */
export interface Lifted {
  layer: Layer;
  box: Rect;
  pixels: HTMLCanvasElement;
  /** What was lifted (the selection, or the whole layer), in the document's pixels. */
  mask: HTMLCanvasElement | null;
  place: Place;
}

/** Lifts the selected pixels of the visible active layer (or all of it); null when there are none. */
export function lift(doc: DrawingDocument, selection: Selection | null): Lifted | null {
  const layer = doc.layers[doc.active];
  if (!layer?.visible) return null;
  const clip = copySelected(doc, selection);
  if (!clip) return null;
  const box = { x: clip.x, y: clip.y, width: clip.canvas.width, height: clip.canvas.height };
  return { layer, box, pixels: clip.canvas, mask: selectionMask(doc, selection), place: placeOf(box) };
}

function drawPlaced(ctx: CanvasRenderingContext2D, l: Lifted): void {
  ctx.save();
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.translate(l.place.cx, l.place.cy);
  ctx.rotate(l.place.angle);
  ctx.scale(l.place.sx, l.place.sy);
  ctx.drawImage(l.pixels, -l.box.width / 2, -l.box.height / 2);
  ctx.restore();
}

function cutOut(ctx: CanvasRenderingContext2D, l: Lifted): void {
  ctx.save();
  ctx.globalCompositeOperation = 'destination-out';
  if (l.mask) ctx.drawImage(l.mask, 0, 0);
  else ctx.fillRect(l.box.x, l.box.y, l.box.width, l.box.height);
  ctx.restore();
}

/** The active layer as it shows while pixels are lifted: the hole, and the pixels where placed. */
export function liftedLayer(l: Lifted): HTMLCanvasElement {
  const canvas = makeCanvas(l.layer.canvas.width, l.layer.canvas.height);
  const ctx = context2d(canvas);
  ctx.drawImage(l.layer.canvas, 0, 0);
  cutOut(ctx, l);
  drawPlaced(ctx, l);
  return canvas;
}

/** Puts lifted pixels down where they are placed, as one step; a placement that changed nothing leaves the layer as it was. */
export function putDown(doc: DrawingDocument, history: History, l: Lifted): boolean {
  if (isUnmoved(l.box, l.place)) return false;
  changePixels(doc, history, l.layer, [l.box, placedBounds(l.box, l.place)], (ctx) => {
    cutOut(ctx, l);
    drawPlaced(ctx, l);
  });
  return true;
}
