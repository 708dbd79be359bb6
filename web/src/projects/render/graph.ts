// The FFmpeg runs of an export: one per scene or card section and one that joins them. Each
// builder returns the inputs, the filter graph text and the output arguments; paths only ever
// travel as separate arguments or quoted list lines, and every value in the filter text is a
// number formatted here, a member of a fixed table or a checked colour (./safe).
import { encoderInitArgs, h264EncoderArgs, type H264Encoder } from '../../media/encoders';
import { scenePlan, type Layer, type SoundEntry } from '../compose';
import { even } from '../projectFile';
import { itemEnd, opacityAnimated, opacityPoints, sceneDuration } from '../timeline';
import type { ItemTransform, Look, Project, SceneNode, Soundtrack, TimelineItem, Track } from '../types';
import { isScene } from '../types';
import type { Piece, Plan } from './plan';
import { colour, colourHex, concatPath, FileNames, fixed, int, member, millis, refuse, secs } from './safe';
import type { OutputSize, SoundtrackPicture } from './types';

export const STRETCH_WARNING = "Keyframes that change an item's shape stretch its contents in the exported video.";

export interface Job {
  global: string[];
  inputs: string[][];
  filter: string;
  output: string[];
  warnings: string[];
  files: { name: string; text: string }[];
}

export interface SectionContext {
  project: Project;
  size: OutputSize;
  /** Asset id -> absolute path. */
  files: Record<string, string>;
  silent: ReadonlySet<string>;
  /** Absolute path of "<key>.png" in the work folder. */
  image: (key: string) => string;
  /** Absolute path of a work-folder file. */
  work: (name: string) => string;
  encoder: H264Encoder;
  videoKbps: number;
  audioKbps: number;
  fragmented?: boolean;
  /** Work-file names of ids; one per export so that numbers stay apart. */
  names?: FileNames;
}

export const SWEEP_NAMES: Readonly<Record<string, string>> = {
  dissolve: 'fade',
  'wipe-left': 'wipeleft',
  'wipe-right': 'wiperight',
  'slide-left': 'slideleft',
  'slide-right': 'slideright',
};

const FITS: Readonly<Record<string, 'cover' | 'contain'>> = { cover: 'cover', contain: 'contain' };
const ITEM_KINDS: Readonly<Record<string, string>> = { clip: 'clip', image: 'image', title: 'title', sound: 'sound' };

// --- The graph builder ---

class Graph {
  readonly inputs: { args: string[]; video: boolean }[] = [];
  readonly chains: string[] = [];
  private n = 0;

  input(args: string[], video = false): number {
    this.inputs.push({ args, video });
    return this.inputs.length - 1;
  }

  label(prefix: string): string {
    return `${prefix}${this.n++}`;
  }

  chain(ins: string[], filters: string[], out: string): string {
    this.chains.push(`${ins.map((l) => `[${l}]`).join('')}${filters.join(',')}[${out}]`);
    return out;
  }

  /** A still image held for `length` µs: its input and its first filters. */
  held(png: string, length: number, fps: number): { input: string; filters: string[] } {
    const n = Math.max(1, Math.round((length / 1_000_000) * fps));
    const i = this.input(['-framerate', fixed(fps, 6), '-i', png], true);
    return { input: `${i}:v`, filters: [`loop=loop=${n - 1}:size=1`, `setpts=N/(${fixed(fps, 6)}*TB)`] };
  }

  inputArgs(): string[][] {
    const videos = this.inputs.filter((i) => i.video).length;
    return this.inputs.map((i) => (i.video && videos >= 2 ? ['-threads', '2', ...i.args] : [...i.args]));
  }

  get filter(): string {
    return this.chains.join(';\n');
  }
}

// --- Pieces of filter text ---

export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
  fit: 'cover' | 'contain';
  crop?: ItemTransform['crop'];
  radius: number;
}

export function pixelBox(t: ItemTransform, W: number, H: number): PixelBox {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : refuse(`not a number: ${String(v)}`));
  const box: PixelBox = {
    x: Math.round(num(t.x) * W),
    y: Math.round(num(t.y) * H),
    width: even(num(t.width) * W),
    height: even(num(t.height) * H),
    fit: member(FITS, t.fit ?? 'contain'),
    radius: Math.round(num(t.radius ?? 0) * num(t.height) * H),
  };
  if (t.crop) box.crop = t.crop;
  return box;
}

/** The linear (or eased) expression over points (t in s, v), built from the last point back. */
export function pointsExpression(points: readonly { t: number; v: number; smooth?: boolean }[]): string {
  if (points.length === 0) refuse('no points');
  const f4 = (v: number) => fixed(v, 4);
  let e = f4(points[points.length - 1].v);
  for (let i = points.length - 1; i >= 1; i--) {
    const a = points[i - 1];
    const b = points[i];
    const span = b.t - a.t;
    const p = span > 0 ? `clip((t-${f4(a.t)})/${f4(span)},0,1)` : '1';
    const q = b.smooth ? `(${p})*(${p})*(3-2*(${p}))` : p;
    e = `if(lt(t,${f4(b.t)}),${f4(a.v)}+(${f4(b.v - a.v)})*${q},${e})`;
  }
  return e;
}

/** "atempo" steps for a speed (each 0.5..2), none at speed 1. */
export function atempoChain(speed: number): string[] {
  if (!(speed > 0) || !Number.isFinite(speed)) refuse(`speed ${String(speed)}`);
  const out: string[] = [];
  let rest = speed;
  while (rest < 0.5) {
    out.push('atempo=0.5');
    rest /= 0.5;
  }
  while (rest > 2) {
    out.push('atempo=2');
    rest /= 2;
  }
  if (Math.abs(rest - 1) > 1e-9) out.push(`atempo=${fixed(rest, 6)}`);
  return out;
}

/** Filters of a look at a picture whose short side is P; empty when the look does nothing. */
export function lookFilters(look: Look | undefined, P: number): string[] {
  if (!look) return [];
  const out: string[] = [];
  const n = (v: unknown): number => (v === undefined ? 0 : typeof v === 'number' && Number.isFinite(v) ? v : refuse(`not a number: ${String(v)}`));
  const pixelate = n(look.pixelate);
  if (pixelate > 0) {
    const size = int(Math.max(2, P * (0.01 + (0.09 * pixelate) / 100)));
    out.push(`pixelize=w=${size}:h=${size}`);
  }
  const sigma = (n(look.blur) / 100) * 0.04 * P;
  if (sigma >= 0.3) out.push(`gblur=sigma=${fixed(sigma, 2)}:steps=3:planes=7`);
  if (look.key) {
    const s = n(look.key.strength ?? 50);
    out.push(
      'scale=out_color_matrix=bt601:out_range=full',
      'format=yuva444p',
      `chromakey=color=${colourHex(look.key.color)}:similarity=${fixed(0.02 + (0.28 * s) / 100, 6)}:blend=${fixed(0.04 + (0.06 * s) / 100, 6)}`,
      'scale=in_color_matrix=bt601:in_range=full',
    );
  }
  const a = look.adjust;
  if (a) {
    const w = n(a.warmth) / 100;
    const gamma = Math.pow(2, -n(a.brightness) / 100);
    const contrast = 1 + n(a.contrast) / 100;
    const sat = 1 + n(a.saturation) / 100;
    if (w !== 0 || gamma !== 1 || contrast !== 1) {
      const ch = (gain: number) => `'clip(((pow(min(255,val*${fixed(gain, 6)})/255,${fixed(gamma, 6)})-0.5)*${fixed(contrast, 6)}+0.5)*255+0.5,0,255)'`;
      out.push(`lutrgb=r=${ch(1 + 0.15 * w)}:g=${ch(1)}:b=${ch(1 - 0.15 * w)}`);
    }
    if (sat !== 1) {
      const L = [0.2126, 0.7152, 0.0722];
      const keys = ['r', 'g', 'b'];
      const terms: string[] = [];
      for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) terms.push(`${keys[i]}${keys[j]}=${fixed(L[j] * (1 - sat) + (i === j ? sat : 0), 6)}`);
      out.push(`colorchannelmixer=${terms.join(':')}`);
    }
  }
  return out.length ? ['format=gbrap', ...out, 'format=gbrap'] : [];
}

/** Filters of animated opacity for points (s, 0..1), each limited to its time window. */
export function opacityFilters(points: readonly { t: number; v: number }[]): string[] {
  const pts = points.map((p) => ({ t: p.t, v: Math.min(1, Math.max(0, p.v)) }));
  if (pts.length === 0) return [];
  type Seg = { from?: number; to?: number; level: number; fade?: { dir: 'in' | 'out'; st: number; d: number } };
  const segs: Seg[] = [{ to: pts[0].t, level: pts[0].v }];
  for (let i = 1; i < pts.length; i++) {
    const a = pts[i - 1];
    const b = pts[i];
    if (b.t <= a.t) continue;
    if (Math.abs(a.v - b.v) < 0.0005) segs.push({ from: a.t, to: b.t, level: a.v });
    else if (b.v < a.v) segs.push({ from: a.t, to: b.t, level: a.v, fade: { dir: 'out', st: a.t, d: (b.t - a.t) / (1 - b.v / a.v) } });
    else {
      const d = (b.t - a.t) / (1 - a.v / b.v);
      segs.push({ from: a.t, to: b.t, level: b.v, fade: { dir: 'in', st: b.t - d, d } });
    }
  }
  segs.push({ from: pts[pts.length - 1].t, level: pts[pts.length - 1].v });
  const earliest = Math.min(0, ...segs.map((s) => s.fade?.st ?? 0));
  const shift = earliest < 0 ? Math.ceil(-earliest) : 0;
  const f = (v: number) => fixed(v + shift, 6);
  const out: string[] = [];
  for (const s of segs) {
    const window = [s.from === undefined ? null : `gte(t,${f(s.from)})`, s.to === undefined ? null : `lt(t,${f(s.to)})`].filter(Boolean).join('*');
    const enable = window ? `:enable='${window}'` : '';
    if (s.level < 1) out.push(`colorchannelmixer=aa=${fixed(s.level, 4)}${enable}`);
    if (s.fade) out.push(`fade=t=${s.fade.dir}:st=${f(s.fade.st)}:d=${fixed(s.fade.d, 6)}:alpha=1${enable}`);
  }
  if (out.length === 0) return [];
  return shift ? [`setpts=PTS+${shift}/TB`, ...out, `setpts=PTS-${shift}/TB`] : out;
}

/** The fit filters of a picture into w × h. */
function fitFilters(fit: 'cover' | 'contain', w: number, h: number): string[] {
  return fit === 'cover'
    ? [`scale=${int(w)}:${int(h)}:force_original_aspect_ratio=increase`, `crop=${int(w)}:${int(h)}`]
    : [`scale=${int(w)}:${int(h)}:force_original_aspect_ratio=decrease:force_divisible_by=2`];
}

const pad = (w: number, h: number) => `pad=${int(w)}:${int(h)}:(ow-iw)/2:(oh-ih)/2:color=black@0`;
const placement = (start: number) => `setpts=PTS-STARTPTS+${secs(start)}/TB`;

// --- Lists ---

/** The concat demuxer's list of files. */
export function concatList(paths: readonly string[]): string {
  return `${paths.map((p) => `file ${concatPath(p)}`).join('\n')}\n`;
}

/** A text-only track as an ffconcat list of title images and blank gaps, clipped to `length` µs. */
export function textTrackList(track: Track, length: number, imageOf: (key: string) => string, names: FileNames = new FileNames()): string {
  const lines = ['ffconcat version 1.0'];
  const blank = concatPath(imageOf(`blank-${names.name(track.id)}`));
  let at = 0;
  for (const item of [...track.items].sort((a, b) => a.start - b.start)) {
    const start = Math.max(0, item.start);
    const end = Math.min(length, itemEnd(item));
    if (end <= start) continue;
    if (start > at) lines.push(`file ${blank}`, `duration ${secs(start - at)}`);
    lines.push(`file ${concatPath(imageOf(`title-${names.name(item.id)}`))}`, `duration ${secs(end - start)}`);
    at = end;
  }
  lines.push(`file ${blank}`);
  return `${lines.join('\n')}\n`;
}

/** Two or more plain text items sharing one look, drawn as one stream. */
export function isTextOnlyTrack(track: Track): boolean {
  const items = track.items;
  if (items.length < 2 || track.transitions.length > 0) return false;
  const first = items[0];
  const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  return items.every(
    (i) =>
      i.kind === 'title' &&
      !i.keyframes?.length &&
      !i.animate &&
      !i.fadeIn &&
      !i.fadeOut &&
      (i.opacity ?? 1) === (first.opacity ?? 1) &&
      same(i.transform, first.transform),
  );
}

// --- Section images ---

export interface SectionImage {
  key: string;
  kind: 'blank' | 'still' | 'title' | 'mask' | 'vignette';
  item: TimelineItem;
  /** Pixel size of the image. */
  width: number;
  height: number;
}

/** The images a scene section needs drawn before its run, in track order. */
export function sectionImages(scene: SceneNode, size: OutputSize, names: FileNames = new FileNames()): SectionImage[] {
  const out: SectionImage[] = [];
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    if (isTextOnlyTrack(track)) {
      const b = pixelBox(track.items[0].transform ?? FULL, size.width, size.height);
      out.push({ key: `blank-${names.name(track.id)}`, kind: 'blank', item: track.items[0], width: b.width, height: b.height });
      for (const i of track.items) out.push({ key: `title-${names.name(i.id)}`, kind: 'title', item: i, width: b.width, height: b.height });
      continue;
    }
    for (const item of track.items) {
      const b = largestBox(item, size);
      const id = names.name(item.id);
      if (item.kind === 'image') out.push({ key: `still-${id}`, kind: 'still', item, width: b.width, height: b.height });
      if (item.kind === 'title') out.push({ key: `title-${id}`, kind: 'title', item, width: b.width, height: b.height });
      if (item.kind === 'clip' && b.radius > 0) out.push({ key: `mask-${id}`, kind: 'mask', item, width: b.width, height: b.height });
      if ((item.kind === 'clip' || item.kind === 'image') && (item.look?.vignette ?? 0) > 0)
        out.push({ key: `vignette-${id}`, kind: 'vignette', item, width: b.width, height: b.height });
    }
  }
  return out;
}

const FULL: ItemTransform = { x: 0, y: 0, width: 1, height: 1, fit: 'contain' };

function largestBox(item: TimelineItem, size: OutputSize): PixelBox {
  const base = pixelBox(item.transform ?? FULL, size.width, size.height);
  for (const k of item.keyframes ?? []) {
    if (!k.box) continue;
    const b = pixelBox({ ...(item.transform ?? FULL), ...k.box }, size.width, size.height);
    if (b.width * b.height > base.width * base.height) {
      base.width = b.width;
      base.height = b.height;
      base.radius = b.radius;
    }
  }
  return base;
}

// --- Sound ---

interface Sound {
  asset: string;
  start: number;
  sourceIn: number;
  speed: number;
  length: number;
  volume: number;
  changes?: { at: number; volume: number }[];
  ramps: SoundEntry['ramps'];
}

function mixSound(g: Graph, ctx: SectionContext, sounds: readonly SoundEntry[], D: number): string {
  const silence = g.chain([], ['anullsrc=r=48000:cl=stereo', `atrim=0:${secs(D)}`], 'silence');
  const labels = [silence];
  for (const e of sounds) {
    const s: Sound = { asset: e.asset, start: e.start, sourceIn: e.sourceIn, speed: e.speed, length: e.end - e.start, volume: e.volume, changes: e.changes, ramps: e.ramps };
    if (s.start < 0) {
      s.sourceIn += -s.start * s.speed;
      s.length += s.start;
      s.start = 0;
    }
    if (s.sourceIn < 0) {
      s.start += -s.sourceIn / s.speed;
      s.length -= -s.sourceIn / s.speed;
      s.sourceIn = 0;
    }
    s.length = Math.min(s.length, D - s.start);
    if (!(s.length > 0)) continue;
    const file = ctx.files[s.asset];
    if (file === undefined) continue;
    const i = g.input(['-ss', secs(s.sourceIn), '-t', secs(s.length * s.speed), '-i', file]);
    const f = ['aresample=48000', 'aformat=sample_fmts=fltp:channel_layouts=stereo'];
    if (s.speed !== 1) f.push(...atempoChain(s.speed));
    f.push(`atrim=0:${secs(s.length)}`);
    if (s.changes?.length) {
      const pts = [{ t: 0, v: s.volume }, ...s.changes.map((c) => ({ t: (c.at - s.start) / 1_000_000, v: c.volume }))].sort((a, b) => a.t - b.t);
      f.push(`volume='${pointsExpression(pts)}':eval=frame`);
    } else if (s.volume !== 1) f.push(`volume=${fixed(s.volume, 3)}`);
    for (const r of s.ramps) {
      const st = r.dir === 'in' ? Math.max(0, r.start - s.start) : Math.max(0, r.start - s.start);
      f.push(`afade=t=${r.dir}:st=${secs(st)}:d=${secs(r.duration)}`);
    }
    f.push(`adelay=delays=${millis(s.start)}:all=1`);
    labels.push(g.chain([`${i}:a`], f, g.label('s')));
  }
  if (labels.length === 1) return silence;
  return g.chain(labels, [`amix=inputs=${labels.length}:duration=first:normalize=0`], 'mix');
}

// --- Output ---

function sectionOutput(ctx: SectionContext, video: string, sound: string, D: number): string[] {
  const f = ctx.size.fps;
  const out = [
    '-map', `[${video}]`, '-map', `[${sound}]`,
    ...h264EncoderArgs(ctx.encoder),
    '-b:v', `${int(ctx.videoKbps)}k`, '-r', fixed(f, 6),
    '-c:a', 'aac', '-b:a', `${int(ctx.audioKbps)}k`, '-ar', '48000', '-ac', '2',
    '-t', secs(D), '-video_track_timescale', '90000',
  ];
  if (ctx.fragmented)
    out.push('-g', int(2 * f), '-force_key_frames', 'expr:gte(t,n_forced*2)', '-movflags', '+frag_keyframe+empty_moov+default_base_moof+global_sidx');
  else out.push('-movflags', '+faststart');
  return out;
}

function pieceFades(g: Graph, piece: Pick<Piece, 'fadeIn' | 'fadeOut'>, D: number, video: string, sound: string): { video: string; sound: string } {
  const vf: string[] = [];
  const af: string[] = [];
  if (piece.fadeIn && piece.fadeIn.duration > 0) {
    vf.push(`fade=t=in:st=0:d=${secs(piece.fadeIn.duration)}:color=${colour(piece.fadeIn.color)}`);
    af.push(`afade=t=in:st=0:d=${secs(piece.fadeIn.duration)}`);
  }
  if (piece.fadeOut && piece.fadeOut.duration > 0) {
    vf.push(`fade=t=out:st=${secs(D - piece.fadeOut.duration)}:d=${secs(piece.fadeOut.duration)}:color=${colour(piece.fadeOut.color)}`);
    af.push(`afade=t=out:st=${secs(D - piece.fadeOut.duration)}:d=${secs(piece.fadeOut.duration)}`);
  }
  return {
    video: vf.length ? g.chain([video], vf, 'vfaded') : video,
    sound: af.length ? g.chain([sound], af, 'afaded') : sound,
  };
}

function upload(g: Graph, ctx: SectionContext, video: string): string {
  return ctx.encoder.upload?.length ? g.chain([video], [...ctx.encoder.upload], 'gpu') : video;
}

function finish(g: Graph, ctx: SectionContext, video: string, sound: string, D: number, warnings: string[], files: Job['files']): Job {
  return { global: encoderInitArgs(ctx.encoder), inputs: g.inputArgs(), filter: g.filter, output: sectionOutput(ctx, upload(g, ctx, video), sound, D), warnings, files };
}

// --- Scene sections ---

export function sceneSectionJob(ctx: SectionContext, scene: SceneNode, piece: Pick<Piece, 'duration' | 'fadeIn' | 'fadeOut'>, pictures: readonly SoundtrackPicture[]): Job {
  const { width: W, height: H, fps: f } = ctx.size;
  const D = piece.duration;
  const names = (ctx.names ??= new FileNames());
  const g = new Graph();
  const warnings: string[] = [];
  const files: Job['files'] = [];
  let base = g.chain([], [`color=c=${colour(ctx.project.settings.background)}:s=${int(W)}x${int(H)}:r=${fixed(f, 6)}:d=${secs(D)}`, 'format=yuv420p'], 'base');

  for (const pic of pictures) {
    let lbl: string;
    if (pic.kind === 'image') {
      const h = g.held(ctx.image(`across-${names.name(pic.track.id)}`), D, f);
      lbl = g.chain([h.input], [...h.filters, 'format=rgba', 'setpts=PTS-STARTPTS'], g.label('p'));
    } else {
      const file = ctx.files[pic.track.asset];
      if (file === undefined) continue;
      const i = g.input([...(pic.track.loop ? ['-stream_loop', '-1'] : []), '-ss', secs(pic.position), '-t', secs(D), '-i', file], true);
      const fit = member(FITS, pic.track.picture?.fit ?? 'cover');
      const fl = [...fitFilters(fit, W, H), ...(fit === 'contain' ? ['format=rgba', pad(W, H)] : []), 'setsar=1', `fps=${fixed(f, 6)}`, 'setpts=PTS-STARTPTS'];
      if (pic.hold > 0) fl.push(`tpad=start_mode=clone:start_duration=${secs(pic.hold)}`);
      lbl = g.chain([`${i}:v`], fl, g.label('p'));
    }
    base = g.chain([base, lbl], ['overlay=x=0:y=0:eof_action=pass'], g.label('b'));
  }

  const plan = scenePlan(scene, (a) => ctx.silent.has(a));
  const layers = new Map<string, Layer>(plan.layers.map((l) => [l.item.id, l]));
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    if (isTextOnlyTrack(track)) {
      const name = `text-${names.name(track.id)}.txt`;
      files.push({ name, text: textTrackList(track, D, ctx.image, names) });
      const i = g.input(['-f', 'concat', '-safe', '0', '-i', ctx.work(name)], true);
      const first = track.items[0];
      const box = pixelBox(first.transform ?? FULL, W, H);
      const op = first.opacity ?? 1;
      const fl = ['format=rgba', ...(op < 1 ? [`colorchannelmixer=aa=${fixed(op, 3)}`] : [])];
      const lbl = g.chain([`${i}:v`], fl, g.label('t'));
      base = g.chain([base, lbl], [`overlay=x=${int(box.x)}:y=${int(box.y)}:eof_action=pass`], g.label('b'));
      continue;
    }
    for (const item of track.items) {
      const layer = layers.get(item.id);
      if (!layer) continue;
      // Kinds of a newer version draw nothing here rather than guess.
      if (!Object.prototype.hasOwnProperty.call(ITEM_KINDS, item.kind) || item.kind === 'sound') continue;
      base = itemChain(g, ctx, names, layer, base, warnings);
    }
  }

  const sound = mixSound(g, ctx, plan.sounds, D);
  const faded = pieceFades(g, piece, D, base, sound);
  return finish(g, ctx, faded.video, faded.sound, D, warnings, files);
}

function itemChain(g: Graph, ctx: SectionContext, names: FileNames, layer: Layer, base: string, warnings: string[]): string {
  const { width: W, height: H, fps: f } = ctx.size;
  const item = layer.item;
  const id = names.name(item.id);
  const box = largestBox(item, ctx.size);
  const keyframed = (item.keyframes ?? []).some((k) => k.box);
  const spanLength = layer.end - layer.start;
  const fitsFrame = box.fit === 'cover' && !item.look && !keyframed && box.radius === 0 && layer.alpha.length === 0 && layer.tint.length === 0 && layer.sweeps.length === 0 && !opacityAnimated(item) && (item.opacity ?? 1) >= 1;
  let lbl: string;
  const P = Math.min(box.width, box.height);

  if (item.kind === 'clip') {
    const file = ctx.files[item.asset ?? ''];
    if (file === undefined) refuse(`no file for ${item.asset}`);
    const heldFrame = layer.speed === 0;
    const i = g.input(['-ss', secs(layer.sourceIn), '-t', heldFrame ? '0.5' : secs(spanLength * layer.speed), '-i', file], true);
    const fl: string[] = [];
    if (heldFrame) fl.push('trim=end_frame=1');
    const turns = (((Math.round(Number(item.transform?.turns ?? 0)) % 4) + 4) % 4);
    if (turns === 1) fl.push('transpose=clock');
    if (turns === 2) fl.push('hflip', 'vflip');
    if (turns === 3) fl.push('transpose=cclock');
    if (item.transform?.mirrored) fl.push('hflip');
    const c = box.crop;
    if (c && (c.left || c.right || c.top || c.bottom)) {
      const f4 = (v: number) => fixed(v, 4);
      fl.push(`crop=iw*${f4(1 - c.left - c.right)}:ih*${f4(1 - c.top - c.bottom)}:iw*${f4(c.left)}:ih*${f4(c.top)}`);
    }
    fl.push(...fitFilters(box.fit, box.width, box.height));
    fl.push(...lookFilters(item.look, P));
    lbl = g.chain([`${i}:v`], fl, g.label('v'));
    lbl = vignette(g, ctx, item, id, lbl, spanLength);
    const rest: string[] = [];
    if (!fitsFrame) rest.push('format=rgba', ...(box.fit === 'contain' ? [pad(box.width, box.height)] : []));
    rest.push('setsar=1');
    if (heldFrame) rest.push('setpts=PTS-STARTPTS', `tpad=stop_mode=clone:stop_duration=${secs(spanLength)}`);
    else if (layer.speed !== 1) rest.push(`setpts=(PTS-STARTPTS)/${fixed(layer.speed, 6)}`);
    rest.push(`fps=${fixed(f, 6)}`, placement(layer.start));
    lbl = g.chain([lbl], rest, g.label('v'));
    if (box.radius > 0) {
      const m = g.held(ctx.image(`mask-${id}`), spanLength, f);
      const mask = g.chain([m.input], [...m.filters, 'format=gray', placement(layer.start)], g.label('m'));
      lbl = g.chain([lbl, mask], ['alphamerge'], g.label('v'));
    }
  } else {
    const key = item.kind === 'image' ? `still-${id}` : `title-${id}`;
    const h = g.held(ctx.image(key), spanLength, f);
    if (item.kind === 'image' && item.look && lookFilters(item.look, P).length) {
      lbl = g.chain([h.input], [...h.filters, ...lookFilters(item.look, P), 'format=rgba'], g.label('v'));
      lbl = vignette(g, ctx, item, id, lbl, spanLength);
      lbl = g.chain([lbl], ['format=rgba', ...(box.fit === 'contain' ? [pad(box.width, box.height)] : []), placement(layer.start)], g.label('v'));
    } else {
      lbl = g.chain([h.input], [...h.filters, 'format=rgba', placement(layer.start)], g.label('v'));
      if (item.kind === 'image') lbl = vignette(g, ctx, item, id, lbl, spanLength);
    }
  }

  const alpha: string[] = [];
  for (const r of layer.alpha) alpha.push(`fade=t=${r.dir}:st=${secs(r.start)}:d=${secs(r.duration)}:alpha=1`);
  for (const t of layer.tint) alpha.push(`fade=t=${t.dir}:st=${secs(t.start)}:d=${secs(t.duration)}:color=${colour(t.color)}`);
  if (opacityAnimated(item)) alpha.push(...opacityFilters(opacityPoints(item).map((p) => ({ t: (item.start + p.at) / 1_000_000, v: p.v }))));
  else if ((item.opacity ?? 1) < 1) alpha.push(`colorchannelmixer=aa=${fixed(item.opacity ?? 1, 3)}`);
  if (alpha.length) lbl = g.chain([lbl], alpha, g.label('a'));

  for (const s of layer.sweeps) {
    const start = Math.max(s.start, layer.start);
    const length = Math.min(s.start + s.duration, layer.end) - start;
    if (length <= 0) continue;
    const name = member(SWEEP_NAMES, s.kind);
    const clear = g.chain(
      [],
      [`color=c=black@0:s=${int(box.width)}x${int(box.height)}:r=${fixed(f, 6)}:d=${secs(length + (2 * 1_000_000) / f)}`, 'format=rgba', placement(start), `fps=${fixed(f, 6)}`],
      g.label('c'),
    );
    const it = g.chain([lbl], [`fps=${fixed(f, 6)}`], g.label('v'));
    const cl = g.chain([clear], [`fps=${fixed(f, 6)}`], g.label('c'));
    const xf = `xfade=transition=${name}:duration=${secs(length)}`;
    lbl = s.side === 'in' ? g.chain([cl, it], [`${xf}:offset=0`], g.label('w')) : g.chain([it, cl], [`${xf}:offset=${secs(start - layer.start)}`], g.label('w'));
  }

  let x = int(box.x);
  let y = int(box.y);
  let evalMode = 'init';
  if (keyframed) {
    const pts = [{ at: 0, box: item.transform ?? FULL, smooth: false }, ...(item.keyframes ?? []).filter((k) => k.box).map((k) => ({ at: k.at, box: k.box!, smooth: k.ease !== 'linear' }))];
    const ratios = pts.map((p) => p.box.width / p.box.height);
    if (Math.max(...ratios) > Math.min(...ratios) * 1.01) warnings.push(STRETCH_WARNING);
    const expr = (v: (b: ItemTransform | import('../types').Box) => number) =>
      pointsExpression(pts.map((p) => ({ t: (item.start + p.at) / 1_000_000, v: v(p.box), smooth: p.smooth })));
    lbl = g.chain(
      [lbl],
      [`scale=w='max(2,2*trunc((${expr((b) => b.width * W)})/2))':h='max(2,2*trunc((${expr((b) => b.height * H)})/2))':eval=frame`],
      g.label('k'),
    );
    x = `'${expr((b) => b.x * W)}'`;
    y = `'${expr((b) => b.y * H)}'`;
    evalMode = 'frame';
  }
  return g.chain(
    [base, lbl],
    [`overlay=x=${x}:y=${y}:eval=${evalMode}:eof_action=pass:enable='between(t,${secs(layer.start)},${secs(layer.end)})'`],
    g.label('b'),
  );
}

function vignette(g: Graph, ctx: SectionContext, item: TimelineItem, id: string, lbl: string, length: number): string {
  if (!((item.look?.vignette ?? 0) > 0)) return lbl;
  const h = g.held(ctx.image(`vignette-${id}`), length, ctx.size.fps);
  const v = g.chain([h.input], [...h.filters, 'format=rgba'], g.label('g'));
  return g.chain([lbl, v], ['overlay=x=(W-w)/2:y=(H-h)/2:format=auto:eof_action=repeat'], g.label('v'));
}

// --- Card sections ---

export function cardSectionJob(ctx: SectionContext, piece: Pick<Piece, 'duration' | 'fadeIn' | 'fadeOut'>, cardKey: string, heldSection?: string): Job {
  const { width: W, height: H, fps: f } = ctx.size;
  const D = piece.duration;
  const g = new Graph();
  const h = g.held(ctx.image(cardKey), D, f);
  let video = g.chain([h.input], [...h.filters, `scale=${int(W)}:${int(H)}`, 'setsar=1'], 'card');
  if (heldSection !== undefined) {
    const i = g.input(['-sseof', '-0.5', '-i', heldSection], true);
    const held = g.chain(
      [`${i}:v`],
      ['reverse', 'trim=end_frame=1', 'setpts=PTS-STARTPTS', `scale=${int(W)}:${int(H)}`, 'setsar=1', `fps=${fixed(f, 6)}`, `tpad=stop_mode=clone:stop_duration=${secs(D)}`, `trim=duration=${secs(D)}`],
      'held',
    );
    video = g.chain([held, video], ['overlay=format=auto'], 'over');
  }
  const v = g.chain([video], ['format=yuv420p'], g.label('v'));
  const a = g.chain([], ['anullsrc=r=48000:cl=stereo', `atrim=0:${secs(D)}`], g.label('a'));
  const faded = pieceFades(g, piece, D, v, a);
  return finish(g, ctx, faded.video, faded.sound, D, [], []);
}

// --- Soundtrack pictures ---

/** The soundtrack pictures shown under piece `index`: spans covering the whole piece. */
export function soundtrackPictures(project: Project, plan: Plan, index: number): SoundtrackPicture[] {
  const piece = plan.pieces[index];
  if (!piece) return [];
  const out: SoundtrackPicture[] = [];
  for (const span of plan.soundtracks) {
    const track = project.soundtracks.find((s) => s.id === span.soundtrack);
    if (!track?.picture) continue;
    if (span.start > piece.start || span.end < piece.start + piece.duration) continue;
    const asset = project.assets.find((a) => a.id === track.asset);
    if (!asset || asset.kind === 'audio') continue;
    let position = track.sourceIn + (piece.start - span.start);
    let hold = 0;
    if (track.whileWaiting === 'pause')
      for (const w of span.waits) {
        if (w.start >= piece.start) continue;
        const waited = Math.min(w.end, piece.start) - w.start;
        position -= waited;
        if (w.end > piece.start) hold += w.end - piece.start;
      }
    if (asset.kind === 'video' && typeof asset.duration === 'number' && position >= asset.duration) {
      if (!track.loop || asset.duration <= track.sourceIn) continue;
      position = track.sourceIn + ((position - track.sourceIn) % (asset.duration - track.sourceIn));
    }
    out.push({ track, kind: asset.kind === 'image' ? 'image' : 'video', position: Math.max(0, position), hold });
  }
  return out;
}

// --- The join ---

export interface JoinInput {
  project: Project;
  plan: Plan;
  /** Absolute section paths, one per piece. */
  sections: string[];
  concatListPath: string;
  fileOf: (asset: string) => string | undefined;
  silent: ReadonlySet<string>;
  captions: { path: string; language: string; label: string }[];
  chaptersPath?: string;
  encoder: H264Encoder;
  videoKbps: number;
  audioKbps: number;
  fps: number;
}

const LANGUAGES: Readonly<Record<string, string>> = {
  en: 'eng', es: 'spa', fr: 'fra', de: 'deu', it: 'ita', pt: 'por', nl: 'nld', ja: 'jpn', zh: 'zho',
  ko: 'kor', ru: 'rus', ar: 'ara', hi: 'hin', pl: 'pol', sv: 'swe', tr: 'tur', uk: 'ukr', vi: 'vie',
};

/** ISO 639-2 code of a language tag, or null. */
export function languageCode(language: string): string | null {
  const two = language.slice(0, 2).toLowerCase();
  return Object.prototype.hasOwnProperty.call(LANGUAGES, two) ? LANGUAGES[two] : null;
}

/** Where a scene plays sound: clips of visible tracks and sounds of unmuted ones, merged. */
export function sceneSoundSpans(scene: SceneNode, silent: ReadonlySet<string>): [number, number][] {
  const D = sceneDuration(scene);
  const spans = scenePlan(scene, (a) => silent.has(a)).sounds.map((s) => [Math.max(0, s.start), Math.min(D, s.end)] as [number, number]).filter(([a, b]) => b > a);
  spans.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const s of spans) {
    const last = merged[merged.length - 1];
    if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
    else merged.push([...s]);
  }
  return merged;
}

export function joinJob(j: JoinInput): Job {
  const g = new Graph();
  const f = j.fps;
  const overlaps = j.plan.pieces.some((p, i) => i > 0 && p.overlapIn);
  let video: string;
  let sound: string;
  if (overlaps) {
    j.sections.forEach((s) => g.input(['-i', s], true));
    video = '0:v';
    sound = '0:a';
    let length = j.plan.pieces[0]?.duration ?? 0;
    for (let i = 1; i < j.sections.length; i++) {
      const p = j.plan.pieces[i];
      if (p.overlapIn) {
        const L = p.overlapIn.duration;
        const name = member(SWEEP_NAMES, p.overlapIn.kind);
        const a = g.chain([video], [`fps=${fixed(f, 6)}`], g.label('x'));
        const b = g.chain([`${i}:v`], [`fps=${fixed(f, 6)}`], g.label('x'));
        video = g.chain([a, b], [`xfade=transition=${name}:duration=${secs(L)}:offset=${secs(length - L)}`], g.label('j'));
        sound = g.chain([sound, `${i}:a`], [`acrossfade=d=${secs(L)}`], g.label('k'));
        length += p.duration - L;
      } else {
        video = g.chain([video, `${i}:v`], ['concat=n=2:v=1:a=0'], g.label('j'));
        sound = g.chain([sound, `${i}:a`], ['concat=n=2:v=0:a=1'], g.label('k'));
        length += p.duration;
      }
    }
  } else {
    g.input(['-f', 'concat', '-safe', '0', '-i', j.concatListPath]);
    video = '0:v';
    sound = '0:a';
  }

  const music = backgroundSpans(j);
  if (music.length) {
    const speech: [number, number][] = [];
    for (const p of j.plan.pieces) {
      const n = j.project.flow.nodes.find((x) => x.id === p.node);
      if (p.kind !== 'scene' || !isScene(n)) continue;
      for (const [a, b] of sceneSoundSpans(n, j.silent)) speech.push([p.start + a, p.start + Math.min(b, p.duration)]);
    }
    const labels = [sound];
    for (const { span, track, file } of music) labels.push(backgroundChain(g, span, track, file, speech));
    sound = g.chain(labels, [`amix=inputs=${labels.length}:duration=first:normalize=0`], 'withmusic');
  }

  const reencode = overlaps;
  if (reencode && j.encoder.upload?.length) video = g.chain([video], [...j.encoder.upload], 'gpu');
  const ref = (l: string) => (/^\d+:[va]$/.test(l) ? l : `[${l}]`);
  const output = ['-map', ref(video), '-map', ref(sound)];
  if (reencode) output.push(...h264EncoderArgs(j.encoder), '-b:v', `${int(j.videoKbps)}k`, '-r', fixed(f, 6));
  else output.push('-c:v', 'copy');
  if (music.length || overlaps) output.push('-c:a', 'aac', '-b:a', `${int(j.audioKbps)}k`);
  else output.push('-c:a', 'copy');
  j.captions.forEach((c, i) => {
    const n = g.input(['-i', c.path]);
    output.push('-map', `${n}:s`);
    const code = languageCode(c.language);
    if (code) output.push(`-metadata:s:s:${i}`, `language=${code}`);
    output.push(`-metadata:s:s:${i}`, `handler_name=${c.label}`);
  });
  if (j.captions.length) output.push('-c:s', 'mov_text');
  if (j.chaptersPath !== undefined) {
    const n = g.input(['-i', j.chaptersPath]);
    output.push('-map_chapters', String(n));
  }
  output.push('-movflags', '+faststart');
  return { global: reencode ? encoderInitArgs(j.encoder) : [], inputs: g.inputArgs(), filter: g.filter, output, warnings: [], files: [] };
}

function backgroundSpans(j: JoinInput): { span: Plan['soundtracks'][number]; track: Soundtrack; file: string }[] {
  const out = [];
  for (const span of j.plan.soundtracks) {
    const track = j.project.soundtracks.find((s) => s.id === span.soundtrack);
    if (!track || track.volume === 0 || j.silent.has(track.asset)) continue;
    const asset = j.project.assets.find((a) => a.id === track.asset);
    if (!asset || asset.kind === 'image' || asset.hasAudio === false) continue;
    const file = j.fileOf(track.asset);
    if (file === undefined || span.end <= span.start) continue;
    out.push({ span, track, file });
  }
  return out;
}

function backgroundChain(g: Graph, span: Plan['soundtracks'][number], track: Soundtrack, file: string, speech: [number, number][]): string {
  const i = g.input([...(track.loop ? ['-stream_loop', '-1'] : []), '-ss', secs(track.sourceIn), '-i', file]);
  const length = span.end - span.start;
  let lbl = g.chain([`${i}:a`], ['aresample=48000', 'aformat=sample_fmts=fltp:channel_layouts=stereo'], g.label('m'));
  const pausing = track.whileWaiting === 'pause' && span.waits.length > 0;
  if (pausing) {
    const parts: [number, number][] = [];
    let at = span.start;
    for (const w of span.waits) {
      if (w.start > at) parts.push([at, w.start]);
      at = Math.max(at, w.end);
    }
    if (span.end > at) parts.push([at, span.end]);
    const split = parts.map(() => g.label('q'));
    g.chains.push(`[${lbl}]asplit=${parts.length}${split.map((l) => `[${l}]`).join('')}`);
    let used = 0;
    const placed = parts.map(([a, b], n) => {
      const l = g.chain([split[n]], [`atrim=start=${secs(used)}:end=${secs(used + (b - a))}`, 'asetpts=PTS-STARTPTS', `adelay=delays=${millis(a)}:all=1`], g.label('q'));
      used += b - a;
      return l;
    });
    lbl = placed.length === 1 ? placed[0] : g.chain(placed, [`amix=inputs=${placed.length}:duration=longest:normalize=0`], g.label('m'));
  } else {
    lbl = g.chain([lbl], [`atrim=0:${secs(length)}`, 'asetpts=PTS-STARTPTS', `adelay=delays=${millis(span.start)}:all=1`], g.label('m'));
  }
  const between = (list: [number, number][]) =>
    list
      .filter(([a, b]) => a < span.end && b > span.start)
      .map(([a, b]) => `between(t,${secs(a)},${secs(b)})`)
      .join('+');
  let v = fixed(track.volume ?? 1, 3);
  const talk = between(speech);
  if (track.duck !== undefined && talk) v += `*if(${talk},${fixed(track.duck, 3)},1)`;
  const waits = between(span.waits.map((w) => [w.start, w.end]));
  if (track.whileWaiting === 'quiet' && waits) v += `*if(${waits},${fixed(track.duck ?? 0.3, 3)},1)`;
  const fl = [`volume='${v}':eval=frame`];
  const fi = Math.min(track.fadeIn ?? 0, length);
  if (fi > 0) fl.push(`afade=t=in:st=${secs(span.start)}:d=${secs(fi)}`);
  const fo = Math.min(track.fadeOut ?? 0, length);
  if (fo > 0) fl.push(`afade=t=out:st=${secs(span.end - fo)}:d=${secs(fo)}`);
  return g.chain([lbl], fl, g.label('m'));
}
