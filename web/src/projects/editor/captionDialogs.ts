// The captions dialogs' edits: captions copied as a text track, and a set's burned-in look.
import { sceneCaptions } from '../captions';
import { newId } from '../own';
import { DEFAULT_TITLE_STYLE } from '../projectFile';
import type { CaptionStyle, Project, SceneNode, Timeline, TimelineItem } from '../types';
import { presetBox } from './templates';

/** The scene's timeline with a new top track holding each caption of `setId` as its own text. */
export function textLayerTimeline(p: Project, scene: SceneNode, setId: string): Timeline | null {
  const cues = sceneCaptions(p, setId, scene.id);
  if (cues.length === 0) return null;
  const frame = { width: p.settings.width, height: p.settings.height };
  const box = presetBox({ x: 0.05, width: 0.9, height: 0.16, at: 'bottom', margin: 0.05 }, frame);
  const items: TimelineItem[] = cues.map((c) => ({
    id: newId(),
    kind: 'title',
    start: c.start,
    duration: c.end - c.start,
    text: c.text,
    style: { ...DEFAULT_TITLE_STYLE, align: 'center', outline: '#000000' },
    transform: { ...box, fit: 'contain' },
  }));
  const names = new Set([...scene.timeline.video, ...scene.timeline.audio].map((t) => t.name));
  let n = 1;
  while (names.has(`V${n}`)) n++;
  return { ...scene.timeline, video: [...scene.timeline.video, { id: newId(), name: `V${n}`, items, transitions: [] }] };
}

/** A burned-in look from a preset and the dialog's choices. */
export function burnStyle(preset: CaptionStyle, position: 'bottom' | 'top', lines: 1 | 2, highlight: boolean): CaptionStyle {
  const style: CaptionStyle = { ...preset, position, maxLines: lines };
  if (highlight) style.wordHighlight = preset.wordHighlight ?? '#ffd60a';
  else delete style.wordHighlight;
  return style;
}
