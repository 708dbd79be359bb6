// The page's previews: one job at a time, peaks before thumbnails, an urgent lane for peaks, and
// a generation per path so that a late result for a forgotten path is dropped.
import { SvelteMap } from 'svelte/reactivity';
import type { MediaItem } from '../page/facts';
import type { ThumbLayout } from './layout';

export interface ThumbSheet {
  image: Blob | null;
  thumbs: Pick<ThumbLayout, 'interval' | 'columns' | 'rows'> & { count: number };
}

export interface PreviewMakers {
  peaks(item: MediaItem): Promise<Uint8Array | null>;
  thumbs(item: MediaItem): Promise<ThumbSheet | null>;
}

type Job = { kind: 'peaks' | 'thumbs'; item: MediaItem; generation: number };

export class PreviewStore {
  /** Missing: not asked for or being made; null: none can be made. */
  readonly peaks = new SvelteMap<string, Uint8Array | null>();
  readonly thumbs = new SvelteMap<string, ThumbSheet | null>();
  private queue: Job[] = [];
  private generations = new Map<string, number>();
  private running = false;
  private known = new Map<string, MediaItem>();

  constructor(
    private makers: PreviewMakers,
    private log: (...args: unknown[]) => void = console.warn,
  ) {}

  private generation = (path: string) => this.generations.get(path) ?? 0;
  private queued = (kind: Job['kind'], path: string) => this.queue.some((j) => j.kind === kind && j.item.path === path);

  want(item: MediaItem, what: { peaks?: boolean; thumbs?: boolean }): void {
    this.known.set(item.path, item);
    if (what.peaks && item.kind !== 'image') this.wantPeaks(item.path, false);
    if (what.thumbs && item.kind === 'video' && !this.thumbs.has(item.path) && !this.queued('thumbs', item.path)) {
      this.queue.push({ kind: 'thumbs', item, generation: this.generation(item.path) });
      this.pump();
    }
  }

  /** Urgent peaks go to the front; others go before any thumbnails. */
  wantPeaks(path: string, urgent: boolean): void {
    const item = this.known.get(path);
    if (!item || this.peaks.has(path)) return;
    const at = this.queue.findIndex((j) => j.kind === 'peaks' && j.item.path === path);
    const job = at >= 0 ? this.queue.splice(at, 1)[0] : { kind: 'peaks' as const, item, generation: this.generation(path) };
    if (urgent) this.queue.unshift(job);
    else {
      const firstThumbs = this.queue.findIndex((j) => j.kind === 'thumbs');
      this.queue.splice(firstThumbs < 0 ? this.queue.length : firstThumbs, 0, job);
    }
    this.pump();
  }

  /** After a file changed in place: its results and queued work go, and late results are dropped. */
  forget(path: string): void {
    this.generations.set(path, this.generation(path) + 1);
    this.queue = this.queue.filter((j) => j.item.path !== path);
    this.peaks.delete(path);
    this.thumbs.delete(path);
  }

  private pump(): void {
    if (this.running) return;
    const job = this.queue.shift();
    if (!job) return;
    this.running = true;
    void this.run(job).finally(() => {
      this.running = false;
      this.pump();
    });
  }

  private async run(job: Job): Promise<void> {
    const path = job.item.path;
    let value: Uint8Array | ThumbSheet | null;
    try {
      value = job.kind === 'peaks' ? await this.makers.peaks(job.item) : await this.makers.thumbs(job.item);
    } catch (e) {
      this.log(`Couldn't make the preview for ${path}:`, e);
      value = null;
    }
    if (job.generation !== this.generation(path)) return;
    if (job.kind === 'peaks') this.peaks.set(path, value as Uint8Array | null);
    else this.thumbs.set(path, value as ThumbSheet | null);
  }
}

/**
 * Bar heights (0..1) of a waveform `columns` wide showing [from, to] of `duration` seconds: the
 * loudest peak of each column's range, or peaks interpolated at its centre when zoomed in further.
 */
export function waveformColumns(peaks: Uint8Array, from: number, to: number, columns: number): Float32Array {
  const out = new Float32Array(Math.max(0, columns));
  const perColumn = ((to - from) * 100) / Math.max(1, columns);
  for (let x = 0; x < columns; x++) {
    const a = from * 100 + x * perColumn;
    if (perColumn >= 1) {
      let max = 0;
      for (let i = Math.floor(a); i < Math.ceil(a + perColumn) && i < peaks.length; i++) if (peaks[i] > max) max = peaks[i];
      out[x] = max / 255;
    } else {
      const c = a + perColumn / 2 - 0.5;
      const i = Math.max(0, Math.floor(c));
      const f = Math.max(0, c - i);
      const p0 = peaks[i] ?? 0;
      const p1 = peaks[i + 1] ?? p0;
      out[x] = (p0 + (p1 - p0) * f) / 255;
    }
  }
  return out;
}
