// Frames drawn on a canvas and encoded by the browser, muxed by Mediabunny into the library's
// private storage: the export where there is no FFmpeg.
import {
  ALL_FORMATS,
  AudioBufferSink,
  AudioBufferSource,
  BufferTarget,
  CanvasSource,
  CustomSource,
  Input,
  Mp4OutputFormat,
  Output,
  TextSubtitleSource,
  VideoSampleSink,
  WebMOutputFormat,
  type InputAudioTrack,
  type VideoSample,
} from 'mediabunny';
import { translatable, translate } from '../../core/i18n';
import { library, uniquePath } from '../../library/backend';
import { EXPORTED_FOLDER, joinPath } from '../../library/paths';
import type { LibraryBackend } from '../../library/types';
import { writeCaptionTracks, writeCaptions } from '../../media/captions/sidecars';
import { videoKbpsFor } from '../../media/encoders';
import { writeChapters, type Chapter } from '../../media/tools/chapters';
import { frameAt, layersAt, scenePlan, showFromPlan, type ScenePlan, type Show } from '../compose';
import { drawCard, drawTitle, loadImage, vignetteCanvas } from '../draw';
import { LookPainter } from './looks';
import type { Bake, InteractionNode, ItemTransform, Look, Project, SceneNode } from '../types';
import { isInteraction, isScene } from '../types';
import { COPY_FAILED, WEB_ONLY, browserSupport, findMediaInBrowser, frameCount, frameTime, sizeRefusal, videoCodecsAt, CHAPTERS_NEXT_TO } from './browser';
import { canvasMeasure, chapterMarks, exportCaptions, exportFileName, outputSize, planAssets, shownScene, shownScenes, NOTHING_TO_RENDER, STAGE_DONE, STAGE_DRAWING, STAGE_JOINING, STAGE_PART } from './desktop';
import { withChapters } from './chpl';
import { soundPlan, stretch, SOUND_STEP, type SoundPlanEntry } from './sound';
import { chaptersElement, RESERVED_TAG, withMkvChapters } from './mkvChapters';
import { languageCode } from './graph';
import type { Plan } from './plan';
import type { OutputSize, RenderMedia, RenderOptions, RenderResult, SectionOptions, SoundtrackPicture } from './types';

const RATE = 48_000;
const LOADING = translatable('Loading media');
const CANT_PLAY_VIDEO = translatable('This browser can\'t play the video in "{name}".');
const CANT_PLAY_AUDIO = translatable('This browser can\'t play the audio in "{name}".');

function stopped(signal?: AbortSignal): never {
  throw signal?.reason ?? new DOMException('Stopped', 'AbortError');
}

/** The opened media of an export; closed at its end. */
class MediaSet {
  readonly videos = new Map<string, { sink: VideoSampleSink; input: Input }>();
  readonly sounds = new Map<string, { track: InputAudioTrack; input: Input }>();
  readonly images = new Map<string, HTMLImageElement>();
  private readonly urls: { revoke(): void }[] = [];

  constructor(private readonly lib: LibraryBackend) {}

  private async input(path: string): Promise<Input> {
    const reader = await this.lib.openReader(path);
    return new Input({ formats: ALL_FORMATS, source: new CustomSource({ getSize: () => reader.size, read: (a, b) => reader.read(a, b), prefetchProfile: 'fileSystem' }) });
  }

  async open(project: Project, media: RenderMedia): Promise<void> {
    const silent = new Set(media.silent);
    for (const [id, path] of Object.entries(media.files)) {
      const asset = project.assets.find((a) => a.id === id);
      if (!asset) continue;
      if (asset.kind === 'image') {
        const u = await this.lib.mediaUrl(path);
        this.urls.push(u);
        this.images.set(id, await loadImage(u.url));
        continue;
      }
      const input = await this.input(path);
      if (asset.kind === 'video') {
        const track = await input.getPrimaryVideoTrack();
        if (!track || !(await track.canDecode())) throw new Error(translate(CANT_PLAY_VIDEO, [asset.name]));
        this.videos.set(id, { sink: new VideoSampleSink(track), input });
      }
      if (!silent.has(id)) {
        const track = await input.getPrimaryAudioTrack();
        if (track && (await track.canDecode())) this.sounds.set(id, { track, input });
        else if (asset.kind === 'audio') throw new Error(translate(CANT_PLAY_AUDIO, [asset.name]));
      }
    }
  }

  close(): void {
    for (const u of this.urls) u.revoke();
    for (const v of this.videos.values()) v.input.dispose?.();
    for (const s of this.sounds.values()) s.input.dispose?.();
  }
}

/** Draws the frames of a show on one canvas. */
class FramePainter {
  private readonly plans = new Map<string, ScenePlan>();
  private readonly titles = new Map<string, HTMLCanvasElement>();
  private readonly cards = new Map<string, HTMLCanvasElement>();
  private readonly samples = new Map<string, VideoSample>();
  private readonly vignettes = new Map<string, HTMLCanvasElement>();
  private readonly looks = new LookPainter();
  readonly canvas: HTMLCanvasElement;
  private readonly g: CanvasRenderingContext2D;

  constructor(
    private readonly project: Project,
    private readonly shown: ReadonlyMap<string, SceneNode>,
    private readonly size: OutputSize,
    private readonly media: MediaSet,
    private readonly silent: ReadonlySet<string>,
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.width = size.width;
    this.canvas.height = size.height;
    this.g = this.canvas.getContext('2d')!;
  }

  plan(scene: SceneNode): ScenePlan {
    let p = this.plans.get(scene.id);
    if (!p) this.plans.set(scene.id, (p = scenePlan(scene, (a) => this.silent.has(a))));
    return p;
  }

  async draw(show: Show, t: number): Promise<void> {
    const { width: W, height: H } = this.size;
    const g = this.g;
    g.globalAlpha = 1;
    g.fillStyle = this.project.settings.background;
    g.fillRect(0, 0, W, H);
    const frame = frameAt(this.project, show, t);
    for (const e of frame.stack) {
      g.save();
      if (e.shift) g.translate(e.shift * W, 0);
      if (e.blend) {
        const p = Math.min(1, Math.max(0, e.blend.progress));
        if (e.blend.kind === 'dissolve') g.globalAlpha = p;
        else if (e.blend.kind === 'wipe-left') this.clipX((1 - p) * W, W);
        else if (e.blend.kind === 'wipe-right') this.clipX(0, p * W);
        else if (e.blend.kind === 'slide-left') g.translate((1 - p) * W, 0);
        else if (e.blend.kind === 'slide-right') g.translate(-(1 - p) * W, 0);
      }
      const node = this.project.flow.nodes.find((n) => n.id === e.node);
      if (e.kind === 'scene' && isScene(node)) {
        g.fillStyle = this.project.settings.background;
        g.fillRect(0, 0, W, H);
        for (const u of e.under) await this.drawUnder(`${e.key}/under/${u.soundtrack}`, u);
        await this.drawScene(this.shown.get(node.id) ?? shownScene(node), e.key, e.at);
      } else if (isInteraction(node)) g.drawImage(this.card(node, e.showAnswer), 0, 0, W, H);
      if (e.fade) {
        g.globalAlpha = e.fade.amount;
        g.fillStyle = e.fade.color;
        g.fillRect(0, 0, W, H);
      }
      g.restore();
    }
  }

  private clipX(from: number, to: number) {
    this.g.beginPath();
    this.g.rect(from, 0, to - from, this.size.height);
    this.g.clip();
  }

  private card(node: InteractionNode, showAnswer: boolean): HTMLCanvasElement {
    const k = `${node.id}/${showAnswer}`;
    let c = this.cards.get(k);
    const color = typeof node.backdrop === 'object' && 'color' in node.backdrop ? node.backdrop.color : this.project.settings.background;
    if (!c) this.cards.set(k, (c = drawCard({ node, showAnswer, width: this.size.width, height: this.size.height, color, transparent: node.backdrop === 'hold' })));
    return c;
  }

  private async drawScene(scene: SceneNode, key: string, at: number) {
    const { width: W, height: H } = this.size;
    const g = this.g;
    const base = g.globalAlpha;
    for (const l of layersAt(this.plan(scene), at)) {
      if (l.alpha <= 0) continue;
      const item = l.span.item;
      const b = l.box;
      const x = b.x * W;
      const y = b.y * H;
      const w = b.width * W;
      const h = b.height * H;
      g.save();
      g.globalAlpha = base * l.alpha;
      if (l.sweep) {
        g.beginPath();
        g.rect(x + l.sweep.from * w, y, (l.sweep.to - l.sweep.from) * w, h);
        g.clip();
        g.translate(l.sweep.shift * w, 0);
      }
      if (b.radius) {
        g.beginPath();
        g.roundRect(x, y, w, h, Math.min(b.radius * h, w / 2, h / 2));
        g.clip();
      }
      if (item.kind === 'title') g.drawImage(this.title(item, Math.round(w), Math.round(h)), x, y, w, h);
      else if (item.kind === 'image' && item.asset) {
        const img = this.media.images.get(item.asset);
        if (img) this.drawMedia(img, img.naturalWidth, img.naturalHeight, b, item.look, x, y, w, h);
      } else if (item.kind === 'clip' && item.asset) {
        const s = await this.sample(`${key}/${item.id}`, item.asset, l.source);
        if (s) this.drawMedia(s, s.displayWidth, s.displayHeight, b, item.look, x, y, w, h);
      }
      if (l.tint) {
        g.globalAlpha = base * l.alpha * l.tint.amount;
        g.fillStyle = l.tint.color;
        g.fillRect(x, y, w, h);
      }
      g.restore();
    }
  }

  /** The frame of a video at `source` µs, kept per layer so that a missing sample repeats the last. */
  private async sample(layerKey: string, asset: string, source: number): Promise<VideoSample | undefined> {
    const v = this.media.videos.get(asset);
    const sample = v ? await v.sink.getSample(source / 1_000_000) : null;
    if (sample) {
      this.samples.get(layerKey)?.close();
      this.samples.set(layerKey, sample);
    }
    return this.samples.get(layerKey);
  }

  /** A soundtrack's picture under a scene, fitted into the frame. */
  private async drawUnder(layerKey: string, u: { asset: string; fit: 'cover' | 'contain'; position: number }) {
    const { width: W, height: H } = this.size;
    const img = this.media.images.get(u.asset);
    if (img) return this.fit(img, img.naturalWidth, img.naturalHeight, u.fit, 0, 0, W, H);
    const s = await this.sample(layerKey, u.asset, u.position);
    if (s) this.fit(s, s.displayWidth, s.displayHeight, u.fit, 0, 0, W, H);
  }

  /**
   * Media in a box: turned, mirrored and cropped as the FFmpeg export does (turn, then mirror,
   * then crop), fitted, through its look, with the vignette over the media region.
   */
  private drawMedia(src: CanvasImageSource | VideoSample, iw: number, ih: number, box: ItemTransform, look: Look | undefined, x: number, y: number, w: number, h: number) {
    const turns = (((Math.round(Number(box.turns ?? 0)) % 4) + 4) % 4);
    const sw = turns % 2 ? ih : iw;
    const sh = turns % 2 ? iw : ih;
    const c = box.crop ?? { top: 0, right: 0, bottom: 0, left: 0 };
    const cw = sw * (1 - c.left - c.right);
    const ch = sh * (1 - c.top - c.bottom);
    if (!(cw > 0 && ch > 0)) return;
    const k = box.fit === 'cover' ? Math.max(w / cw, h / ch) : Math.min(w / cw, h / ch);
    const dw = cw * k;
    const dh = ch * k;
    const dx = x + (w - dw) / 2;
    const dy = y + (h - dh) / 2;
    // The region the media cover: the box, or the fitted picture inside it.
    const [rx, ry, rw, rh] = box.fit === 'cover' ? [x, y, w, h] : [dx, dy, dw, dh];
    const paint = (g: CanvasRenderingContext2D, ox: number, oy: number) => {
      // The whole turned picture, placed so that its cropped part lands on the fitted rectangle.
      const fw = sw * k;
      const fh = sh * k;
      g.translate(dx - c.left * fw - ox + fw / 2, dy - c.top * fh - oy + fh / 2);
      if (box.mirrored) g.scale(-1, 1);
      g.rotate((turns * Math.PI) / 2);
      const [ow, oh] = turns % 2 ? [fh, fw] : [fw, fh];
      if ('draw' in src && typeof src.draw === 'function') (src as VideoSample).draw(g, -ow / 2, -oh / 2, ow, oh);
      else g.drawImage(src as CanvasImageSource, -ow / 2, -oh / 2, ow, oh);
    };
    const g = this.g;
    const P = Math.min(w, h);
    const looked = this.looks.paint(g, look, P, rx, ry, rw, rh, (s) => {
      s.save();
      paint(s, rx, ry);
      s.restore();
    });
    if (!looked) {
      g.save();
      g.beginPath();
      g.rect(rx, ry, rw, rh);
      g.clip();
      paint(g, 0, 0);
      g.restore();
    }
    const v = Number(look?.vignette ?? 0);
    if (v > 0 && Number.isFinite(v)) g.drawImage(this.vignette(Math.round(rw), Math.round(rh), v), rx - 1, ry - 1, rw + 2, rh + 2);
  }

  private vignette(w: number, h: number, strength: number): HTMLCanvasElement {
    const k = `${w}x${h}/${strength}`;
    let c = this.vignettes.get(k);
    if (!c) this.vignettes.set(k, (c = vignetteCanvas({ width: Math.max(1, w), height: Math.max(1, h) }, Math.min(100, strength))));
    return c;
  }

  private fit(src: CanvasImageSource | VideoSample, sw: number, sh: number, fit: 'cover' | 'contain', x: number, y: number, w: number, h: number) {
    const k = fit === 'cover' ? Math.max(w / sw, h / sh) : Math.min(w / sw, h / sh);
    const dw = sw * k;
    const dh = sh * k;
    const dx = x + (w - dw) / 2;
    const dy = y + (h - dh) / 2;
    if ('draw' in src && typeof src.draw === 'function') {
      this.g.save();
      this.g.beginPath();
      this.g.rect(x, y, w, h);
      this.g.clip();
      (src as VideoSample).draw(this.g, dx, dy, dw, dh);
      this.g.restore();
    } else {
      this.g.save();
      this.g.beginPath();
      this.g.rect(x, y, w, h);
      this.g.clip();
      this.g.drawImage(src as CanvasImageSource, dx, dy, dw, dh);
      this.g.restore();
    }
  }

  private title(item: SceneNode['timeline']['video'][number]['items'][number], w: number, h: number): HTMLCanvasElement {
    const k = `${item.id}\n${item.text}\n${JSON.stringify(item.style ?? null)}\n${JSON.stringify((item as { reveal?: unknown }).reveal ?? null)}\n${w}x${h}`;
    let c = this.titles.get(k);
    if (!c) this.titles.set(k, (c = drawTitle(item, { width: Math.max(1, w), height: Math.max(1, h) }, Math.min(this.size.width, this.size.height))));
    return c;
  }

  close(): void {
    for (const s of this.samples.values()) s.close();
    this.samples.clear();
    this.looks.close();
  }
}

const CHUNK = 20_000_000;

/** The samples of a file between two times (µs from its first sample), at the file's rate. */
async function decodeRange(track: InputAudioTrack, from: number, to: number, signal?: AbortSignal): Promise<{ channels: Float32Array[]; rate: number } | null> {
  const first = await track.getFirstTimestamp();
  const a = first + from / 1_000_000;
  const b = first + to / 1_000_000;
  let rate = 0;
  let channels: Float32Array[] = [];
  for await (const { buffer, timestamp } of new AudioBufferSink(track).buffers(a, b)) {
    if (signal?.aborted) stopped(signal);
    if (!rate) {
      rate = buffer.sampleRate;
      const n = Math.max(0, Math.round((b - a) * rate));
      channels = Array.from({ length: buffer.numberOfChannels }, () => new Float32Array(n));
    }
    const at = Math.round((timestamp - a) * rate);
    for (let c = 0; c < channels.length; c++) {
      const data = buffer.getChannelData(Math.min(c, buffer.numberOfChannels - 1));
      const skip = Math.max(0, -at);
      const room = channels[c].length - Math.max(0, at);
      if (room > 0 && skip < data.length) channels[c].set(data.subarray(skip, skip + room), Math.max(0, at));
    }
  }
  return rate ? { channels, rate } : null;
}

/**
 * The show's sound, mixed offline 20 s at a time so that memory stays bounded: each entry of the
 * sound plan plays its file range (stretched with the pitch kept at other speeds) through a gain
 * that follows its curve. Each mixed chunk is handed on as it is made.
 */
async function mixSound(entries: readonly SoundPlanEntry[], media: MediaSet, duration: number, add: (chunk: AudioBuffer) => Promise<void>, signal?: AbortSignal): Promise<void> {
  for (let c0 = 0; c0 < duration; c0 += CHUNK) {
    const c1 = Math.min(duration, c0 + CHUNK);
    const ctx = new OfflineAudioContext(2, Math.max(1, Math.round(((c1 - c0) / 1_000_000) * RATE)), RATE);
    for (const e of entries) {
      const a = Math.max(e.at, c0);
      const b = Math.min(e.at + e.duration, c1);
      const s = media.sounds.get(e.asset);
      if (!s || b <= a) continue;
      const from = e.offset + (a - e.at) * e.speed;
      const got = await decodeRange(s.track, from, from + (b - a) * e.speed, signal);
      if (!got) continue;
      const channels = e.speed === 1 ? got.channels : stretch(got.channels, got.rate, e.speed);
      if (!channels[0]?.length) continue;
      const buffer = ctx.createBuffer(channels.length, channels[0].length, got.rate);
      channels.forEach((ch, i) => buffer.copyToChannel(ch as Float32Array<ArrayBuffer>, i));
      const node = ctx.createBufferSource();
      node.buffer = buffer;
      const gain = ctx.createGain();
      const when = (a - c0) / 1_000_000;
      const span = (b - a) / 1_000_000;
      const curve = e.gains.slice(Math.floor((a - e.at) / SOUND_STEP), Math.ceil((b - e.at) / SOUND_STEP));
      if (curve.length >= 2) gain.gain.setValueCurveAtTime(Float32Array.from(curve), when, span);
      else gain.gain.value = curve[0] ?? 0;
      node.connect(gain).connect(ctx.destination);
      node.start(when);
      node.stop(when + span);
    }
    if (signal?.aborted) stopped(signal);
    await add(await ctx.startRendering());
  }
}

interface Encoding {
  project: Project;
  show: Show;
  shown: ReadonlyMap<string, SceneNode>;
  size: OutputSize;
  duration: number;
  media: RenderMedia;
  format: 'mp4' | 'webm';
  video: 'avc' | 'vp9' | 'vp8' | 'av1';
  audio: 'aac' | 'opus';
  videoKbps: number;
  audioKbps: number;
  fragmented?: boolean;
  captions?: { language: string; label: string; vtt: string }[];
  /** WebM: the title and chapters whose place is reserved in the header. */
  chapters?: { title: string; marks: Chapter[] };
  signal?: AbortSignal;
  onFrame?: (i: number, count: number, t: number) => void;
}

/** Encodes the show; answers the file's bytes. */
async function encode(e: Encoding, lib: LibraryBackend): Promise<Uint8Array> {
  const opened = new MediaSet(lib);
  let output: Output | null = null;
  let painter: FramePainter | null = null;
  try {
    await opened.open(e.project, e.media);
    painter = new FramePainter(e.project, e.shown, e.size, opened, new Set(e.media.silent));
    const format = e.format === 'mp4' ? new Mp4OutputFormat(e.fragmented ? { fastStart: 'fragmented', minimumFragmentDuration: 2 } : { fastStart: false }) : new WebMOutputFormat();
    const target = new BufferTarget();
    output = new Output({ format, target });
    if (e.format === 'webm' && e.chapters?.marks.length)
      output.setMetadataTags({ title: e.chapters.title, raw: { [RESERVED_TAG]: new Uint8Array(chaptersElement(e.chapters.marks, e.duration).length) } });
    const video = new CanvasSource(painter.canvas, { codec: e.video, bitrate: e.videoKbps * 1000, keyFrameInterval: 2 });
    output.addVideoTrack(video, { frameRate: e.size.fps });
    const audio = new AudioBufferSource({ codec: e.audio, bitrate: e.audioKbps * 1000 });
    output.addAudioTrack(audio);
    const subtitles = (e.captions ?? []).map((c) => {
      const source = new TextSubtitleSource('webvtt');
      const code = languageCode(c.language);
      output!.addSubtitleTrack(source, { name: c.label, ...(code ? { languageCode: code } : {}) });
      return { source, vtt: c.vtt };
    });
    await output.start();
    const ctx = { duration: e.duration, size: e.size };
    const count = frameCount(ctx);
    const p = painter;
    const frames = async () => {
      for (let i = 0; i < count; i++) {
        if (e.signal?.aborted) stopped(e.signal);
        const t = frameTime(ctx, i);
        await p.draw(e.show, t);
        await video.add(t / 1_000_000, 1 / e.size.fps);
        e.onFrame?.(i, count, t);
      }
      video.close();
    };
    const sound = async () => {
      const entries = soundPlan(e.project, e.show, (n) => p.plan(e.shown.get(n.id) ?? shownScene(n)), e.duration);
      await mixSound(entries, opened, e.duration, (chunk) => audio.add(chunk), e.signal);
      audio.close();
    };
    const captions = async () => {
      for (const s of subtitles) {
        await s.source.add(s.vtt);
        s.source.close();
      }
    };
    await Promise.all([frames(), sound(), captions()]);
    if (e.signal?.aborted) stopped(e.signal);
    await output.finalize();
    return new Uint8Array(target.buffer!);
  } catch (err) {
    if (output && output.state !== 'finalized' && output.state !== 'canceled') await output.cancel().catch(() => {});
    throw err;
  } finally {
    painter?.close();
    opened.close();
  }
}

export async function renderPlanInPage(project: Project, bake: Bake, plan: Plan, opts: RenderOptions): Promise<RenderResult> {
  const { signal } = opts;
  const report = (stage: string, fraction: number, values?: unknown[]) => opts.onProgress?.({ stage: translate(stage, values), fraction });
  const support = await browserSupport();
  if (support.reason || !support.format || !support.video || !support.audio) throw new Error(support.reason ?? translate(COPY_FAILED));
  const size = outputSize(project, opts.height ?? Math.min(bake.video.width, bake.video.height), bake.video.fps);
  if (!(await videoCodecsAt(size.width, size.height, size.fps)).includes(support.video)) throw new Error(sizeRefusal(size));
  const lib = library();
  if (lib.kind !== 'opfs') throw new Error(translate(WEB_ONLY));
  const shown = shownScenes(project, plan, bake, canvasMeasure());
  const media = await findMediaInBrowser(project, planAssets(project, plan, shown), signal);
  report(LOADING, 0.01);
  report(STAGE_DRAWING, 0.03);
  const marks = bake.chapters ? chapterMarks(project, plan) : [];
  const captions = exportCaptions(project, bake, plan.pieces);
  await lib.mkdir(EXPORTED_FOLDER);
  const path = await uniquePath(joinPath(EXPORTED_FOLDER, `${exportFileName(project, bake)}.${support.format}`), { lib });
  const show = showFromPlan(plan);
  let bytes = await encode(
    {
      project,
      show,
      shown,
      size,
      duration: plan.duration,
      media,
      format: support.format,
      video: support.video,
      audio: support.audio,
      videoKbps: videoKbpsFor(size, bake.video.quality),
      audioKbps: bake.audio.bitrateKbps,
      captions,
      chapters: { title: project.name, marks },
      signal,
      onFrame: (i, count, t) => {
        const k = plan.pieces.findIndex((p) => t >= p.start && t < p.start + p.duration);
        report(STAGE_PART, 0.05 + (0.93 * (i + 1)) / count, [Math.max(0, k) + 1, plan.pieces.length]);
      },
    },
    lib,
  );
  if (signal?.aborted) stopped(signal);
  report(STAGE_JOINING, 0.98);
  const warnings = [...plan.warnings];
  const inFile = !marks.length ? null : support.format === 'mp4' ? withChapters(bytes, marks) : withMkvChapters(bytes, project.name, marks, plan.duration);
  if (inFile) bytes = inFile;
  else if (marks.length) warnings.push(translate(CHAPTERS_NEXT_TO));
  await lib.writeBlob(path, new Blob([bytes as BlobPart]));
  if (marks.length) await writeChapters(path, { title: project.name, duration: plan.duration, chapters: marks }, lib);
  if (captions.length) await writeCaptions(path, captions[0].cues, lib);
  const all = exportCaptions(project, bake, plan.pieces, true);
  if (all.length) await writeCaptionTracks(path, all.map((c) => ({ language: c.language, label: c.label, vtt: c.vtt })), lib);
  report(STAGE_DONE, 1);
  return { path, warnings: [...new Set(warnings)] };
}

export async function renderSceneInPage(project: Project, step: SceneNode, size: OutputSize, pictures: readonly SoundtrackPicture[], opts: SectionOptions): Promise<{ warnings: string[] }> {
  void pictures;
  const support = await browserSupport();
  const scene = shownScene(step);
  const duration = scenePlan(scene, () => false).duration;
  if (duration <= 0) throw new Error(translate(NOTHING_TO_RENDER));
  if (!support.sections) throw new Error(support.reason ?? translate(COPY_FAILED));
  if (!(await videoCodecsAt(size.width, size.height, size.fps)).includes('avc')) throw new Error(sizeRefusal(size));
  const lib = library();
  const shown = new Map([[scene.id, scene]]);
  const plan: Plan = { pieces: [{ kind: 'scene', node: scene.id, start: 0, duration }], warnings: [], duration, soundtracks: [] };
  const media = opts.media ?? (await findMediaInBrowser(project, planAssets(project, plan, shown), opts.signal));
  const bytes = await encode(
    {
      project,
      show: showFromPlan(plan),
      shown,
      size,
      duration,
      media,
      format: 'mp4',
      video: 'avc',
      audio: support.sections,
      videoKbps: videoKbpsFor(size, opts.quality ?? 'standard'),
      audioKbps: opts.audioKbps ?? 128,
      fragmented: true,
      signal: opts.signal,
      onFrame: (i, count) => opts.onProgress?.((i + 1) / count),
    },
    lib,
  );
  await lib.writeBlob(opts.output, new Blob([bytes as BlobPart]));
  return { warnings: [] };
}

export async function copySoundInPage(path: string, output: string, opts: { kbps: number; signal?: AbortSignal }): Promise<void> {
  void path, output, opts;
  throw new Error(translate(COPY_FAILED));
}


