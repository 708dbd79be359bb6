// Follower benchmark: quality of the reading position against the truth of a
// simulated speaker, and the cost of buildScript and Follower.update at
// 1,000, 10,000 and 100,000 words. Speeds are given as absolute medians and
// as ratios to a plain pass over the script's words measured in this process.
//
//   npm --prefix web run bench:follower [-- --quick] [-- --check]
//
// --check also replays the streams of up to 10,000 words through a plain
// transcription of the rules (no index, no caches, a far jump that walks the
// whole script) and reports any update where the positions differ;
// --check-all does so at 100,000 words too (slow: minutes).

import { performance } from 'node:perf_hooks';
import { Follower, buildScript, type ScriptModel } from '../../web/src/prompter/follow';
import { plainTextToBlocks } from '../../web/src/prompter/script';
import { heardWords, languageProfile } from '../../web/src/prompter/words';
import { type Reading, makeScript, rng, scriptText, simulateReading, vocabulary } from './material';
import { ReferenceFollower } from './reference';

const args = new Set(process.argv.slice(2));
const quick = args.has('--quick');
const checkAll = args.has('--check-all');
const check = args.has('--check') || checkAll;
const checkLimit = checkAll ? Infinity : 20000;
const SIZES = quick ? [1000, 10000] : [1000, 10000, 100000];
const en = languageProfile('en-US');
const vocab = vocabulary(11);

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)]! : NaN;
}
function percentile(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)]! : NaN;
}
const fmt = (x: number, d = 3) => x.toFixed(d);

/** The baseline: one plain pass over the words, summing their lengths. */
let sink = 0;
function baselinePass(words: readonly string[]): void {
  let total = 0;
  for (let i = 0; i < words.length; i++) total += words[i]!.length;
  sink += total;
}
function baselineMs(words: readonly string[], reps: number): number {
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const t = performance.now();
    baselinePass(words);
    times.push(performance.now() - t);
  }
  return median(times);
}

interface Quality {
  events: number;
  mean: number;
  p95: number;
  max: number;
  offBy5: number;
  overruns: number;
  recoveries: { kind: string; words: number; events: number }[];
  mismatches: number;
  updateMs: number[];
}

function runReading(model: ScriptModel, reading: Reading): Quality {
  const f = new Follower(model.words, en, model.names);
  const ref = check && model.words.length <= checkLimit ? new ReferenceFollower(model.words, en, model.names) : null;
  // Stops before index k, for counting unspoken sentence ends between truth and position.
  const stopsBefore = new Int32Array(model.words.length + 1);
  for (let k = 0; k < model.words.length; k++) stopsBefore[k + 1] = stopsBefore[k]! + reading.stops[k]!;
  const errors: number[] = [];
  const updateMs: number[] = [];
  let overruns = 0;
  let mismatches = 0;
  for (const ev of reading.events) {
    const heard = heardWords(ev.text, en);
    const t = performance.now();
    f.update(heard);
    updateMs.push(performance.now() - t);
    if (ref) {
      ref.update(heard);
      if (ref.position !== f.position) {
        mismatches++;
        ref.position = f.position;
      }
    }
    errors.push(Math.abs(f.position - ev.truth));
    // Past a sentence end the speaker hasn't said: a stop s with truth < s < position.
    if (f.position > ev.truth + 1 && stopsBefore[f.position]! - stopsBefore[ev.truth + 1]! > 0) overruns++;
  }
  // Recovery: script words said from the disruption until the position is within 1 word again.
  const recoveries = reading.disruptions.map((d) => {
    const from = reading.events[d.event];
    for (let e = d.event; e < reading.events.length && from; e++) {
      if (errors[e]! <= 1) return { kind: d.kind, words: reading.events[e]!.spoken - from.spoken + 1, events: e - d.event };
    }
    return { kind: d.kind, words: Infinity, events: Infinity };
  });
  const sum = errors.reduce((a, b) => a + b, 0);
  return {
    events: errors.length,
    mean: sum / errors.length,
    p95: percentile(errors, 0.95),
    max: Math.max(...errors),
    offBy5: errors.filter((e) => e > 5).length / errors.length,
    overruns,
    recoveries,
    mismatches,
    updateMs,
  };
}

/** Updates whose words stand at one place far from the position: forced far jumps. */
function farJumpTimes(model: ScriptModel, trials: number): { ms: number[]; jumped: number } {
  const r = rng(5);
  const f = new Follower(model.words, en, model.names);
  const n = model.words.length;
  const ms: number[] = [];
  let jumped = 0;
  for (let t = 0; t < trials; t++) {
    // A phrase that occurs exactly once, far from the current place.
    let end = -1;
    for (let tries = 0; tries < 50 && end < 0; tries++) {
      const e = 8 + Math.floor(r() * (n - 8));
      if (Math.abs(e - f.position) < 100 && n > 300) continue;
      if (countPhrase(model.words, model.words.slice(e - 4, e + 1)) === 1) end = e;
    }
    if (end < 0) continue;
    const heard = model.words.slice(end - 7, end + 1);
    const t0 = performance.now();
    f.update(heard);
    ms.push(performance.now() - t0);
    if (f.position === end) jumped++;
  }
  return { ms, jumped };
}

function countPhrase(words: readonly string[], phrase: readonly string[]): number {
  let count = 0;
  outer: for (let e = phrase.length - 1; e < words.length; e++) {
    for (let r = 0; r < phrase.length; r++) if (words[e - r] !== phrase[phrase.length - 1 - r]) continue outer;
    count++;
  }
  return count;
}

/** Updates made of eight words that are nowhere in the script. */
function unknownTimes(model: ScriptModel, trials: number): number[] {
  const r = rng(9);
  const f = new Follower(model.words, en, model.names);
  const ms: number[] = [];
  for (let t = 0; t < trials; t++) {
    f.position = Math.floor(r() * model.words.length);
    const heard = Array.from({ length: 8 }, (_, i) => `zqx${t}v${i}`);
    const t0 = performance.now();
    f.update(heard);
    ms.push(performance.now() - t0);
  }
  return ms;
}

/**
 * buildScript and the Follower constructor, with an allocating baseline: the
 * same text split at white space into one small object per word.
 */
function buildTimes(words: number, reps: number): { build: number; construct: number; split: number } {
  const text = scriptText(words, vocab, 1000 + words);
  const blocks = plainTextToBlocks(text);
  const builds: number[] = [];
  const constructs: number[] = [];
  const splits: number[] = [];
  for (let i = 0; i < reps; i++) {
    let t = performance.now();
    const model = buildScript(blocks);
    builds.push(performance.now() - t);
    t = performance.now();
    new Follower(model.words, en, model.names);
    constructs.push(performance.now() - t);
    t = performance.now();
    sink += text.split(/\s+/).map((w) => ({ text: w })).length;
    splits.push(performance.now() - t);
  }
  return { build: median(builds), construct: median(constructs), split: median(splits) };
}

// Warm up every path once so the JIT has settled before timing.
{
  const model = makeScript(3000, vocab, 3);
  runReading(model, simulateReading(model, vocab, 4));
  farJumpTimes(model, 50);
  unknownTimes(model, 200);
  buildTimes(3000, 3);
}

console.log(`Follower benchmark${quick ? ' (quick)' : ''}${check ? ', checked against the plain rules' : ''}`);
console.log('Reading: 6% word errors (substituted, dropped, doubled), 3% fillers, partials in bursts with the last word cut short in 30%,');
console.log('         per 1,000 words one skipped paragraph, one re-read sentence and three ad-libs of 3-8 words.\n');

const rows: string[][] = [];
for (const size of SIZES) {
  const model = makeScript(size, vocab, 1000 + size);
  const reading = simulateReading(model, vocab, 2000 + size);
  const q = runReading(model, reading);
  const base = baselineMs(model.words.slice(0, 1000), 2001);
  const far = farJumpTimes(model, 300);
  const unknown = unknownTimes(model, 1000);
  const build = buildTimes(size, size >= 100000 ? 5 : 11);
  const skips = q.recoveries.filter((x) => x.kind === 'skip');
  const rereads = q.recoveries.filter((x) => x.kind === 'reread');
  const rec = (xs: typeof skips) =>
    xs.length ? `${fmt(xs.reduce((a, b) => a + b.words, 0) / xs.length, 1)} words mean, ${Math.max(...xs.map((x) => x.words))} max (n=${xs.length})` : 'none';
  const upd = median(q.updateMs);
  console.log(`== ${size.toLocaleString('en')} words (${model.words.length} in the model, ${reading.spokenWords} spoken, ${q.events} recogniser events)`);
  console.log(`  position error    mean ${fmt(q.mean)}  p95 ${q.p95}  max ${q.max}  off by >5: ${fmt(q.offBy5 * 100, 2)}%`);
  console.log(`  overruns past an unspoken sentence end: ${q.overruns}`);
  console.log(`  recovery to within 1 word: after a skip ${rec(skips)}; after a re-read ${rec(rereads)}`);
  if (check && size <= checkLimit) console.log(`  updates differing from the plain rules: ${q.mismatches}`);
  console.log(`  baseline (plain pass over 1,000 words)  median ${fmt(base * 1000, 2)} µs`);
  console.log(`  update, reading   median ${fmt(upd, 4)} ms  p95 ${fmt(percentile(q.updateMs, 0.95), 4)} ms  max ${fmt(Math.max(...q.updateMs), 3)} ms  = ${fmt(upd / base, 1)} × baseline`);
  console.log(`  update, far jump  median ${fmt(median(far.ms), 4)} ms  max ${fmt(Math.max(...far.ms), 3)} ms  = ${fmt(median(far.ms) / base, 1)} × baseline  (${far.jumped}/${far.ms.length} jumped)`);
  console.log(`  update, unknown   median ${fmt(median(unknown), 4)} ms  max ${fmt(Math.max(...unknown), 3)} ms  = ${fmt(median(unknown) / base, 1)} × baseline`);
  console.log(`  split baseline (text split into one object per word)  median ${fmt(build.split, 2)} ms`);
  console.log(`  buildScript       median ${fmt(build.build, 2)} ms = ${fmt(build.build / build.split, 1)} × split baseline`);
  console.log(`  Follower()        median ${fmt(build.construct, 2)} ms = ${fmt(build.construct / build.split, 1)} × split baseline\n`);
  rows.push([String(size), fmt(q.mean), String(q.p95), String(q.overruns), fmt(upd, 4), fmt(median(far.ms), 4), fmt(median(unknown), 4), fmt(build.build, 1)]);
}
console.log('summary: words | mean err | p95 | overruns | update ms | far jump ms | unknown ms | buildScript ms');
for (const r of rows) console.log(`         ${r.join(' | ')}`);
if (sink === 0) console.log('');
