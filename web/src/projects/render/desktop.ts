// The desktop export: every piece of the bake plan rendered by the FFmpeg sidecar into its own
// section file inside a work folder, then joined with captions, chapters and background tracks
// into one MP4 in "Exported". The work folder goes whatever happens.
import { translatable, translate } from '../../core/i18n';
import { diskPath, library, uniquePath } from '../../library/backend';
import { EXPORTED_FOLDER, joinPath } from '../../library/paths';
import type { LibraryBackend } from '../../library/types';
import { writeCaptionTracks, writeCaptions } from '../../media/captions/sidecars';
import { writeVtt, type Cue } from '../../media/captions/vtt';
import { encoderHasWorked, encoderWorked, h264Encoders, videoKbpsFor, type H264Encoder } from '../../media/encoders';
import { runFfmpegSidecar, type RunOptions, type RunResult } from '../../media/ffmpeg';
import { chapterMetadata as ffmpegChapters, writeChapters, type Chapter } from '../../media/tools/chapters';
import { sceneCaptions } from '../captions';
import { fontFamily } from '../draw';
import { assetFilePath, even } from '../projectFile';
import { sceneDuration } from '../timeline';
import { captionTracks, expandTitleAnimations, type Measure } from '../titles';
import type { Bake, InteractionNode, Project, Quality, SceneNode } from '../types';
import { isInteraction, isScene } from '../types';
import { cardSectionJob, concatList, joinJob, sceneSectionJob, sectionImages, soundtrackPictures, type Job, type SectionContext, type SectionImage } from './graph';
import { bakePlan, type Piece, type Plan } from './plan';
import { FileNames } from './safe';
import type { OutputSize, RenderMedia, RenderOptions, RenderResult, SectionOptions, SoundtrackPicture } from './types';

export const NOTHING_TO_EXPORT = translatable("There's nothing to export yet.");
export const NOTHING_TO_RENDER = translatable("There's nothing to render yet.");
export const MEDIA_MISSING = translatable('Some media is missing: {names}.');
export const A_FILE = translatable('a file');
export const NO_ENCODER = translatable('This copy of ffmpeg has no H.264 encoder.');
export const COULDNT_MAKE = translatable("Couldn't make the video: {lines}");
export const COULDNT_MAKE_PLAIN = translatable("Couldn't make the video.");
export const FFMPEG_STOPPED = translatable('ffmpeg stopped.');
export const CHAPTER = translatable('Chapter');
export const STAGE_READY = translatable('Getting ready');
export const STAGE_DRAWING = translatable('Drawing titles, images and cards');
export const STAGE_PART = translatable('Exporting part {i} of {n}');
export const STAGE_JOINING = translatable('Putting it together');
export const STAGE_DONE = translatable('Done');

/** What the export draws with and runs; the page's canvas and the sidecar unless replaced. */
export interface DesktopDeps {
  lib: LibraryBackend;
  run: (args: readonly string[], options: RunOptions) => Promise<RunResult>;
  encoders: () => Promise<H264Encoder[]>;
  /** Draws a section image (titles, stills, masks, blanks, vignettes) as a PNG. */
  drawImage: (image: SectionImage, ctx: { project: Project; size: OutputSize; file: (asset: string) => string | undefined }) => Promise<Blob>;
  /** Draws a card piece as a PNG of the output size. */
  drawCard: (card: { node: InteractionNode; showAnswer: boolean; width: number; height: number; color: string; backdrop: string | null; transparent: boolean }) => Promise<Blob>;
  /** Draws a soundtrack's image fitted into the frame. */
  drawPicture: (file: string, size: OutputSize, fit: 'cover' | 'contain') => Promise<Blob>;
  refresh: () => Promise<void> | void;
  /** Text widths for burned-in captions; without it captions are not burned in. */
  measure?: Measure;
}

export const defaultDesktopDeps = (): DesktopDeps => ({
  lib: library(),
  run: runFfmpegSidecar,
  encoders: h264Encoders,
  drawImage: async (image, ctx) => (await import('./images')).drawSectionImage(image, ctx),
  drawCard: async (card) => (await import('./images')).drawCardImage(card),
  drawPicture: async (file, size, fit) => (await import('./images')).drawFittedPicture(file, size, fit),
  refresh: async () => (await import('../../library/store.svelte')).libraryStore.refresh(),
  measure: typeof document === 'undefined' ? undefined : canvasMeasure(),
});

/** Widths of text at 100 px in a style's font, on a canvas of the page. */
export function canvasMeasure(): Measure | undefined {
  const g = document.createElement('canvas').getContext('2d');
  if (!g) return undefined;
  return (text, style) => {
    g.font = `${style.italic ? 'italic ' : ''}${style.weight} 100px ${fontFamily(style.font)}`;
    return g.measureText(text).width;
  };
}

// --- Pieces shared with the page renderer ---

/** The assets a plan shows and plays: its scenes' items, card backdrops and soundtracks. */
export function planAssets(project: Project, plan: Plan, shown: ReadonlyMap<string, SceneNode>): Set<string> {
  const ids = new Set<string>();
  for (const s of shown.values())
    for (const t of [...s.timeline.video, ...s.timeline.audio]) for (const i of t.items) if (i.asset && (i.kind === 'clip' || i.kind === 'image' || i.kind === 'sound')) ids.add(i.asset);
  for (const p of plan.pieces) {
    const n = project.flow.nodes.find((x) => x.id === p.node);
    if (p.kind === 'card' && isInteraction(n) && typeof n.backdrop === 'object' && 'image' in n.backdrop) ids.add(n.backdrop.image);
  }
  for (const s of plan.soundtracks) {
    const st = project.soundtracks.find((x) => x.id === s.soundtrack);
    if (st) ids.add(st.asset);
  }
  return ids;
}

/**
 * Each scene of the plan once, as the export shows it; with `measure` and the bake's captions
 * "as-styled", the burned-in caption sets become text tracks on top.
 */
export function shownScenes(project: Project, plan: Plan, bake?: Bake, measure?: Measure): Map<string, SceneNode> {
  const shown = new Map<string, SceneNode>();
  const burn = bake?.captions.openCaptions === 'as-styled' && measure && project.captions.some((c) => c.open);
  for (const p of plan.pieces) {
    const n = sceneNode(project, p.node);
    if (p.kind !== 'scene' || !n || shown.has(n.id)) continue;
    const scene = shownScene(n);
    shown.set(n.id, burn ? captionTracks(project, scene, measure) : scene);
  }
  return shown;
}

/** The project size scaled so that its short side is `short`, at `fps`. */
export function outputSize(project: Project, short: number, fps: number): OutputSize {
  const { width, height } = project.settings;
  const k = short / Math.min(width, height);
  return { width: even(width * k), height: even(height * k), fps };
}

/** The export's file name: the bake's pattern with the project name, path characters replaced. */
export function exportFileName(project: Project, bake: Bake): string {
  const name = (bake.fileName || '{project}').replaceAll('{project}', project.name);
  return name.replace(/[\\/:*?"<>|]/g, '-');
}

/** A scene as the export shows it: text animations spelt out. */
export function shownScene(scene: SceneNode): SceneNode {
  return expandTitleAnimations(scene);
}

const sceneNode = (project: Project, id: string): SceneNode | undefined => {
  const n = project.flow.nodes.find((x) => x.id === id);
  return isScene(n) ? n : undefined;
};

export function chapterMarks(project: Project, plan: Plan): Chapter[] {
  const out: Chapter[] = [];
  for (const p of plan.pieces) {
    const n = sceneNode(project, p.node);
    if (p.kind !== 'scene' || !n?.chapter) continue;
    out.push({ at: Math.max(0, p.start), title: n.name?.trim() ? n.name : translate(CHAPTER) });
  }
  return out;
}

/** FFmpeg's chapter metadata of the marks, each ending where the next begins; null without marks. */
export function chapterMetadata(marks: readonly Chapter[], total: number): string | null {
  if (marks.length === 0) return null;
  return ffmpegChapters(marks, total);
}

export interface ExportedCaptions {
  language: string;
  label: string;
  vtt: string;
  cues: Cue[];
}

/** Caption sets with their cues placed on the video; only those the bake embeds unless `all`. */
export function exportCaptions(project: Project, bake: Bake, pieces: readonly Piece[], all = false): ExportedCaptions[] {
  const out: ExportedCaptions[] = [];
  for (const set of project.captions) {
    if (!all && bake.captions.embed !== 'all' && !bake.captions.embed.includes(set.id)) continue;
    const cues: Cue[] = [];
    for (const p of pieces) {
      if (p.kind !== 'scene') continue;
      for (const c of sceneCaptions(project, set.id, p.node)) {
        const start = Math.max(c.start, 0);
        const end = Math.min(c.end, p.duration);
        if (end <= start) continue;
        cues.push({ start: (p.start + start) / 1_000_000, end: (p.start + end) / 1_000_000, text: c.text });
      }
    }
    if (cues.length) out.push({ language: set.language, label: set.label, vtt: writeVtt(cues), cues });
  }
  return out;
}

/** The asset files (absolute paths) and the assets without sound; missing ones fail together. */
export async function mediaForRender(project: Project, ids: Iterable<string>, signal?: AbortSignal, deps: Pick<DesktopDeps, 'lib' | 'run'> = defaultDesktopDeps()): Promise<RenderMedia> {
  const files: Record<string, string> = {};
  const missing: string[] = [];
  const wanted = [...new Set(ids)];
  for (const id of wanted) {
    const asset = project.assets.find((a) => a.id === id);
    const path = asset ? assetFilePath(asset) : null;
    if (!asset || path === null || !(await deps.lib.exists(path).catch(() => false))) {
      missing.push(asset?.name?.trim() ? asset.name : translate(A_FILE));
      continue;
    }
    files[id] = await diskPath(path, deps.lib);
  }
  if (missing.length) throw new Error(translate(MEDIA_MISSING, [missing.join(', ')]));
  // The probes run together: each is mostly FFmpeg starting up, which is also why an unchanged
  // file (same path, size and time) isn't probed twice.
  const videos = wanted.filter((id) => project.assets.find((a) => a.id === id)!.kind === 'video');
  const silent: string[] = [];
  await Promise.all(
    videos.map(async (id) => {
      const path = assetFilePath(project.assets.find((a) => a.id === id)!)!;
      const key = await probeKey(deps.lib, path);
      let hasSound = key === null ? undefined : soundProbes.get(key);
      if (hasSound === undefined) {
        const probe = await deps.run(['-hide_banner', '-i', files[id]], { signal });
        hasSound = /Stream #\d+:\d+.*: Audio:/.test(probe.stderr);
        // A probe that found no streams at all (a damaged file) is asked again next time.
        if (key !== null && /Stream #/.test(probe.stderr)) remember(key, hasSound);
      }
      if (!hasSound) silent.push(id);
    }),
  );
  return { files, silent: videos.filter((id) => silent.includes(id)) };
}

/** Whether each probed file (by path, size and modification time) has sound. */
const soundProbes = new Map<string, boolean>();
const PROBES_KEPT = 500;

function remember(key: string, hasSound: boolean) {
  soundProbes.delete(key);
  soundProbes.set(key, hasSound);
  if (soundProbes.size > PROBES_KEPT) soundProbes.delete(soundProbes.keys().next().value!);
}

/** The file's identity for the probe cache, or null when its size or time is unknown. */
async function probeKey(lib: LibraryBackend, path: string): Promise<string | null> {
  const at = path.lastIndexOf('/');
  const entry = (await lib.list(at < 0 ? '' : path.slice(0, at)).catch(() => [])).find((e) => e.path === path || e.name === path.slice(at + 1));
  if (entry?.sizeBytes === undefined || entry.modifiedMs === undefined) return null;
  return `${path}\n${entry.sizeBytes}\n${entry.modifiedMs}`;
}

const progressLine = /^\s*(frame=|size=|Stream mapping)|^ {2}Stream #/;

/** The user's sentence for a failed run: FFmpeg's last four meaningful lines. */
export function errorText(stderr: string): string {
  const lines = stderr
    .split(/\r?\n|\r/)
    .filter((l) => l.trim() !== '' && !progressLine.test(l))
    .slice(-4)
    .map((l) => l.trim());
  return lines.length ? translate(COULDNT_MAKE, [lines.join(' ')]) : translate(COULDNT_MAKE, [translate(FFMPEG_STOPPED)]);
}

class RunFailed extends Error {}

/** Writes a job's files and runs it; a non-zero exit throws the user's sentence. */
async function runJob(job: Job, name: string, output: string, work: Work, deps: DesktopDeps, opts: { signal?: AbortSignal; seconds: number; onProgress?: (f: number) => void }): Promise<void> {
  for (const f of job.files) await deps.lib.writeText(work.path(f.name), f.text);
  await deps.lib.writeText(work.path(`${name}.filter.txt`), job.filter);
  const args = ['-hide_banner', '-y', ...job.global, ...job.inputs.flat()];
  if (job.filter !== '') args.push('-filter_complex_script', work.abs(`${name}.filter.txt`));
  args.push(...job.output, output);
  const result = await deps.run(args, {
    signal: opts.signal,
    durationSecs: opts.seconds,
    onProgress: (f) => f !== null && opts.onProgress?.(f),
  });
  if (result.code !== 0) throw new RunFailed(errorText(result.stderr));
}

interface Work {
  folder: string;
  root: string;
  path(name: string): string;
  abs(name: string): string;
}

async function makeWork(lib: LibraryBackend): Promise<Work> {
  const folder = joinPath('render.work', crypto.randomUUID());
  await lib.mkdir(folder);
  const root = await diskPath(folder, lib);
  return { folder, root, path: (n) => joinPath(folder, n), abs: (n) => `${root}/${n}` };
}

async function dropWork(lib: LibraryBackend, work: Work | null): Promise<void> {
  if (!work) return;
  await lib.remove(work.folder).catch(() => {});
  await lib.removeEmpty('render.work').catch(() => {});
}

function throwIfAborted(signal?: AbortSignal) {
  if (signal?.aborted) throw signal.reason ?? new DOMException('Aborted', 'AbortError');
}

/** Everything one export needs beyond the plan. */
interface Setup {
  ctx: SectionContext;
  work: Work;
  shown: Map<string, SceneNode>;
}

async function drawImages(setup: Setup, deps: DesktopDeps, scenes: Iterable<SceneNode>, signal?: AbortSignal) {
  const { ctx } = setup;
  for (const scene of scenes)
    for (const img of sectionImages(scene, ctx.size, ctx.names)) {
      throwIfAborted(signal);
      const path = setup.work.path(`${img.key}.png`);
      if (await deps.lib.exists(path)) continue;
      await deps.lib.writeBlob(path, await deps.drawImage(img, { project: ctx.project, size: ctx.size, file: (a) => ctx.files[a] }));
    }
}

async function drawPictures(setup: Setup, deps: DesktopDeps, pictures: readonly SoundtrackPicture[]) {
  for (const pic of pictures) {
    if (pic.kind !== 'image') continue;
    const path = setup.work.path(`across-${setup.ctx.names!.name(pic.track.id)}.png`);
    if (await deps.lib.exists(path)) continue;
    const file = setup.ctx.files[pic.track.asset];
    if (file !== undefined) await deps.lib.writeBlob(path, await deps.drawPicture(file, setup.ctx.size, pic.track.picture?.fit ?? 'cover'));
  }
}

/** The usable encoders and a section context on the first of them. */
async function sectionSetup(
  project: Project,
  size: OutputSize,
  media: RenderMedia,
  w: Work,
  deps: DesktopDeps,
  o: { quality: Quality; audioKbps: number; fragmented?: boolean },
): Promise<{ ctx: SectionContext; encoders: H264Encoder[] }> {
  const encoders = await deps.encoders();
  if (encoders.length === 0) throw new Error(translate(NO_ENCODER));
  const ctx: SectionContext = {
    project,
    size,
    files: media.files,
    silent: new Set(media.silent),
    image: (key) => w.abs(`${key}.png`),
    work: (name) => w.abs(name),
    encoder: encoders[0],
    videoKbps: videoKbpsFor(size, o.quality),
    audioKbps: o.audioKbps,
    names: new FileNames(),
  };
  if (o.fragmented) ctx.fragmented = true;
  return { ctx, encoders };
}

const DRY_ENCODER: H264Encoder = { id: 'dry', name: 'libx264', args: [] };

/**
 * Builds every graph once with stand-in files, so that a project holding a value that can't
 * go into a graph fails before any FFmpeg runs (probing included).
 */
function dryContext(project: Project, size: OutputSize): SectionContext {
  const files = new Proxy({} as Record<string, string>, { get: () => '/dry' });
  return { project, size, files, silent: new Set(), image: (k) => `/dry/${k}.png`, work: (n) => `/dry/${n}`, encoder: DRY_ENCODER, videoKbps: 1, audioKbps: 1, names: new FileNames() };
}

function checkGraphs(project: Project, plan: Plan, shown: Map<string, SceneNode>, size: OutputSize): void {
  const ctx = dryContext(project, size);
  plan.pieces.forEach((piece, i) => {
    if (piece.kind === 'card') cardSectionJob(ctx, piece, 'card', i > 0 ? '/dry/held.mp4' : undefined);
    else sceneSectionJob(ctx, shown.get(piece.node)!, piece, soundtrackPictures(project, plan, i));
  });
  joinJob({ project, plan, sections: plan.pieces.map(() => '/dry/s.mp4'), concatListPath: '/dry/l.txt', fileOf: () => '/dry', silent: new Set(), captions: [], encoder: DRY_ENCODER, videoKbps: 1, audioKbps: 1, fps: size.fps });
}

/**
 * The encoder for sections that the join encodes again (when pieces overlap): they only carry
 * the pictures across, so x264's fastest preset at twice the rate loses little and saves most
 * of their time. Other encoders are left as they are.
 */
export function intermediate(e: H264Encoder): H264Encoder {
  return e.name === 'libx264' ? { ...e, args: [...e.args, '-preset', 'ultrafast'] } : e;
}

/** How many sections FFmpeg renders at once: each run is mostly single-threaded start-up and decoding. */
export function sectionLimit(cores = globalThis.navigator?.hardwareConcurrency || 4): number {
  return Math.max(1, Math.min(4, Math.floor(cores / 2)));
}

/**
 * Runs `count` sections at most `limit` at a time, in order of index, each after the one it
 * names in `after`; with `firstAlone`, section 0 ends before any other starts. The first
 * failure stops the rest, and is the one answered (the others were stopped because of it or a
 * cancel). Resolves when every run has ended.
 */
export async function runSections(
  count: number,
  o: { signal?: AbortSignal; firstAlone: boolean; limit: number; after: (i: number) => number | null; run: (i: number, signal: AbortSignal) => Promise<void> },
): Promise<{ index: number; error: unknown } | null> {
  const round = new AbortController();
  const stop = () => round.abort(o.signal?.reason);
  o.signal?.addEventListener('abort', stop, { once: true });
  if (o.signal?.aborted) stop();
  const runs: Promise<void>[] = [];
  const failures: { index: number; error: unknown }[] = [];
  let free = Math.max(1, o.limit);
  const waiting: (() => void)[] = [];
  const slot = async () => {
    if (free > 0) free--;
    else await new Promise<void>((r) => waiting.push(r));
  };
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else free++;
  };
  const start = (i: number): Promise<void> =>
    (async () => {
      const before = o.after(i);
      if (before !== null) await runs[before];
      await slot();
      try {
        if (round.signal.aborted) throw round.signal.reason ?? new DOMException('Aborted', 'AbortError');
        await o.run(i, round.signal);
      } finally {
        release();
      }
    })().catch((error) => {
      failures.push({ index: i, error });
      round.abort(error);
      throw error;
    });
  try {
    runs.push(start(0));
    if (o.firstAlone) await runs[0].catch(() => {});
    if (failures.length === 0) for (let i = 1; i < count; i++) runs.push(start(i));
    await Promise.allSettled(runs);
  } finally {
    o.signal?.removeEventListener('abort', stop);
  }
  if (failures.length === 0) return null;
  if (o.signal?.aborted) return { index: -1, error: o.signal.reason ?? new DOMException('Aborted', 'AbortError') };
  return failures[0];
}

export async function renderProject(project: Project, bake: Bake, opts: RenderOptions = {}, deps: DesktopDeps = defaultDesktopDeps()): Promise<RenderResult> {
  const { signal } = opts;
  const report = (stage: string, fraction: number) => opts.onProgress?.({ stage: translate(stage), fraction });
  report(STAGE_READY, 0);
  const plan = bakePlan(project, bake);
  if (plan.pieces.length === 0) throw new Error(translate(NOTHING_TO_EXPORT));
  const warnings = [...plan.warnings];

  const shown = shownScenes(project, plan, bake, deps.measure);
  const size = outputSize(project, opts.height ?? Math.min(bake.video.width, bake.video.height), bake.video.fps);
  checkGraphs(project, plan, shown, size);

  const ids = planAssets(project, plan, shown);
  const media = await mediaForRender(project, ids, signal, deps);
  throwIfAborted(signal);

  let work: Work | null = null;
  let output: string | null = null;
  let finished = false;
  try {
    work = await makeWork(deps.lib);
    const w = work;
    const { ctx, encoders } = await sectionSetup(project, size, media, w, deps, { quality: bake.video.quality, audioKbps: bake.audio.bitrateKbps });
    const setup: Setup = { ctx, work: w, shown };
    report(STAGE_DRAWING, 0.02);
    await drawImages(setup, deps, shown.values(), signal);
    const pictures = plan.pieces.map((_, i) => soundtrackPictures(project, plan, i));
    await drawPictures(setup, deps, pictures.flat());

    // Cards are drawn first: a card that holds needs to know whether a scene section comes before it.
    const cardKeys: (string | null)[] = [];
    const heldScene: (number | undefined)[] = [];
    let lastScene: number | undefined;
    for (let i = 0; i < plan.pieces.length; i++) {
      throwIfAborted(signal);
      const piece = plan.pieces[i];
      cardKeys.push(null);
      heldScene.push(undefined);
      if (piece.kind === 'scene') {
        lastScene = i;
        continue;
      }
      const node = project.flow.nodes.find((x) => x.id === piece.node) as InteractionNode;
      const holds = node.backdrop === 'hold';
      const backdrop = typeof node.backdrop === 'object' && 'image' in node.backdrop ? (media.files[node.backdrop.image] ?? null) : null;
      const color = typeof node.backdrop === 'object' && 'color' in node.backdrop ? node.backdrop.color : project.settings.background;
      cardKeys[i] = `card-${i}-${ctx.names!.name(node.id)}`;
      if (holds) heldScene[i] = lastScene;
      const blob = await deps.drawCard({ node, showAnswer: piece.showAnswer, width: size.width, height: size.height, color, backdrop: holds ? null : backdrop, transparent: holds && lastScene !== undefined });
      await deps.lib.writeBlob(w.path(`${cardKeys[i]}.png`), blob);
    }

    const sections = plan.pieces.map((_, i) => w.abs(`section-${i}.mp4`));
    const total = plan.pieces.reduce((t, p) => t + p.duration, 0);
    const fractions = plan.pieces.map(() => 0);
    // Parts finish out of order; the stage names the first unfinished one and passes through
    // every part on its way, so it reads "part 1, 2, 3 …" as when they ran one by one.
    let stageAt = -1;
    const progress = (i: number, f: number) => {
      fractions[i] = f;
      const open = fractions.findIndex((x) => x < 1);
      const upTo = open < 0 ? plan.pieces.length - 1 : open;
      const fraction = 0.05 + (0.85 * plan.pieces.reduce((t, p, k) => t + fractions[k] * p.duration, 0)) / total;
      // Without a listener there is nothing to pass through (and an optional call would skip the step).
      if (!opts.onProgress) return;
      for (; stageAt < upTo; stageAt++) opts.onProgress({ stage: translate(STAGE_PART, [stageAt + 2, plan.pieces.length]), fraction });
      opts.onProgress({ stage: translate(STAGE_PART, [upTo + 1, plan.pieces.length]), fraction });
    };
    const runSection = async (i: number, roundSignal: AbortSignal) => {
      const piece = plan.pieces[i];
      const job =
        piece.kind === 'card'
          ? cardSectionJob(ctx, piece, cardKeys[i]!, heldScene[i] !== undefined ? sections[heldScene[i]!] : undefined)
          : sceneSectionJob(ctx, shown.get(piece.node)!, piece, pictures[i]);
      warnings.push(...job.warnings);
      await runJob(job, `section-${i}`, sections[i], w, deps, { signal: roundSignal, seconds: piece.duration / 1_000_000, onProgress: (f) => progress(i, Math.min(f, 0.999)) });
      progress(i, 1);
    };
    progress(0, 0);
    const reencoded = plan.pieces.some((p, i) => i > 0 && p.overlapIn);
    const joinKbps = ctx.videoKbps;
    if (reencoded) ctx.videoKbps = joinKbps * 2;
    let encoderAt = 0;
    ctx.encoder = reencoded ? intermediate(encoders[0]) : encoders[0];
    for (;;) {
      throwIfAborted(signal);
      // Only the first section may find that the encoder doesn't work here. While that is still
      // possible and would change the encoder, it runs alone; otherwise every section starts at once.
      const canFallBack = encoderAt + 1 < encoders.length;
      const failed = await runSections(plan.pieces.length, {
        signal,
        firstAlone: canFallBack && !encoderHasWorked(ctx.encoder),
        limit: sectionLimit(),
        after: (i) => (heldScene[i] !== undefined ? heldScene[i]! : null),
        run: runSection,
      });
      if (!failed) break;
      if (failed.index === 0 && failed.error instanceof RunFailed && canFallBack) {
        ctx.encoder = reencoded ? intermediate(encoders[++encoderAt]) : encoders[++encoderAt];
        fractions.fill(0);
        continue;
      }
      throw failed.error;
    }
    throwIfAborted(signal);

    encoderWorked(ctx.encoder);
    report(STAGE_JOINING, 0.9);
    await deps.lib.writeText(w.path('sections.txt'), concatList(sections));
    const captions = exportCaptions(project, bake, plan.pieces);
    const captionFiles = [];
    for (let i = 0; i < captions.length; i++) {
      await deps.lib.writeText(w.path(`captions-${i}.vtt`), captions[i].vtt);
      captionFiles.push({ path: w.abs(`captions-${i}.vtt`), language: captions[i].language, label: captions[i].label });
    }
    const marks = bake.chapters ? chapterMarks(project, plan) : [];
    const meta = chapterMetadata(marks, plan.duration);
    if (meta !== null) await deps.lib.writeText(w.path('chapters.txt'), meta);

    await deps.lib.mkdir(EXPORTED_FOLDER);
    output = await uniquePath(joinPath(EXPORTED_FOLDER, `${exportFileName(project, bake)}.mp4`), { lib: deps.lib });
    // Holds the name while FFmpeg writes, so that a second export picks another.
    await deps.lib.writeText(output, '');
    const job = joinJob({
      project,
      plan,
      sections,
      concatListPath: w.abs('sections.txt'),
      fileOf: (a) => media.files[a],
      silent: ctx.silent,
      captions: captionFiles,
      ...(meta !== null ? { chaptersPath: w.abs('chapters.txt') } : {}),
      encoder: encoders[encoderAt],
      videoKbps: joinKbps,
      audioKbps: ctx.audioKbps,
      fps: size.fps,
    });
    await runJob(job, 'join', await diskPath(output, deps.lib), w, deps, {
      signal,
      seconds: plan.duration / 1_000_000,
      onProgress: (f) => opts.onProgress?.({ stage: translate(STAGE_JOINING), fraction: 0.9 + 0.1 * f }),
    });

    await writeChapters(output, { title: project.name, duration: plan.duration, chapters: marks }, deps.lib);
    if (captions.length) await writeCaptions(output, captions[0].cues, deps.lib);
    const allSets = exportCaptions(project, bake, plan.pieces, true);
    if (allSets.length) await writeCaptionTracks(output, allSets.map((c) => ({ language: c.language, label: c.label, vtt: c.vtt })), deps.lib);
    finished = true;
    report(STAGE_DONE, 1);
    await Promise.resolve(deps.refresh()).catch(() => {});
    return { path: output, warnings: [...new Set(warnings)] };
  } finally {
    if (!finished && output !== null) {
      const out = output;
      await deps.lib.remove(out).catch(() => {});
      for (const s of ['.chapters.json', '.captions.vtt', '.caption-tracks.json']) await deps.lib.remove(out + s).catch(() => {});
    }
    await dropWork(deps.lib, work);
  }
}

/** One scene as one MP4 at `opts.output` (an absolute path); used to share a project. */
export async function renderSection(
  project: Project,
  step: SceneNode,
  size: OutputSize,
  pictures: readonly SoundtrackPicture[],
  opts: SectionOptions,
  deps: DesktopDeps = defaultDesktopDeps(),
): Promise<{ warnings: string[] }> {
  const scene = shownScene(step);
  const piece = { duration: sceneDuration(scene) };
  if (piece.duration <= 0) throw new Error(translate(NOTHING_TO_RENDER));
  sceneSectionJob(dryContext(project, size), scene, piece, pictures);
  const ids = new Set<string>();
  for (const t of [...scene.timeline.video, ...scene.timeline.audio]) for (const i of t.items) if (i.asset) ids.add(i.asset);
  for (const p of pictures) ids.add(p.track.asset);
  const media = opts.media ?? (await mediaForRender(project, ids, opts.signal, deps));
  let work: Work | null = null;
  try {
    work = await makeWork(deps.lib);
    const w = work;
    const { ctx, encoders } = await sectionSetup(project, size, media, w, deps, { quality: opts.quality ?? 'standard', audioKbps: opts.audioKbps ?? 128, fragmented: opts.fragmented });
    const setup: Setup = { ctx, work: w, shown: new Map([[scene.id, scene]]) };
    await drawImages(setup, deps, [scene], opts.signal);
    await drawPictures(setup, deps, pictures);
    for (let e = 0; e < encoders.length; e++) {
      ctx.encoder = encoders[e];
      const job = sceneSectionJob(ctx, scene, piece, pictures);
      job.output.push('-f', 'mp4');
      try {
        await runJob(job, 'section', opts.output, w, deps, { signal: opts.signal, seconds: piece.duration / 1_000_000, onProgress: opts.onProgress });
        encoderWorked(ctx.encoder);
        return { warnings: [...new Set(job.warnings)] };
      } catch (err) {
        if (!(err instanceof RunFailed) || e === encoders.length - 1 || encoderHasWorked(ctx.encoder)) throw err;
      }
    }
    throw new Error(translate(COULDNT_MAKE_PLAIN));
  } finally {
    await dropWork(deps.lib, work);
  }
}

