// Export inside the page, where there is no FFmpeg (the app served to browsers): what this
// browser can encode, the frame grid shared with the FFmpeg path, and the in-page renderers.
import { translatable, translate } from '../../core/i18n';
import { library } from '../../library/backend';
import { unavailableText } from '../../media/availability';
import { assetFilePath } from '../projectFile';
import type { Bake, Project, SceneNode } from '../types';
import { bakePlan } from './plan';
import { A_FILE, MEDIA_MISSING, NOTHING_TO_EXPORT, outputSize } from './desktop';
import type { OutputSize, RenderMedia, RenderOptions, RenderResult, SectionOptions, SoundtrackPicture } from './types';

export const NO_WEBCODECS = translatable('it has no WebCodecs encoders');
export const NO_MIXING = translatable("it can't mix sound for a video");
export const NO_SOUND_CODEC = translatable("it can't encode sound (AAC or Opus) for a video");
export const NO_VIDEO_CODEC = translatable("it can't encode video (H.264, VP9, VP8 or AV1)");
export const NO_SIZE = translatable("it can't encode video at {width} × {height}");
export const SMALLER = translatable('Or pick a smaller size.');
export const WEB_ONLY = translatable('Rendering in the browser is for the web app.');
export const CHAPTERS_NEXT_TO = translatable(
  "The chapters couldn't be added to the video file, so they're saved next to it, where Post to… can still use them. To have them in the file, export in the Quorvel app.",
);

export type VideoCodecName = 'avc' | 'vp9' | 'vp8' | 'av1';
export type AudioCodecName = 'aac' | 'opus';

export interface BrowserSupport {
  format: 'mp4' | 'webm' | null;
  video: VideoCodecName | null;
  audio: AudioCodecName | null;
  /** The 2D canvas takes CSS filters. */
  filters: boolean;
  /** The audio codec that goes with H.264 for share sections. */
  sections: AudioCodecName | null;
  audioCodecs: AudioCodecName[];
  reason: string | null;
}

/** The codecs a browser has, as `browserSupport` finds them; a seam for tests. */
export interface CodecFacts {
  encoders: boolean;
  offlineAudio: boolean;
  video: VideoCodecName[];
  audio: AudioCodecName[];
  filters: boolean;
  /** Test seam: the largest frame (in pixels) the encoders take. */
  largest?: number;
}

let support: Promise<BrowserSupport> | null = null;
let forced: Partial<CodecFacts> | null = null;

const VIDEO_ORDER: readonly VideoCodecName[] = ['avc', 'vp9', 'vp8', 'av1'];
const AUDIO_ORDER: readonly AudioCodecName[] = ['aac', 'opus'];

/** The format and codecs picked from what a browser encodes. */
export function supportFrom(f: CodecFacts): BrowserSupport {
  const refusal = (why: string) => unavailableText('render', undefined, { why: translate(why) });
  const base = { filters: f.filters, audioCodecs: [...f.audio], sections: null as AudioCodecName | null };
  if (!f.encoders) return { ...base, format: null, video: null, audio: null, audioCodecs: [], reason: refusal(NO_WEBCODECS) };
  if (!f.offlineAudio) return { ...base, format: null, video: null, audio: null, reason: refusal(NO_MIXING) };
  const has = (c: string) => (f.video as string[]).includes(c) || (f.audio as string[]).includes(c);
  const sections: AudioCodecName | null = has('avc') ? (has('aac') ? 'aac' : has('opus') ? 'opus' : null) : null;
  const pick = (format: 'mp4' | 'webm', video: VideoCodecName, audio: AudioCodecName): BrowserSupport => ({ ...base, sections, format, video, audio, reason: null });
  if (has('avc') && has('aac')) return pick('mp4', 'avc', 'aac');
  for (const v of ['vp9', 'vp8', 'av1'] as const) if (has(v) && has('opus')) return pick('webm', v, 'opus');
  if (has('avc') && has('opus')) return pick('mp4', 'avc', 'opus');
  for (const v of ['vp9', 'av1'] as const) if (has(v) && has('aac')) return pick('mp4', v, 'aac');
  return { ...base, sections, format: null, video: null, audio: null, reason: refusal(f.video.length ? NO_SOUND_CODEC : NO_VIDEO_CODEC) };
}

const CODEC_STRINGS: Record<VideoCodecName, string> = { avc: 'avc1.640028', vp9: 'vp09.00.40.08', vp8: 'vp8', av1: 'av01.0.08M.08' };
const AUDIO_STRINGS: Record<AudioCodecName, string> = { aac: 'mp4a.40.2', opus: 'opus' };

/** Video codecs this browser encodes at a size, in order of preference (cached per size). */
const bySize = new Map<string, Promise<VideoCodecName[]>>();
export function videoCodecsAt(width: number, height: number, fps = 30): Promise<VideoCodecName[]> {
  if (forced?.largest !== undefined && width * height > forced.largest) return Promise.resolve([]);
  const key = `${width}x${height}@${fps}`;
  let p = bySize.get(key);
  if (!p) {
    p = (async () => {
      if (typeof VideoEncoder === 'undefined') return [];
      const out: VideoCodecName[] = [];
      for (const c of VIDEO_ORDER) {
        const r = await VideoEncoder.isConfigSupported({ codec: CODEC_STRINGS[c], width, height, framerate: fps, bitrate: 4_000_000 }).catch(() => null);
        if (r?.supported) out.push(c);
      }
      return out;
    })();
    bySize.set(key, p);
  }
  return p;
}

async function codecFacts(): Promise<CodecFacts> {
  const encoders = typeof VideoEncoder !== 'undefined' && typeof AudioEncoder !== 'undefined' && typeof VideoDecoder !== 'undefined' && typeof AudioDecoder !== 'undefined';
  const offlineAudio = typeof OfflineAudioContext !== 'undefined';
  const video = encoders ? await videoCodecsAt(1280, 720) : [];
  const audio: AudioCodecName[] = [];
  if (encoders)
    for (const a of AUDIO_ORDER) {
      const r = await AudioEncoder.isConfigSupported({ codec: AUDIO_STRINGS[a], numberOfChannels: 2, sampleRate: 48000, bitrate: 128_000 }).catch(() => null);
      if (r?.supported) audio.push(a);
    }
  let filters = false;
  try {
    filters = typeof document !== 'undefined' && 'filter' in (document.createElement('canvas').getContext('2d') ?? {});
  } catch {
    filters = false;
  }
  return { encoders, offlineAudio, video, audio, filters };
}


/** What this browser can export; computed once per page. */
export function browserSupport(): Promise<BrowserSupport> {
  return (support ??= codecFacts().then((f) => supportFrom({ ...f, ...forced })));
}

/** Test seam: replaces some of the facts found (e.g. forcing H.264 + Opus) and forgets the answer. */
export function forceCodecFacts(facts: Partial<CodecFacts> | null): void {
  forced = facts;
  support = null;
}

// --- The frame grid ---

export interface FrameContext {
  duration: number;
  size: OutputSize;
}

export const frameCount = (ctx: FrameContext): number => Math.max(1, Math.ceil((ctx.duration * ctx.size.fps) / 1_000_000 - 1e-6));
export const frameTime = (ctx: FrameContext, i: number): number => Math.round((i * 1_000_000) / ctx.size.fps);

// --- Refusals and media ---

/** Why this browser can't export the bake's plan; empty when it can. */
export async function exportRefusals(project: Project, bake: Bake): Promise<string[]> {
  const s = await browserSupport();
  if (s.reason) return [s.reason];
  const size = outputSize(project, Math.min(bake.video.width, bake.video.height), bake.video.fps);
  const codecs = await videoCodecsAt(size.width, size.height, size.fps);
  if (!codecs.some((c) => formatOf(c, s) === s.format)) return [sizeRefusal(size)];
  return [];
}

const formatOf = (c: VideoCodecName, s: BrowserSupport) => (c === 'avc' ? 'mp4' : s.audio === 'opus' ? 'webm' : 'mp4');

export const sizeRefusal = (size: { width: number; height: number }) =>
  `${unavailableText('render', undefined, { why: translate(NO_SIZE, [size.width, size.height]) })} ${translate(SMALLER)}`;

/** Library paths of assets, and the video assets without sound; missing ones fail together. */
export async function findMediaInBrowser(project: Project, ids: Iterable<string>, signal?: AbortSignal): Promise<RenderMedia> {
  const lib = library();
  const files: Record<string, string> = {};
  const missing: string[] = [];
  for (const id of new Set(ids)) {
    signal?.throwIfAborted();
    const a = project.assets.find((x) => x.id === id);
    const path = a ? assetFilePath(a) : null;
    if (!a || path === null || !(await lib.exists(path).catch(() => false))) missing.push(a?.name?.trim() ? a.name : translate(A_FILE));
    else files[id] = path;
  }
  if (missing.length) throw new Error(translate(MEDIA_MISSING, [missing.join(', ')]));
  const silent = project.assets.filter((a) => files[a.id] !== undefined && a.kind === 'video' && a.hasAudio === false).map((a) => a.id);
  return { files, silent };
}

// --- Rendering ---

export async function renderProjectInBrowser(project: Project, bake: Bake, opts: RenderOptions = {}): Promise<RenderResult> {
  opts.onProgress?.({ stage: translate('Getting ready'), fraction: 0 });
  const plan = bakePlan(project, bake);
  if (plan.pieces.length === 0) throw new Error(translate(NOTHING_TO_EXPORT));
  const { renderPlanInPage } = await import('./page');
  return renderPlanInPage(project, bake, plan, opts);
}

export async function renderSectionInBrowser(
  project: Project,
  step: SceneNode,
  size: OutputSize,
  pictures: readonly SoundtrackPicture[],
  opts: SectionOptions,
): Promise<{ warnings: string[] }> {
  const { renderSceneInPage } = await import('./page');
  return renderSceneInPage(project, step, size, pictures, opts);
}

export const COPY_FAILED = translatable("This browser couldn't copy a background track.");

export async function copySoundInBrowser(path: string, output: string, opts: { kbps: number; signal?: AbortSignal }): Promise<void> {
  const { copySoundInPage } = await import('./page');
  return copySoundInPage(path, output, opts);
}
