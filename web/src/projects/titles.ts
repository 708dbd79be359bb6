// Text items made ready to draw: animations spelt out as keyframes and reveal pieces, burned-in
// captions as text tracks, and the styles and fonts offered for text.
import { translatable } from '../core/i18n';
import { sceneCaptions } from './captions';
import { DEFAULT_TITLE_STYLE } from './projectFile';
import { SNAP } from './timeline';
import type { Box, CaptionStyle, Keyframe, Project, SceneNode, TimelineItem, TitleStyle, Track } from './types';

const FRAME = 1_000_000 / 30;
const MOTION = new Set(['fade', 'rise', 'left', 'right', 'pop']);

export interface Reveal {
  count: number;
  unit: 'letters' | 'words';
}

export type DrawnText = TimelineItem & { reveal?: Reveal; anchor?: 'top' | 'bottom'; highlight?: { word: number; color: string } };

const rest = (i: TimelineItem): Box => {
  const t = i.transform ?? { x: 0, y: 0, width: 1, height: 1 };
  return { x: t.x, y: t.y, width: t.width, height: t.height };
};

function moved(b: Box, kind: string): Box {
  switch (kind) {
    case 'rise':
      return { ...b, y: b.y + 0.08 };
    case 'left':
      return { ...b, x: -b.width };
    case 'right':
      return { ...b, x: 1 };
    case 'pop':
      return scaled(b, 0.5);
    default:
      return { ...b };
  }
}

function scaled(b: Box, k: number): Box {
  const w = b.width * k;
  const h = b.height * k;
  return { x: b.x + (b.width - w) / 2, y: b.y + (b.height - h) / 2, width: w, height: h };
}

export const unitCount = (text: string, unit: Reveal['unit']): number =>
  unit === 'letters' ? [...text.replace(/\s/g, '')].length : text.split(/\s+/).filter((w) => w !== '').length;

/** Scene with every animated text item replaced by plain items with keyframes and reveal pieces. */
export function expandTitleAnimations(scene: SceneNode): SceneNode {
  const video = scene.timeline.video.map((track) => ({ ...track, items: track.items.flatMap((i) => expandItem(i, track)) }));
  return { ...scene, timeline: { ...scene.timeline, video } };
}

function expandItem(item: TimelineItem, track: Track): DrawnText[] {
  if (item.kind !== 'title' || !item.animate) return [item];
  const into = track.transitions.some((t) => t.to === item.id);
  const outOf = track.transitions.some((t) => t.from === item.id);
  const a = item.animate;
  const inA = !into && a.in && a.in.duration > 0 ? a.in : undefined;
  const outA = !outOf && a.out && a.out.duration > 0 ? a.out : undefined;
  const inLen = inA ? Math.min(inA.duration, item.duration / 2) : 0;
  const outLen = outA ? Math.min(outA.duration, item.duration - inLen) : 0;
  const base: TimelineItem = { ...item };
  delete base.animate;
  const restBox = rest(item);
  const opacity = item.opacity ?? 1;
  const keyframes: Keyframe[] = [];
  const motionIn = inA && MOTION.has(inA.kind) ? inA.kind : null;
  const motionOut = outA && MOTION.has(outA.kind) ? outA.kind : null;
  if (motionIn) {
    const from = moved(restBox, motionIn);
    base.transform = { ...(item.transform ?? { fit: 'contain' }), ...from, fit: item.transform?.fit ?? 'contain' };
    base.opacity = motionIn === 'left' || motionIn === 'right' ? opacity : 0;
    if (motionIn === 'pop') keyframes.push({ at: Math.round(inLen * 0.7), box: scaled(restBox, 1.08), opacity: Math.min(1, opacity) });
    keyframes.push({ at: Math.round(inLen), box: restBox, opacity });
  }
  const outStart = item.duration - outLen;
  for (const k of item.keyframes ?? [])
    if (k.at >= (motionIn ? inLen + SNAP : 0) && k.at <= (motionOut ? outStart - SNAP : Infinity)) keyframes.push(k);
  if (motionOut) {
    keyframes.push({ at: Math.round(outStart), box: restBox, opacity });
    if (motionOut === 'pop') keyframes.push({ at: Math.round(outStart + outLen * 0.3), box: scaled(restBox, 1.08), opacity });
    keyframes.push({ at: item.duration, box: moved(restBox, motionOut), opacity: motionOut === 'left' || motionOut === 'right' ? opacity : 0 });
  }
  if (keyframes.length > 0) base.keyframes = keyframes.filter((k) => k.at > 0).sort((x, y) => x.at - y.at);
  const out: DrawnText[] = [];
  const text = item.text ?? '';
  const pieces = (kind: string, start: number, len: number, side: 'in' | 'out') => {
    const unit = kind === 'typewriter' ? 'letters' : 'words';
    const count = unitCount(text, unit);
    const n = Math.max(1, Math.min(count, 40, Math.floor(len / FRAME)));
    for (let k = 0; k < n; k++) {
      const a0 = start + Math.round((len * k) / n);
      const a1 = start + Math.round((len * (k + 1)) / n);
      if (a1 <= a0) continue;
      const shown = side === 'in' ? Math.round((count * (k + 1)) / n) : Math.round((count * (n - k)) / n);
      out.push({ ...base, id: `${item.id}~${side}${k}`, start: item.start + a0, duration: a1 - a0, reveal: { count: shown, unit }, keyframes: undefined, fadeIn: undefined, fadeOut: undefined });
    }
  };
  const revealIn = inA && !motionIn ? inA.kind : null;
  const revealOut = outA && !motionOut ? outA.kind : null;
  if (revealIn) pieces(revealIn, 0, inLen, 'in');
  const mainStart = revealIn ? inLen : 0;
  const mainEnd = revealOut ? outStart : item.duration;
  if (mainEnd > mainStart) out.push({ ...base, start: item.start + mainStart, duration: mainEnd - mainStart });
  if (revealOut) pieces(revealOut, outStart, outLen, 'out');
  for (const o of out) for (const k of ['keyframes', 'fadeIn', 'fadeOut'] as const) if (o[k] === undefined) delete o[k];
  return out;
}

// --- Captions burned into the picture ---

export function captionBox(style: Pick<CaptionStyle, 'size' | 'position' | 'maxLines'>, frame: { width: number; height: number }): Box {
  const k = Math.min(frame.width, frame.height) / frame.height;
  const lines = style.maxLines ?? 2;
  const height = Math.min(0.5, style.size * k * (lines * 1.2 + 0.6));
  return { x: 0.05, y: style.position === 'top' ? 0.04 : 0.96 - height, width: 0.9, height };
}

/** Width of a text in the style's font at 100 px. */
export type Measure = (text: string, style: TitleStyle) => number;

function screensOf(text: string, style: CaptionStyle, limit: number, measure: Measure): string[][] {
  const fits = (line: string) => (measure(line, style) / 100) * style.size <= limit;
  const own = text
    .split('\n')
    .map((l) => l.trim().replace(/\s+/g, ' '))
    .filter((l) => l !== '');
  const max = style.maxLines ?? 2;
  if (own.length <= max && own.every(fits)) return own.length > 0 ? [own] : [];
  const lines: string[] = [];
  let line = '';
  for (const word of own.join(' ').split(' ')) {
    const tryLine = line === '' ? word : `${line} ${word}`;
    if (line !== '' && !fits(tryLine)) {
      lines.push(line);
      line = word;
    } else line = tryLine;
  }
  if (line !== '') lines.push(line);
  const screens: string[][] = [];
  for (let i = 0; i < lines.length; i += max) screens.push(lines.slice(i, i + max));
  return screens.map((s) => {
    if (s.length !== 2) return s;
    const words = s.join(' ').split(' ');
    let best = s;
    let bestLong = Math.max(s[0].length, s[1].length);
    for (let cut = 1; cut < words.length; cut++) {
      const a = words.slice(0, cut).join(' ');
      const b = words.slice(cut).join(' ');
      const long = Math.max(a.length, b.length);
      if (long < bestLong && fits(a) && fits(b)) {
        best = [a, b];
        bestLong = long;
      }
    }
    return best;
  });
}

/** The scene with one text track per burned-in caption set on top. */
export function captionTracks(p: Project, scene: SceneNode, measure: Measure, filter: (setId: string) => boolean = () => true): SceneNode {
  const tracks: Track[] = [];
  const frame = { width: p.settings.width, height: p.settings.height };
  for (const set of p.captions) {
    if (!set.open || !filter(set.id)) continue;
    const st = set.open;
    const style: TitleStyle = { ...st };
    delete style.position;
    delete style.maxLines;
    delete style.wordHighlight;
    delete style.smallLines;
    const box = captionBox(st, frame);
    const short = Math.min(frame.width, frame.height);
    const limit = (box.width * frame.width) / short - 0.6 * st.size;
    const items: DrawnText[] = [];
    let n = 0;
    for (const cue of sceneCaptions(p, set.id, scene.id)) {
      const screens = screensOf(cue.text, st, limit, measure);
      const weights = screens.map((s) => s.join(' ').length + 1);
      const total = weights.reduce((a, b) => a + b, 0);
      let t = cue.start;
      screens.forEach((s, k) => {
        const len = k === screens.length - 1 ? cue.end - t : Math.round(((cue.end - cue.start) * weights[k]) / total);
        const text = s.join('\n');
        const push = (start: number, duration: number, highlight?: DrawnText['highlight']) => {
          if (duration <= 0) return;
          const item: DrawnText = { id: `cc-${scene.id}-${set.id}-${++n}`, kind: 'title', start, duration, text, style, transform: { ...box, fit: 'contain' }, anchor: st.position === 'top' ? 'top' : 'bottom' };
          if (highlight) item.highlight = highlight;
          items.push(item);
        };
        if (st.wordHighlight) {
          const words = text.split(/\s+/).filter((w) => w !== '');
          const wsum = words.reduce((a, w) => a + w.length + 1, 0);
          let u = t;
          words.forEach((w, wi) => {
            const d = wi === words.length - 1 ? t + len - u : Math.round((len * (w.length + 1)) / wsum);
            push(u, d, { word: wi, color: st.wordHighlight! });
            u += d;
          });
        } else push(t, len);
        t += len;
      });
    }
    tracks.push({ id: `cc-${scene.id}-${set.id}`, name: `Captions (${set.label || set.language})`, items, transitions: [] });
  }
  if (tracks.length === 0) return scene;
  return { ...scene, timeline: { ...scene.timeline, video: [...scene.timeline.video, ...tracks] } };
}

// --- Styles and fonts ---

export const CAPTION_PRESETS: readonly { id: string; label: string; style: CaptionStyle }[] = [
  { id: 'classic', label: translatable('Classic'), style: { ...DEFAULT_TITLE_STYLE, position: 'bottom', maxLines: 2 } },
  { id: 'bold', label: translatable('Bold, word by word'), style: { font: 'system-ui', size: 0.07, weight: 700, color: '#ffffff', outline: '#000000', align: 'center', position: 'bottom', maxLines: 2, wordHighlight: '#ffd60a' } },
  { id: 'big', label: translatable('Big, one line'), style: { font: 'system-ui', size: 0.09, weight: 700, color: '#ffffff', outline: '#000000', align: 'center', position: 'bottom', maxLines: 1, wordHighlight: '#32d74b' } },
  { id: 'shadow', label: translatable('Soft shadow'), style: { font: 'system-ui', size: 0.055, weight: 700, color: '#ffffff', shadow: true, align: 'center', position: 'bottom', maxLines: 2 } },
];

export const TEXT_FONTS: readonly { value: string; label: string; named?: string }[] = [
  { value: "'Montserrat Variable', system-ui, sans-serif", label: translatable('Montserrat (sans serif)'), named: 'sans' },
  { value: "'Oswald Variable', Impact, 'Arial Narrow Bold', sans-serif", label: translatable('Oswald (tall headline)'), named: 'headline' },
  { value: "'Fraunces Variable', Georgia, serif", label: translatable('Fraunces (serif)'), named: 'serif' },
  { value: "'Nunito Variable', ui-rounded, system-ui, sans-serif", label: translatable('Nunito (rounded)'), named: 'rounded' },
  { value: "'Caveat Variable', 'Bradley Hand', 'Segoe Print', cursive", label: translatable('Caveat (handwritten)'), named: 'handwritten' },
  { value: "'JetBrains Mono Variable', ui-monospace, Menlo, monospace", label: translatable('JetBrains Mono (typewriter)'), named: 'typewriter' },
  { value: 'system-ui', label: translatable("This device's sans serif") },
  { value: "Georgia, 'Times New Roman', Times, serif", label: translatable("This device's serif") },
  { value: "ui-rounded, 'SF Pro Rounded', 'Arial Rounded MT Bold', 'Varela Round', system-ui, sans-serif", label: translatable("This device's rounded") },
  { value: "Impact, Haettenschweiler, 'Arial Narrow Bold', 'Arial Black', sans-serif", label: translatable("This device's headline") },
  { value: "ui-monospace, Menlo, Consolas, 'Courier New', monospace", label: translatable("This device's typewriter") },
  { value: "'Bradley Hand', 'Segoe Print', 'Comic Sans MS', 'Comic Neue', cursive", label: translatable("This device's handwriting") },
];
