// Thumbnail sheets and sound peaks: their layout, the FFmpeg arguments that make them, the
// collectors that turn samples into peak bytes, and the cache key they are kept under.

export const COLUMNS = 16;
export const TILE_HEIGHT = 72;
const MS = 1000;

export interface ThumbLayout {
  /** Microseconds between tiles. */
  interval: number;
  count: number;
  columns: number;
  rows: number;
  height: number;
}

/** At most about 300 tiles, never closer than 250 ms; durations in µs. */
export function thumbnailLayout(durationUs: number): ThumbLayout {
  const n = Math.max(durationUs, 1_000_000);
  const interval = Math.max(250 * MS, Math.ceil(n / 300 / MS) * MS);
  const count = Math.ceil(n / interval) + 1;
  return { interval, count, columns: COLUMNS, rows: Math.ceil(count / COLUMNS), height: TILE_HEIGHT };
}

export function thumbnailArgs(input: string, output: string, layout: ThumbLayout, threads: number): string[] {
  const fps = `fps=fps=1000000/${layout.interval}:start_time=${layout.interval / 2 / 1e6}`;
  return [
    '-hide_banner', '-y', '-threads', String(threads), '-skip_loop_filter', 'all', '-i', input,
    '-filter_threads', String(threads),
    '-filter_complex', `[0:v:0]${fps},scale=-2:${layout.height},split[count][tiles];[tiles]tile=${layout.columns}x${layout.rows}[out]`,
    '-map', '[count]', '-f', 'null', '-',
    // The muxer and codec are named so the sheet can be written under any name (a ".part" first).
    '-map', '[out]', '-frames:v', '1', '-q:v', '5', '-f', 'image2', '-c:v', 'mjpeg', '-update', '1', output,
  ];
}

/** Tiles made: the last "frame=<n>" of the run, at most the sheet's size. */
export function thumbnailCount(output: string, layout: ThumbLayout): number {
  const all = [...output.matchAll(/frame=\s*(\d+)/g)];
  const last = all.length ? Number(all[all.length - 1][1]) : 0;
  return Math.min(last, layout.columns * layout.rows);
}

/** The tile showing source time t (seconds), clamped to the tiles made. */
export function tileAt(t: number, layout: Pick<ThumbLayout, 'interval' | 'columns'>, made: number): { index: number; column: number; row: number } {
  const index = Math.max(0, Math.min(made - 1, Math.floor((t * 1e6) / layout.interval)));
  return { index, column: index % layout.columns, row: Math.floor(index / layout.columns) };
}

export function peaksArgs(input: string, output: string, threads: number): string[] {
  return ['-hide_banner', '-y', '-threads', String(threads), '-i', input, '-map', '0:a:0', '-ac', '1', '-ar', '8000', '-c:a', 'pcm_s16le', '-f', 's16le', output];
}

export const hasNoAudio = (output: string): boolean => /matches no streams|does not contain any stream/i.test(output);

/** A 60 dB range on one byte; silence is 0. */
export function peakByte(p: number): number {
  if (!(p > 0)) return 0;
  return Math.max(0, Math.min(255, Math.round((1 + (20 * Math.log10(p / 32768)) / 60) * 255)));
}

/** One byte per 80 samples of 8 kHz 16-bit little-endian sound (10 ms); chunks may split a sample. */
export class PeakCollector16 {
  private out: number[] = [];
  private max = 0;
  private inGroup = 0;
  private odd: number | null = null;

  push(bytes: Uint8Array): void {
    let i = 0;
    if (this.odd !== null && bytes.length > 0) {
      this.sample(this.odd | (bytes[0] << 8));
      this.odd = null;
      i = 1;
    }
    const pairs = (bytes.length - i) >> 1;
    if ((bytes.byteOffset + i) % 2 === 0 && pairs > 0) {
      // Aligned: read samples straight from the bytes (little-endian, as every host here is).
      const s = new Int16Array(bytes.buffer, bytes.byteOffset + i, pairs);
      let max = this.max;
      let n = this.inGroup;
      for (let k = 0; k < s.length; k++) {
        const v = s[k];
        const m = v < 0 ? -v : v;
        if (m > max) max = m;
        if (++n === 80) {
          this.out.push(peakByte(max));
          max = 0;
          n = 0;
        }
      }
      this.max = max;
      this.inGroup = n;
      i += pairs * 2;
    } else for (; i + 1 < bytes.length; i += 2) this.sample(bytes[i] | (bytes[i + 1] << 8));
    if (i < bytes.length) this.odd = bytes[i];
  }

  private sample(u: number): void {
    const v = u >= 0x8000 ? u - 0x10000 : u;
    const m = Math.abs(v);
    if (m > this.max) this.max = m;
    if (++this.inGroup === 80) this.flush();
  }

  private flush(): void {
    this.out.push(peakByte(this.max));
    this.max = 0;
    this.inGroup = 0;
  }

  finish(): Uint8Array {
    if (this.inGroup > 0) this.flush();
    return Uint8Array.from(this.out);
  }
}

/** Peaks from floating-point blocks at any rate and start time: 10 ms buckets by source time. */
export class PeakCollectorFloat {
  private peaks: number[] = [];

  push(samples: Float32Array, rate: number, startSeconds: number): void {
    for (let i = 0; i < samples.length; i++) {
      const bucket = Math.floor((startSeconds + i / rate) * 100);
      if (bucket < 0) continue;
      const m = Math.abs(samples[i]) * 32768;
      if (!(m <= (this.peaks[bucket] ?? 0))) this.peaks[bucket] = m;
    }
  }

  finish(): Uint8Array {
    return Uint8Array.from(this.peaks, (p) => peakByte(p ?? 0));
  }
}

/** The loudest level (0..1) of the buckets covering [from, to] seconds. */
export function levelOver(peaks: Uint8Array, from: number, to: number): number {
  const a = Math.max(0, Math.floor(from * 100));
  const b = Math.max(a + 1, Math.ceil(to * 100));
  let max = 0;
  for (let i = a; i < b && i < peaks.length; i++) if (peaks[i] > max) max = peaks[i];
  return max / 255;
}

/** cyrb53 (seed 0). */
function cyrb53(text: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/**
 * The name previews are cached under. The path is part of it as well as size and time, so two
 * files that happen to share both never show each other's previews.
 */
export function previewKey(path: string, sizeBytes: number, modifiedMs?: number): string {
  const facts = modifiedMs === undefined ? `${sizeBytes}:${path}` : `${sizeBytes}:${modifiedMs}:${path}`;
  return `v1-${cyrb53(facts).toString(16)}`;
}
