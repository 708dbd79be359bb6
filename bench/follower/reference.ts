// A plain transcription of the follower's rules with no index, no caches and
// a far jump that walks the whole script. The optimised Follower must give
// the same position after every update.

import { type LanguageProfile, defaultProfile, looseMatch, matchScore } from '../../web/src/prompter/words';

interface Cell {
  score: number;
  fresh: number;
  firstFresh: number;
}

export class ReferenceFollower {
  position = -1;
  private readonly set: Set<string>;
  private readonly adjacent = new Set<string>();
  private readonly joined = new Map<string, [string, string]>();

  constructor(
    readonly words: readonly string[],
    readonly lang: LanguageProfile = defaultProfile(),
    readonly names: ReadonlySet<string> = new Set(),
  ) {
    this.set = new Set(words);
    for (let k = 1; k < words.length; k++) {
      this.adjacent.add(`${words[k - 1]} ${words[k]}`);
      this.joined.set(words[k - 1]! + words[k]!, [words[k - 1]!, words[k]!]);
    }
  }

  private scoreAt(w: string, k: number): number {
    return matchScore(w, this.words[k]!, this.lang, this.names.has(this.words[k]!));
  }

  update(heard: readonly string[]): boolean {
    const last10 = heard.slice(-10);
    const merged: string[] = [];
    for (let i = 0; i < last10.length; i++) {
      const w = last10[i]!;
      if (i + 1 < last10.length && this.set.has(w + last10[i + 1]) && !this.adjacent.has(`${w} ${last10[i + 1]}`)) {
        merged.push(w + last10[i + 1]);
        i++;
      } else if (!this.set.has(w) && this.joined.has(w)) merged.push(...this.joined.get(w)!);
      else merged.push(w);
    }
    const H = merged.slice(-8);
    if (!H.length || !this.words.length) return false;
    const lo = Math.max(0, this.position - 16);
    const hi = Math.min(this.words.length, this.position + 41);
    const c = this.align(H, lo, hi);
    let target: number | null;
    if (c && this.accepts(H, c)) target = c.end;
    else if (this.oneWord(H)) target = this.position + 1;
    else target = this.far(H, lo, hi);
    if (target === null || target === this.position) return false;
    this.position = target;
    return true;
  }

  private align(H: string[], lo: number, hi: number): (Cell & { end: number }) | null {
    const W = hi - lo;
    const zero = (): Cell => ({ score: 0, fresh: 0, firstFresh: -1 });
    let prev: Cell[] = Array.from({ length: W + 1 }, zero);
    for (let i = 0; i < H.length; i++) {
      const row: Cell[] = [zero()];
      for (let j = 1; j <= W; j++) {
        const k = lo + j - 1;
        const s = this.scoreAt(H[i]!, k);
        const d = prev[j - 1]!;
        const options: Cell[] = [
          zero(),
          {
            score: d.score + (s === 2 ? 2 : s === 1 ? 1 : -1),
            fresh: s >= 1 && k > this.position ? d.fresh + 1 : d.fresh,
            firstFresh: s >= 1 && k > this.position && d.firstFresh === -1 ? k : d.firstFresh,
          },
          { ...prev[j]!, score: prev[j]!.score - 1 },
          { ...row[j - 1]!, score: row[j - 1]!.score - 1 },
        ];
        let best = options[0]!;
        for (const o of options) if (o.score > best.score) best = o;
        row.push(best);
      }
      prev = row;
    }
    let found: (Cell & { end: number }) | null = null;
    let bestAdj = -Infinity;
    for (let j = 1; j <= W; j++) {
      const k = lo + j - 1;
      if (this.scoreAt(H[H.length - 1]!, k) < 1 || prev[j]!.score <= 0) continue;
      const adj = prev[j]!.score - 0.1 * Math.abs(k - (this.position + 1));
      if (adj > bestAdj) {
        bestAdj = adj;
        found = { ...prev[j]!, end: k };
      }
    }
    return found;
  }

  private accepts(H: string[], c: Cell & { end: number }): boolean {
    const step = c.end - this.position;
    if (step === 0) return false;
    if (step < 0) return this.backward(H, c.end);
    if (c.fresh < 1) return false;
    if (step <= 2) return true;
    const gap = c.firstFresh - this.position - 1;
    const span = c.end - c.firstFresh + 1;
    if (gap <= 1 && c.fresh >= 2 && 2 * c.fresh > span) return true;
    return this.exact(H, c.end, step > 4 ? 3 : 2);
  }

  private backward(H: string[], end: number): boolean {
    let n = 0;
    while (n < H.length && end - n >= 0 && this.scoreAt(H[H.length - 1 - n]!, end - n) === 2) n++;
    if (n < 3 || n === H.length) return false;
    const bridge = H[H.length - 1 - n]!;
    for (let k = Math.max(0, this.position - 2); k < Math.min(this.words.length, this.position + 5); k++) {
      if (this.scoreAt(bridge, k) >= 1) return true;
    }
    return false;
  }

  private oneWord(H: string[]): boolean {
    const next = this.position + 1;
    if (next < 0 || next >= this.words.length) return false;
    return (
      looseMatch(H[H.length - 1]!, this.words[next]!, this.lang, this.names.has(this.words[next]!)) &&
      this.exact(H.slice(0, -1), this.position, 2)
    );
  }

  private exact(H: string[], e: number, k: number): boolean {
    if (H.length < k || e + 1 < k) return false;
    for (let r = 1; r <= k; r++) if (this.scoreAt(H[H.length - r]!, e + 1 - r) !== 2) return false;
    return true;
  }

  private far(H: string[], lo: number, hi: number): number | null {
    if (H.length < 5) return null;
    let noted: number | null = null;
    for (let e = 4; e < this.words.length; e++) {
      if (!this.exact(H, e, 5)) continue;
      if ((lo <= e && e < hi) || noted !== null) return null;
      noted = e;
    }
    return noted;
  }
}
