// Share link benchmark, every figure a ratio to a baseline measured in the same run:
//  - `groupAnswers` on 20,000 typed answers (300 distinct, with typos, case and accents), as a
//    ratio to computing their comparison keys alone (target ≤ 3×);
//  - 20,000 distinct texts (every part its own, the worst case for joining) as a ratio to that
//    realistic case (reported).
//
//   cd web && npx tsx ../bench/share/run.mts [--quick]
import { performance } from 'node:perf_hooks';
import { answerKey, groupAnswers } from '../../web/src/online/share/answers.ts';

const quick = process.argv.includes('--quick');
const N = quick ? 5_000 : 20_000;
const REPS = quick ? 3 : 7;

let seed = 7;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const letters = 'abcdefghijklmnopqrstuvwxyz';
const word = (n: number) => Array.from({ length: n }, () => letters[Math.floor(rand() * 26)]).join('');

const bases = Array.from({ length: 300 }, () => `${word(4 + Math.floor(rand() * 8))}${rand() < 0.3 ? ` ${word(5)}` : ''}`);
function variant(text: string): string {
  const r = rand();
  if (r < 0.6) return text;
  if (r < 0.7) return text[0].toUpperCase() + text.slice(1);
  if (r < 0.8) return `  ${text} `;
  if (r < 0.9) return text.replace('e', 'é');
  const i = Math.floor(rand() * text.length);
  return text.slice(0, i) + text.slice(i + 1);
}
const realistic = Array.from({ length: N }, () => variant(bases[Math.floor(Math.pow(rand(), 2) * bases.length)]));
const distinct = Array.from({ length: N }, (_, i) => `${word(6)}${i}`);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
const time = (f: () => unknown) => {
  const out: number[] = [];
  for (let r = 0; r < REPS; r++) {
    const t = performance.now();
    f();
    out.push(performance.now() - t);
  }
  return median(out);
};

const keys = time(() => realistic.map((t) => answerKey(t.trim().replace(/\s+/g, ' '))));
const grouped = time(() => groupAnswers(realistic));
const worst = time(() => groupAnswers(distinct));
const groups = groupAnswers(realistic).length;

console.log(`groupAnswers, ${N} answers of 300 (${groups} groups): ${(grouped / keys).toFixed(2)}× computing their keys (target ≤ 3×)`);
console.log(`groupAnswers, ${N} distinct texts: ${(worst / grouped).toFixed(2)}× the realistic case`);
