// The image editor's one history of edits, drawing steps and resets. Pixel steps keep the
// before and after pixels of each touched 256 × 256 tile only; when the drawing steps together
// pass 768 MiB the oldest are dropped, and a document that lost steps counts as changed.

export const TILE = 256;
export const HISTORY_CAP = 805_306_368;
/** What a layer or selection change counts for. */
export const SMALL_STEP = 64;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Pixels that can be read and written by rectangle (a layer's canvas, or a buffer in tests). */
export interface PixelSurface {
  readonly width: number;
  readonly height: number;
  read(r: Rect): Uint8ClampedArray;
  write(r: Rect, data: Uint8ClampedArray): void;
}

export interface Step {
  undo(): void;
  redo(): void;
  bytes: number;
  /** The document whose drawing this step changes; edit steps and resets have none. */
  doc?: { trimmed: boolean };
}

/** The tiles a rectangle touches, each clipped to the surface. */
export function tilesOf(r: Rect, width: number, height: number): Rect[] {
  const x0 = Math.max(0, Math.floor(r.x));
  const y0 = Math.max(0, Math.floor(r.y));
  const x1 = Math.min(width, Math.ceil(r.x + r.width));
  const y1 = Math.min(height, Math.ceil(r.y + r.height));
  const tiles: Rect[] = [];
  for (let ty = Math.floor(y0 / TILE) * TILE; ty < y1; ty += TILE) {
    for (let tx = Math.floor(x0 / TILE) * TILE; tx < x1; tx += TILE) {
      tiles.push({ x: tx, y: ty, width: Math.min(TILE, width - tx), height: Math.min(TILE, height - ty) });
    }
  }
  return tiles;
}

/** The tiles any of the rectangles touch, each once, in reading order. */
export function tilesOfAll(rects: readonly Rect[], width: number, height: number): Rect[] {
  if (rects.length === 1) return tilesOf(rects[0], width, height);
  const seen = new Map<number, Rect>();
  const across = Math.ceil(width / TILE);
  for (const r of rects) for (const t of tilesOf(r, width, height)) seen.set((t.y / TILE) * across + t.x / TILE, t);
  return [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, t]) => t);
}

/**
 * Runs `change` on the surface and answers the step that undoes and redoes it, keeping only
 * the tiles of `touched`; null when nothing was touched.
 */
export function pixelStep(surface: PixelSurface, touched: Rect | readonly Rect[], change: () => void, doc?: { trimmed: boolean }): Step | null {
  const tiles = tilesOfAll(Array.isArray(touched) ? touched : [touched as Rect], surface.width, surface.height);
  const before = tiles.map((t) => surface.read(t));
  change();
  if (tiles.length === 0) return null;
  const after = tiles.map((t) => surface.read(t));
  const pixels = tiles.reduce((n, t) => n + t.width * t.height, 0);
  return {
    bytes: pixels * 8,
    doc,
    undo: () => tiles.forEach((t, i) => surface.write(t, before[i])),
    redo: () => tiles.forEach((t, i) => surface.write(t, after[i])),
  };
}

export class History {
  private steps: Step[] = [];
  private at = 0;
  private drawingBytes = 0;

  constructor(private readonly cap = HISTORY_CAP) {}

  get canUndo(): boolean {
    return this.at > 0;
  }
  get canRedo(): boolean {
    return this.at < this.steps.length;
  }
  /** Bytes the drawing steps hold. */
  get bytes(): number {
    return this.drawingBytes;
  }

  /** Adds a step already carried out; steps that were undone are gone. */
  push(step: Step | null): void {
    if (!step) return;
    for (const gone of this.steps.splice(this.at)) if (gone.doc) this.drawingBytes -= gone.bytes;
    this.steps.push(step);
    this.at = this.steps.length;
    if (step.doc) this.drawingBytes += step.bytes;
    while (this.drawingBytes > this.cap) {
      const oldest = this.steps.findIndex((s) => s.doc);
      if (oldest < 0 || oldest === this.steps.length - 1) break;
      // Steps before the dropped one can't be undone past it either.
      const dropped = this.steps.splice(0, oldest + 1);
      this.at -= dropped.length;
      for (const s of dropped) {
        if (!s.doc) continue;
        this.drawingBytes -= s.bytes;
        s.doc.trimmed = true;
      }
    }
  }

  undo(): boolean {
    if (!this.canUndo) return false;
    this.steps[--this.at].undo();
    return true;
  }

  redo(): boolean {
    if (!this.canRedo) return false;
    this.steps[this.at++].redo();
    return true;
  }

  clear(): void {
    this.steps = [];
    this.at = 0;
    this.drawingBytes = 0;
  }
}
