// Writing a cut: FFmpeg in the app, with two-pass loudness and an encoder that works here;
// then what follows a saved cut (sidecars, chapters, previews, projects). A cut saved over its
// source goes through a temporary file and swaps in only when complete.
import { translate } from '../../core/i18n';
import { diskPath, library, uniquePath, type LibraryBackend } from '../../library/backend';
import { baseName, extension, SIDECAR_SUFFIXES, joinPath, mediaKindOf, parentPath, stem, validateName } from '../../library/paths';
import { hasAppTarget } from '../../shell/platform';
import { availableEncoders, encoderWorked, h264Encoders, NO_H264, probeVideo, type H264Encoder } from '../encoders';
import { runFfmpegSidecar, type RunResult } from '../ffmpeg';
import { finalizingPaths, replaceListed, swapFile } from '../finalize';
import { unavailableText } from '../availability';
import { CAPTIONS_SUFFIX, FILLERS_SUFFIX, readCaptions, readFillers, readSkipped, readTranscript, SKIPPED_SUFFIX, TRANSCRIPT_SUFFIX, writeCaptions, writeFillers, writeSkipped, writeTranscript } from '../captions/sidecars';
import { mapChapters, readChapters, writeChapters } from '../tools/chapters';
import { pictureChanged, pictureFilters, type PictureSettings } from '../tools/picture';
import { rnnoiseFolder } from '../tools/rnnoise';
import { DEFAULT_SOUND, parseLoudnorm, soundChanged, soundFilterChain, speedChanged, type MeasuredLoudness, type SoundSettings } from '../tools/sound';
import { audioArgsFor, canCutInto, cutFfmpegArgs, measureArgs, NOTHING_LEFT, NOTHING_TO_CHANGE, WEBM_ENCODER } from './args';
import { mapCues, mapPlaces, mapTranscript, transcriptWords } from './follow';
import { lastLine, probeStreams } from './probe';
import { totalLength, type Range } from './ranges';

export interface CutOptions {
  soundOnly?: boolean;
  mutes?: readonly Range[];
  sound?: SoundSettings;
  picture?: PictureSettings;
  /** True when nothing is cut. */
  whole?: boolean;
  captions?: 'shift' | 'delete';
  signal?: AbortSignal;
  onProgress?: (fraction: number | null) => void;
  lib?: LibraryBackend;
}

/** What saving a cut tells the rest of the app; the media page and projects hook in here. */
export const cutHooks = {
  forgetPreviews: async (_path: string): Promise<void> => {},
  mediaChanged: async (_path: string, _probe: { duration: number; width: number; height: number }): Promise<void> => {},
  libraryChanged: async (): Promise<void> => {},
  /** Names of the projects that use the file; null when they can't be told. */
  projectsUsing: async (_path: string): Promise<string[] | null> => null,
};

const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'mkv', 'webm'];

export async function canCutWithFfmpeg(path: string, soundOnly = false): Promise<boolean> {
  if (!hasAppTarget()) return false;
  const kind = mediaKindOf(path);
  if (kind !== 'video' && kind !== 'audio') return false;
  const encoders = await availableEncoders().catch(() => new Set<string>());
  const ext = extension(path);
  if (kind === 'audio' || soundOnly) return canCutInto(ext, 'audio', encoders);
  return canCutInto(ext, 'video', encoders);
}

export async function canSaveOver(path: string, soundOnly = false): Promise<boolean> {
  if (mediaKindOf(path) === 'video' && !soundOnly) return true;
  if (!hasAppTarget()) return false;
  return audioArgsFor(extension(path), await availableEncoders().catch(() => new Set<string>())) !== null;
}

const failure = (run: RunResult | null, fallback: string) => new Error(run?.stderr.trim() || translate(fallback));

/** Writes the kept ranges of `input` to `output` (library paths); the same path saves over. */
export async function cutMedia(input: string, output: string, keep: readonly Range[], options: CutOptions = {}): Promise<void> {
  const lib = options.lib ?? library();
  if (keep.length === 0) throw new Error(translate(NOTHING_LEFT));
  const sound = options.sound ?? DEFAULT_SOUND;
  const picture = options.picture;
  const pictureList = picture && pictureChanged(picture) ? pictureFilters(picture) : [];
  if (!hasAppTarget()) {
    if (soundChanged(sound)) throw new Error(unavailableText('sound'));
    if (pictureList.length > 0) throw new Error(unavailableText('picture'));
    await cutInPage(input, output, keep, options, lib);
    return;
  }
  const inDisk = await diskPath(input, lib);
  const streams = await probeStreams(inDisk, options.soundOnly, { signal: options.signal });
  const { video, audio } = streams;
  if (!video && !audio) throw new Error(translate("There's no video or audio to cut."));
  const speed = sound.speed;
  const mutes = options.mutes ?? [];
  const whole = options.whole ?? false;
  const copyVideo = video && whole && !speedChanged(speed) && pictureList.length === 0;
  // A copied picture with nothing to do to the sound: there is no change to make.
  if (copyVideo && !audio) throw new Error(translate(NOTHING_TO_CHANGE));

  const cwd = audio && sound.noise !== 'off' ? await rnnoiseFolder().catch(() => null) : null;
  const rnnoise = cwd !== null;
  const encoders = await availableEncoders();
  const progress = options.onProgress;
  let measured: MeasuredLoudness | null = null;
  let mainShare = { from: 0, scale: 1 };
  const length = totalLength(keep);
  if (audio && sound.loudness) {
    const chain = soundFilterChain(sound, streams.sampleRate, 'measure', rnnoise);
    const run = await runFfmpegSidecar(measureArgs({ input: inDisk, keep, audioFilter: chain }), {
      signal: options.signal,
      cwd: cwd ?? undefined,
      durationSecs: length / speed,
      onProgress: progress && ((f) => progress(f === null ? null : f * 0.2)),
    });
    if (run.code !== 0) throw failure(run, "FFmpeg couldn't measure its sound.");
    measured = parseLoudnorm(run.stderr);
    mainShare = { from: 0.2, scale: 0.8 };
  }
  const audioFilter = audio && soundChanged(sound) ? soundFilterChain(sound, streams.sampleRate, measured, rnnoise, streams.channels) : '';

  const ext = extension(output);
  let candidates: (H264Encoder | null)[];
  if (!video || copyVideo) candidates = [null];
  else if (ext === 'webm') candidates = [WEBM_ENCODER];
  else {
    candidates = await h264Encoders();
    if (candidates.length === 0) throw new Error(translate(NO_H264));
  }

  const write = async (inPath: string, outPath: string) => {
    let last: RunResult | null = null;
    for (const encoder of candidates) {
      const args = cutFfmpegArgs({
        input: inPath,
        output: outPath,
        ext,
        keep,
        mutes,
        video,
        audio,
        encoder,
        copyVideo,
        audioEncoders: encoders,
        audioFilter,
        videoFilter: pictureList,
        speed,
      });
      last = await runFfmpegSidecar(args, {
        signal: options.signal,
        cwd: cwd ?? undefined,
        durationSecs: length / speed,
        onProgress: progress && ((f) => progress(f === null ? null : mainShare.from + mainShare.scale * f)),
      });
      if (last.code === 0) {
        if (encoder && encoder !== WEBM_ENCODER) encoderWorked(encoder);
        return;
      }
    }
    throw failure(last, "FFmpeg couldn't cut the file.");
  };

  if (output === input) {
    await replaceListed(input, write, lib);
    return;
  }
  const outDisk = await diskPath(output, lib);
  try {
    await write(inDisk, outDisk);
  } catch (e) {
    if (await lib.exists(output).catch(() => false)) await lib.remove(output).catch(() => {});
    throw e;
  }
}

/** The browser's road: WebCodecs writes the bytes, which replace the file only once complete. */
async function cutInPage(input: string, output: string, keep: readonly Range[], options: CutOptions, lib: LibraryBackend): Promise<void> {
  const { cutWithWebCodecs } = await import('./webCodecs');
  const bytes = await cutWithWebCodecs(await lib.readBlob(input), extension(output), keep, {
    mutes: options.mutes,
    signal: options.signal,
    onProgress: options.onProgress,
  });
  const blob = new Blob([bytes as unknown as BlobPart]);
  if (output !== input) {
    await lib.writeBlob(output, blob);
    return;
  }
  const { tmp } = finalizingPaths(input);
  try {
    await lib.writeBlob(tmp, blob);
    await swapFile(lib, tmp, input);
  } catch (e) {
    if (await lib.exists(tmp).catch(() => false)) await lib.remove(tmp).catch(() => {});
    throw e;
  }
}

const KEPT_WITH_SAME_TIMING = [TRANSCRIPT_SUFFIX, FILLERS_SUFFIX, CAPTIONS_SUFFIX, SKIPPED_SUFFIX];

interface Carried {
  transcript: Awaited<ReturnType<typeof readTranscript>>;
  fillers: Awaited<ReturnType<typeof readFillers>>;
  cues: Awaited<ReturnType<typeof readCaptions>>;
  places: Awaited<ReturnType<typeof readSkipped>>;
}

async function readCarried(path: string, lib: LibraryBackend): Promise<Carried> {
  const [transcript, fillers, cues, places] = await Promise.all([readTranscript(path, lib), readFillers(path, lib), readCaptions(path, lib), readSkipped(path, lib)]);
  return { transcript, fillers, cues, places };
}

/** Writes the carried sidecars moved through the keep list and the speed beside `to`. */
export async function writeShifted(to: string, c: Carried, keep: readonly Range[], speed: number, lib: LibraryBackend): Promise<void> {
  if (c.transcript) await writeTranscript(to, mapTranscript(c.transcript, keep, speed), lib);
  if (c.fillers) await writeFillers(to, mapTranscript(c.fillers, keep, speed), lib);
  if (c.cues) await writeCaptions(to, mapCues(c.cues, keep, speed, transcriptWords(c.transcript)), lib);
  if (c.places.length > 0) await writeSkipped(to, mapPlaces(c.places, keep, speed), lib);
}

/** The chapters of `from` moved through the cut into `to`'s sidecar, under the same title. */
async function moveChapters(from: string, to: string, keep: readonly Range[], speed: number, lib: LibraryBackend): Promise<void> {
  const chapters = await readChapters(from, lib);
  if (!chapters) return;
  const moved = mapChapters(chapters.chapters, keep, speed);
  if (moved.length > 0) await writeChapters(to, { title: chapters.title, duration: Math.round((totalLength(keep) / speed) * 1_000_000), chapters: moved }, lib);
}

const timingUnchanged = (o: CutOptions) => !!o.whole && !speedChanged(o.sound?.speed ?? 1);

export async function saveCutOver(path: string, keep: readonly Range[], options: CutOptions = {}): Promise<string> {
  const lib = options.lib ?? library();
  const same = timingUnchanged(options);
  const carry = same || (options.captions ?? 'shift') === 'shift';
  const speed = options.sound?.speed ?? 1;
  // Read before the cut: afterwards the old times mean nothing.
  const carried = carry && !same ? await readCarried(path, lib) : null;
  const chapters = await readChapters(path, lib);
  await cutMedia(path, path, keep, options);
  await cutHooks.forgetPreviews(path);
  for (const suffix of SIDECAR_SUFFIXES) {
    if (same && KEPT_WITH_SAME_TIMING.includes(suffix)) continue;
    if (await lib.exists(path + suffix).catch(() => false)) await lib.remove(path + suffix).catch(() => {});
  }
  if (carried) await writeShifted(path, carried, keep, speed, lib);
  if (chapters) {
    const moved = mapChapters(chapters.chapters, keep, speed);
    if (moved.length > 0) await writeChapters(path, { title: chapters.title, duration: Math.round((totalLength(keep) / speed) * 1_000_000), chapters: moved }, lib);
  }
  await cutHooks.libraryChanged();
  const facts = await savedFacts(path, lib);
  await cutHooks.mediaChanged(path, { duration: facts.duration ?? totalLength(keep) / speed, width: facts.width, height: facts.height });
  return path;
}

/** The saved file's length (null when unknown) and picture size (0 when none), by FFmpeg or in the page. */
async function savedFacts(path: string, lib: LibraryBackend): Promise<{ duration: number | null; width: number; height: number }> {
  if (hasAppTarget()) {
    const disk = await diskPath(path, lib);
    const [streams, size] = await Promise.all([probeStreams(disk).catch(() => null), probeVideo(disk).catch(() => null)]);
    return { duration: streams?.duration ?? null, width: size?.width ?? 0, height: size?.height ?? 0 };
  }
  // A browser's library has no disk path; the page's media library reads the file instead.
  try {
    const mb = await import('mediabunny');
    const input = new mb.Input({ source: new mb.BlobSource(await lib.readBlob(path)), formats: mb.ALL_FORMATS });
    const [duration, video] = await Promise.all([input.computeDuration(), input.getPrimaryVideoTrack()]);
    return { duration, width: video?.displayWidth ?? 0, height: video?.displayHeight ?? 0 };
  } catch {
    return { duration: null, width: 0, height: 0 };
  }
}

export async function saveCutAs(path: string, name: string, keep: readonly Range[], options: CutOptions = {}): Promise<string> {
  const lib = options.lib ?? library();
  const problem = validateName(name.trim());
  if (problem) throw new Error(problem);
  const ext = (await canSaveOver(path, options.soundOnly)) ? extension(path) : 'm4a';
  const wanted = joinPath(parentPath(path), `${ext === extension(path) ? name.trim() : stem(name.trim())}.${ext}`);
  const to = await uniquePath(wanted, { lib });
  const same = timingUnchanged(options);
  const carry = same || (options.captions ?? 'shift') === 'shift';
  await cutMedia(path, to, keep, options);
  if (same) {
    for (const suffix of KEPT_WITH_SAME_TIMING) {
      const text = await lib.readText(path + suffix).catch(() => null);
      if (text !== null) await lib.writeText(to + suffix, text);
    }
  } else if (carry) await writeShifted(to, await readCarried(path, lib), keep, options.sound?.speed ?? 1, lib);
  await moveChapters(path, to, keep, options.sound?.speed ?? 1, lib);
  await cutHooks.libraryChanged();
  return to;
}

// --- Keyframe fix ---

export interface KeyframeGap {
  gap: number;
  duration: number;
}

/** Seconds between keyframes of a video that seeks badly; null when it seeks well enough. */
export function keyframeGapFrom(stderr: string): KeyframeGap | null {
  const d = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/.exec(stderr);
  if (!d) return null;
  const duration = Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]);
  const frames = [...stderr.matchAll(/frame=\s*(\d+)/g)];
  const keyframes = frames.length > 0 ? Number(frames[frames.length - 1][1]) : 0;
  if (duration < 20) return null;
  const gap = duration / Math.max(1, keyframes);
  return gap > 10 ? { gap, duration } : null;
}

export async function keyframeGap(path: string, lib: LibraryBackend = library()): Promise<KeyframeGap | null> {
  const ext = extension(path);
  if (!VIDEO_EXTENSIONS.includes(ext)) return null;
  if (ext === 'webm' && !(await availableEncoders()).has('libvpx')) return null;
  const run = await runFfmpegSidecar(['-hide_banner', '-nostdin', '-skip_frame', 'nokey', '-i', await diskPath(path, lib), '-map', '0:v:0', '-an', '-sn', '-fps_mode', 'passthrough', '-f', 'null', '-']);
  if (run.code !== 0) return null;
  return keyframeGapFrom(run.stderr);
}

export function addKeyframesArgs(row: H264Encoder, input: string, output: string, ext: string): string[] {
  return [
    '-hide_banner',
    '-nostdin',
    '-y',
    ...(row.init ?? []),
    '-i',
    input,
    '-map',
    '0',
    '-c',
    'copy',
    ...(row.upload?.length ? ['-vf', row.upload.join(',')] : []),
    '-c:v',
    row.name,
    ...row.args,
    '-g',
    '60',
    '-force_key_frames',
    'expr:gte(t,n_forced*2)',
    '-b:v',
    '8M',
    ...(ext === 'webm' || ext === 'mkv' ? [] : ['-movflags', '+faststart']),
    output,
  ];
}

export async function addKeyframes(
  path: string,
  options: { signal?: AbortSignal; onProgress?: (f: number | null) => void; beforeSwap?: () => void | Promise<void>; lib?: LibraryBackend } = {},
): Promise<void> {
  const lib = options.lib ?? library();
  const ext = extension(path);
  const rows = ext === 'webm' ? [WEBM_ENCODER] : await h264Encoders();
  if (rows.length === 0) throw new Error(translate("There's no video encoder here."));
  await replaceListed(
    path,
    async (input, output) => {
      let last: RunResult | null = null;
      for (const row of rows) {
        last = await runFfmpegSidecar(addKeyframesArgs(row, input, output, ext), { signal: options.signal, onProgress: options.onProgress });
        if (last.code === 0) {
          if (row !== WEBM_ENCODER) encoderWorked(row);
          await options.beforeSwap?.();
          return;
        }
      }
      throw failure(last, "FFmpeg couldn't re-encode the video.");
    },
    lib,
  );
}

export { lastLine, baseName };
