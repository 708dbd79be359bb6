// New steps and new text items: the templates the add menus start from.
import { translate, translatable } from '../../core/i18n';
import { newId, SECOND } from '../own';
import type { FlowNode, InteractionNode, OutputMode, Project, SceneNode, TimelineItem, TitleStyle, Box } from '../types';
import { isScene } from '../types';
import { sceneDuration } from '../timeline';
import { escapeRegExp } from '../../core/regexp';

export type StepKind = 'choice' | 'path' | 'fill' | 'prompt' | 'branch' | 'random' | 'set' | 'repeat' | 'end';

export interface AddEntry {
  kind: StepKind;
  label: string;
}

const QUESTIONS: readonly AddEntry[] = [
  { kind: 'choice', label: translatable('Multiple choice') },
  { kind: 'fill', label: translatable('Fill in the blank') },
  { kind: 'prompt', label: translatable('Prompt') },
];
const LOGIC: readonly AddEntry[] = [
  { kind: 'path', label: translatable('Choice of path') },
  { kind: 'branch', label: translatable('Branch') },
  { kind: 'random', label: translatable('Random') },
  { kind: 'set', label: translatable('Set variable') },
  { kind: 'repeat', label: translatable('Repeat') },
  { kind: 'end', label: translatable('End') },
];

/** The add menu's step kinds in an output mode, labels translated; logic steps need Interactive output. */
export function addMenu(mode: OutputMode): { questions: AddEntry[]; logic: AddEntry[] } {
  const card = mode === 'render' ? translate(' (as a card)') : '';
  return {
    questions: QUESTIONS.map((q) => ({ kind: q.kind, label: translate(q.label) + card })),
    logic: mode === 'render' ? [] : LOGIC.map((l) => ({ kind: l.kind, label: translate(l.label) })),
  };
}

function question(interaction: InteractionNode['interaction'], scored: boolean): InteractionNode {
  return { id: newId(), type: 'interaction', exits: {}, interaction, backdrop: 'hold', ...(scored ? { points: 1 } : {}) };
}

/** A fresh step of a kind, from its template. */
export function stepTemplate(kind: StepKind): FlowNode {
  const choice = () => ({ id: newId(), text: '' });
  switch (kind) {
    case 'choice':
      return question({ kind: 'multiple-choice', question: '', choices: [{ ...choice(), correct: true }, choice()], multiple: false, scored: true }, true);
    case 'path':
      return question({ kind: 'multiple-choice', question: '', choices: [choice(), choice()], multiple: false, scored: false }, false);
    case 'fill':
      return question({ kind: 'fill-blank', text: '', blanks: [] }, true);
    case 'prompt':
      return question({ kind: 'prompt', text: '', button: translate('Continue') }, false);
    case 'branch':
      return { id: newId(), type: 'branch', exits: {}, cases: [] };
    case 'random':
      return { id: newId(), type: 'random', exits: {}, avoidRepeat: true };
    case 'set':
      return { id: newId(), type: 'set', exits: {}, assign: [] };
    case 'repeat':
      return { id: newId(), type: 'repeat', exits: {}, times: 1 };
    case 'end':
      return { id: newId(), type: 'end', exits: {} };
  }
}

/** The last step of the start's "next" chain: where a plain add lands. */
export function chainEnd(p: Project): string | null {
  const byId = new Map(p.flow.nodes.map((n) => [n.id, n]));
  let at = byId.get(p.flow.start);
  const seen = new Set<string>();
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    const next = Object.hasOwn(at.exits, 'next') ? byId.get(at.exits.next) : undefined;
    if (!next) return at.id;
    at = next;
  }
  return at?.id ?? null;
}

/** An empty scene that a new scene's timeline fills instead of adding a step. */
export function fillableScene(p: Project, target: string | null): SceneNode | null {
  const n = p.flow.nodes.find((x) => x.id === target);
  return isScene(n) && sceneDuration(n) === 0 ? n : null;
}

/** Whether a scene still has its default name ("Scene <n>"), so a new clip may rename it. */
export function hasDefaultName(s: SceneNode): boolean {
  const base = translate('Scene');
  return s.name === undefined || new RegExp(`^${escapeRegExp(base)} \\d+$`).test(s.name);
}

// --- Text presets ---

type Place = { x: number; width: number; height: number; at: 'top' | 'middle' | 'bottom'; margin?: number; nudge?: number };

export interface TextPreset {
  id: string;
  label: string;
  text: string;
  style: TitleStyle;
  place: Place;
  animate?: TimelineItem['animate'];
}

const style = (font: string, size: number, weight: number, align: TitleStyle['align'], extra: Partial<TitleStyle> = {}): TitleStyle => ({
  font,
  size,
  weight,
  align,
  color: '#ffffff',
  ...extra,
});

export const TEXT_PRESETS: readonly TextPreset[] = [
  { id: 'plain', label: translatable('Plain text'), text: translatable('Text'), style: style('system-ui', 0.08, 700, 'center'), place: { x: 0.1, width: 0.8, height: 0.2, at: 'middle' } },
  {
    id: 'title',
    label: translatable('Title'),
    text: translatable('Your title'),
    style: style('sans', 0.11, 700, 'center', { shadow: true }),
    place: { x: 0.05, width: 0.9, height: 0.32, at: 'middle' },
    animate: { in: { kind: 'rise', duration: 0.6 * SECOND }, out: { kind: 'fade', duration: 0.5 * SECOND } },
  },
  {
    id: 'subtitle',
    label: translatable('Subtitle'),
    text: translatable('A few more words'),
    style: style('sans', 0.055, 400, 'center', { shadow: true }),
    place: { x: 0.1, width: 0.8, height: 0.12, at: 'middle', nudge: 0.14 },
  },
  {
    id: 'lower-third',
    label: translatable('Lower third'),
    text: `${translatable('Your name')}\n${translatable('What you do')}`,
    style: style('sans', 0.06, 700, 'left', { background: '#000000b3', smallLines: true }),
    place: { x: 0.04, width: 0.6, height: 0.16, at: 'bottom', margin: 0.08 },
    animate: { in: { kind: 'left', duration: 0.5 * SECOND }, out: { kind: 'left', duration: 0.5 * SECOND } },
  },
  {
    id: 'caption',
    label: translatable('Caption'),
    text: translatable('Your caption'),
    style: style('sans', 0.05, 400, 'center', { background: '#000000bf' }),
    place: { x: 0.05, width: 0.9, height: 0.1, at: 'bottom', margin: 0.05 },
  },
  {
    id: 'tag',
    label: translatable('Corner tag'),
    text: translatable('NEW'),
    style: style('headline', 0.05, 700, 'left', { background: '#ff453a' }),
    place: { x: 0.03, width: 0.4, height: 0.1, at: 'top', margin: 0.04 },
  },
  {
    id: 'outlined',
    label: translatable('Outlined'),
    text: translatable('Big bold words'),
    style: style('headline', 0.1, 700, 'center', { outline: '#000000' }),
    place: { x: 0.05, width: 0.9, height: 0.28, at: 'middle', nudge: -0.1 },
    animate: { in: { kind: 'words', duration: 0.8 * SECOND } },
  },
  {
    id: 'end-card',
    label: translatable('End card'),
    text: `${translatable('Thanks for watching')}\n${translatable('See you next time')}`,
    style: style('serif', 0.1, 700, 'center', { shadow: true, smallLines: true }),
    place: { x: 0.05, width: 0.9, height: 0.4, at: 'middle' },
  },
];

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A preset's box in a frame: heights and margins scale with the short side's share of the height. */
export function presetBox(place: Place, frame: { width: number; height: number }): Box {
  const k = Math.min(frame.width, frame.height) / frame.height;
  const height = Math.min(1, place.height * k);
  const margin = (place.margin ?? 0) * k;
  let y = place.at === 'top' ? margin : place.at === 'bottom' ? 1 - margin - height : (1 - height) / 2 + (place.nudge ?? 0) * k;
  y = Math.min(1 - height, clamp01(y));
  return { x: place.x, y, width: place.width, height };
}

/** A text item from a preset, 3 s long at `at`. */
export function presetItem(preset: TextPreset, at: number, frame: { width: number; height: number }): TimelineItem {
  const text = preset.text
    .split('\n')
    .map((line) => translate(line))
    .join('\n');
  return {
    id: newId(),
    kind: 'title',
    start: Math.max(0, Math.round(at)),
    duration: 3 * SECOND,
    text,
    style: { ...preset.style },
    transform: { ...presetBox(preset.place, frame), fit: 'contain' },
    ...(preset.animate ? { animate: structuredClone(preset.animate) } : {}),
  };
}
