// Cutting and captions benchmark, every figure a ratio to a baseline measured in the same run:
//  - `cutMedia` of a 60 s 1080p clip (two kept ranges, re-encoded) through the runner, as a
//    ratio to the same FFmpeg command run directly (target ≤ 1.05×), and media seconds cut per
//    wall second (target ≥ 1× real time);
//  - aligning a 1-hour transcript (9,000 words) to its script and checking captions against
//    it, as ratios to one pass of `buildCues` over the same words, and 900 against 9,000 words
//    (linear: 10× the words within 12× the time);
//  - moving the sidecars of a 1-hour transcript through a cut (target ≤ 50 ms), as a ratio to
//    parsing the transcript's JSON.
//
//   cd web && npx tsx ../bench/cutting/run.mts [--quick]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';
import { FFMPEG, ffmpegDirect as direct, fmt, median } from '../support/ffmpegDirect.mts';

const quick = process.argv.includes('--quick');
const SECONDS = quick ? 20 : 60;
const REPS = quick ? 1 : 3;

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { cutMedia } = await load('/src/media/cutting/cut.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const { alignScript, scriptSide } = await load('/src/media/captions/align.ts');
const { checkAgainstSpeech } = await load('/src/media/captions/speechCheck.ts');
const { buildCues } = await load('/src/media/captions/cues.ts');
const { mapCues, mapTranscript, transcriptWords } = await load('/src/media/cutting/follow.ts');
const { keptRanges } = await load('/src/media/cutting/ranges.ts');
const shell = installNodeShell(host, FFMPEG);
const lib = createHostBackend();
setLibraryBackend(lib);

const time = (f: () => unknown) => {
  const t0 = performance.now();
  f();
  return performance.now() - t0;
};

// --- Cut of a 1080p clip ---
const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-cut-'));
const source = join(work, 'source.mp4');
execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${SECONDS}`,
  '-f', 'lavfi', '-i', `sine=sample_rate=48000:duration=${SECONDS}`, '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', source]);
mkdirSync(join(fakeFs.libraryDir, 'Recordings/Video'), { recursive: true });
const keep = [{ start: 0, end: SECONDS / 3 }, { start: SECONDS / 2, end: SECONDS }];
const keptSeconds = keep.reduce((n, r) => n + r.end - r.start, 0);


const cuts: number[] = [];
const directs: number[] = [];
for (let i = 0; i < REPS; i++) {
  const path = `Recordings/Video/clip${i}.mp4`;
  copyFileSync(source, join(fakeFs.libraryDir, path));
  const runCut = async () => {
    const t0 = performance.now();
    await cutMedia(path, `Recordings/Video/cut${i}.mp4`, keep);
    cuts.push(performance.now() - t0);
  };
  // The direct run repeats the last cut's argument list, whose source copy is the same file.
  const runDirect = async () => {
    const args = shell.spawned.filter((a: string[]) => a.includes('-filter_complex')).at(-1)!;
    const t0 = performance.now();
    await direct([...args.slice(0, -1), join(work, `direct${i}.mp4`)]);
    directs.push(performance.now() - t0);
  };
  // Alternating the order keeps the disk cache from favouring one side.
  if (i % 2 === 0) {
    await runCut();
    await runDirect();
  } else {
    await runDirect();
    await runCut();
  }
}
const cutMs = median(cuts);
console.log(`cut of ${SECONDS} s 1080p (${fmt(keptSeconds, 1)} s kept): ${fmt(cutMs, 0)} ms; same FFmpeg command directly ${fmt(median(directs), 0)} ms`);
console.log(`  ratio to FFmpeg directly: ${fmt(cutMs / median(directs), 3)}× (target ≤ 1.05×)`);
console.log(`  media time per wall time: ${fmt(SECONDS / (cutMs / 1000))}× real time of the source (target ≥ 1×)`);

// --- Aligning and checking a 1-hour transcript ---
const VOCABULARY = 'river town bridge water stone mill road field market harbour light winter summer morning story people'.split(' ');
function scriptAndTranscript(words: number) {
  const texts: string[] = [];
  let seed = 7;
  for (let i = 0; i < words; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    texts.push(`${VOCABULARY[seed % VOCABULARY.length]}${seed % 5 === 0 ? `${i}` : ''}${i % 12 === 11 ? '.' : ''}`);
  }
  // Spoken at 150 words a minute; one word in 40 said differently.
  const spoken = texts.map((t, i) => ({ start: i * 0.4, end: i * 0.4 + 0.3, text: ` ${i % 40 === 39 ? 'something' : t}`, probability: 0.9 }));
  const segments = [];
  for (let i = 0; i < spoken.length; i += 20) {
    const w = spoken.slice(i, i + 20);
    segments.push({ start: w[0].start, end: w[w.length - 1].end, text: w.map((x) => x.text).join(''), words: w });
  }
  return { script: texts.join(' '), transcript: { language: 'en', duration: words * 0.4, segments } };
}

function alignFigures(words: number) {
  const { script, transcript } = scriptAndTranscript(words);
  const captionWords = transcript.segments.flatMap((s: { words: unknown[] }) => s.words);
  const build = median(Array.from({ length: REPS + 2 }, () => time(() => buildCues(captionWords))));
  let cues: unknown[] = [];
  const align = median(Array.from({ length: REPS }, () => time(() => {
    cues = buildCues(alignScript(scriptSide(script, 'script.txt'), transcript).words);
  })));
  const check = median(Array.from({ length: REPS }, () => time(() => checkAgainstSpeech(cues, transcript))));
  return { build, align, check, transcript, cues };
}

alignFigures(900); // warms the compiler up
const small = alignFigures(900);
const big = alignFigures(9000);
console.log(`aligning 9,000 words: ${fmt(big.align, 0)} ms (${fmt(big.align / big.build, 1)}× one buildCues pass of ${fmt(big.build, 1)} ms)`);
console.log(`checking 9,000 words: ${fmt(big.check, 0)} ms (${fmt(big.check / big.build, 1)}× one buildCues pass)`);
console.log(`  targets: both under 1 s; 10× the words: align ${fmt(big.align / small.align, 1)}×, check ${fmt(big.check / small.check, 1)}× the time (≤ 12×)`);

// --- Moving the sidecars of a 1-hour transcript ---
const json = JSON.stringify(big.transcript);
const cutList = keptRanges([{ start: 600, end: 900 }, { start: 1800, end: 1830 }, { start: 3000, end: 3100 }], 3600);
const parse = median(Array.from({ length: REPS + 4 }, () => time(() => JSON.parse(json))));
const move = median(Array.from({ length: REPS + 4 }, () => time(() => {
  const t = JSON.parse(json);
  mapTranscript(t, cutList, 1);
  mapCues(big.cues, cutList, 1, transcriptWords(t));
})));
console.log(`moving the sidecars of a 1-hour transcript through 3 cuts: ${fmt(move, 1)} ms (target ≤ 50 ms), ${fmt(move / parse, 1)}× parsing its JSON (${fmt(parse, 1)} ms)`);

await shell.dispose();
rmSync(work, { recursive: true, force: true });
fakeFs.dispose();
await server.close();
