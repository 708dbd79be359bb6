// Any rate to 16 kHz with a windowed-sinc kernel, fed chunk by chunk as audio arrives: each
// output sample is made once the kernel's half width of input beyond it has come.

export const TARGET_RATE = 16_000;
const TABLE_STEPS = 256;

export class SincResampler {
  readonly rate: number;
  private readonly step: number;
  private readonly half: number;
  private readonly kernel: Float64Array;
  private held: Float32Array = new Float32Array(0);
  private heldFrom = 0;
  private next = 0;

  constructor(rate: number) {
    this.rate = rate;
    this.step = rate / TARGET_RATE;
    const f = Math.min(1, TARGET_RATE / rate);
    const cutoff = 0.5 * f * 0.92;
    this.half = Math.ceil(16 / f);
    const h = this.half;
    this.kernel = new Float64Array(2 * h * TABLE_STEPS + 1);
    for (let r = 0; r < this.kernel.length; r++) {
      const d = r / TABLE_STEPS - h;
      const a = 2 * cutoff * d;
      const sinc = a === 0 ? 1 : Math.sin(Math.PI * a) / (Math.PI * a);
      const s = (d / h + 1) / 2;
      const blackman = 0.42 - 0.5 * Math.cos(2 * Math.PI * s) + 0.08 * Math.cos(4 * Math.PI * s);
      this.kernel[r] = 2 * cutoff * sinc * blackman;
    }
  }

  /** Half the kernel's width in input samples. */
  get halfWidth(): number {
    return this.half;
  }

  push(samples: Float32Array): Float32Array {
    if (samples.length > 0) {
      const joined = new Float32Array(this.held.length + samples.length);
      joined.set(this.held);
      joined.set(samples, this.held.length);
      this.held = joined;
    }
    return this.run(false);
  }

  finish(): Float32Array {
    return this.run(true);
  }

  private run(atEnd: boolean): Float32Array {
    const total = this.heldFrom + this.held.length;
    if (this.rate === TARGET_RATE) {
      const out = this.held;
      this.heldFrom = total;
      this.next = total;
      this.held = new Float32Array(0);
      return out;
    }
    const out: number[] = [];
    for (;;) {
      const p = this.next * this.step;
      if (atEnd ? p >= total : p + this.half >= total) break;
      out.push(this.sampleAt(p));
      this.next++;
    }
    const keepFrom = Math.max(this.heldFrom, Math.floor(this.next * this.step) - this.half);
    if (keepFrom > this.heldFrom) {
      this.held = this.held.slice(keepFrom - this.heldFrom);
      this.heldFrom = keepFrom;
    }
    return Float32Array.from(out);
  }

  private sampleAt(p: number): number {
    const h = this.half;
    const first = Math.max(this.heldFrom, Math.ceil(p - h));
    const last = Math.min(this.heldFrom + this.held.length - 1, Math.floor(p + h));
    let sum = 0;
    for (let i = first; i <= last; i++) {
      sum += this.held[i - this.heldFrom] * this.kernel[Math.round((i - p + h) * TABLE_STEPS)];
    }
    return sum;
  }
}

/** Arrays collected in order and joined once; the joined array then stands as the only part. */
export class SampleChunks {
  private parts: Float32Array[] = [];
  private count = 0;

  add(samples: Float32Array): void {
    if (samples.length === 0) return;
    this.parts.push(samples);
    this.count += samples.length;
  }

  get length(): number {
    return this.count;
  }

  join(): Float32Array {
    if (this.parts.length === 1) return this.parts[0];
    const out = new Float32Array(this.count);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    this.parts = [out];
    return out;
  }

  /** Takes everything out, joined. */
  take(): Float32Array {
    const out = this.join();
    this.parts = [];
    this.count = 0;
    return out;
  }
}
