// The project file: reading (type check, migration, defaults), writing, naming, new projects.
// Files come from sync and sharing, so the reader never trusts a member's JSON type: a wrong
// type is "damaged", a bad colour falls back, and members it doesn't know are kept as they are.
import { translatable, translate } from '../core/i18n';
import { library, type LibraryBackend } from '../library/backend';
import { PROJECTS, PROJECT_SUFFIX, baseName, checkedPath, joinPath } from '../library/paths';
import { libraryStore } from '../library/store.svelte';
import { hasOwn, isColour, newId, own, SECOND } from './own';
import type { Bake, Project, ProjectAsset, ProjectSettings, SceneNode, TitleStyle } from './types';

export const PROJECT_FORMAT = 'teleprompter-project';
export const PROJECT_SCHEMA = 1;

export const DAMAGED = translatable('This project file is damaged.');
export const FOREIGN = translatable("This isn't a project file.");
export const NEWER = translatable('This project was made with a newer version of the app. Update the app to open it.');
export const NO_STEPS = translatable('This project file is damaged (it has no steps).');

export class ProjectFileError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ProjectFileError';
  }
}

const fail = (message: string): never => {
  throw new ProjectFileError(translate(message));
};

// --- Shapes and defaults ---

export type ShapeId = 'wide' | 'tall' | 'square' | 'portrait' | 'classic';

export const SHAPES: readonly { id: ShapeId; w: number; h: number; label: string }[] = [
  { id: 'wide', w: 16, h: 9, label: translatable('Wide (16:9)') },
  { id: 'tall', w: 9, h: 16, label: translatable('Tall (9:16)') },
  { id: 'square', w: 1, h: 1, label: translatable('Square (1:1)') },
  { id: 'portrait', w: 4, h: 5, label: translatable('Portrait (4:5)') },
  { id: 'classic', w: 4, h: 3, label: translatable('Classic (4:3)') },
];

export const even = (v: number): number => Math.max(2, 2 * Math.round(v / 2));

export function shapeSize(shape: ShapeId, short = 1080): { width: number; height: number } {
  const s = SHAPES.find((x) => x.id === shape) ?? SHAPES[0];
  return s.w >= s.h ? { width: even((short * s.w) / s.h), height: even(short) } : { width: even(short), height: even((short * s.h) / s.w) };
}

/** The shape a settings size belongs to, or null for a size of its own. */
export function shapeOf(width: number, height: number): ShapeId | null {
  const r = width / height;
  return SHAPES.find((s) => Math.abs(Math.log(r / (s.w / s.h))) < 0.01)?.id ?? null;
}

/** A media file's nearest shape. */
export function nearestShape(width: number, height: number): ShapeId {
  const r = width / height;
  let best: ShapeId | null = null;
  let bestD = Math.log(1.04);
  for (const s of SHAPES) {
    const d = Math.abs(Math.log(r / (s.w / s.h)));
    if (d < bestD) {
      best = s.id;
      bestD = d;
    }
  }
  return best ?? (r >= 1 ? 'wide' : 'tall');
}

export const DEFAULT_SETTINGS: ProjectSettings = { width: 1920, height: 1080, fps: 30, background: '#000000' };

export const DEFAULT_TITLE_STYLE: TitleStyle = {
  font: 'system-ui',
  size: 0.05,
  weight: 400,
  color: '#ffffff',
  background: '#000000bf',
  align: 'center',
};

export function defaultBake(settings: Pick<ProjectSettings, 'width' | 'height' | 'fps'>): Bake {
  return {
    id: newId(),
    name: 'Full video',
    path: { kind: 'route' },
    interactions: { mode: 'card', card: { question: 5 * SECOND, answer: 4 * SECOND } },
    video: { width: settings.width, height: settings.height, fps: settings.fps, quality: 'standard' },
    audio: { bitrateKbps: 160 },
    captions: { embed: 'all', openCaptions: 'as-styled' },
    chapters: true,
    format: 'mp4',
    fileName: '{project}',
  };
}

export function emptyScene(name: string): SceneNode {
  return {
    id: newId(),
    type: 'scene',
    name,
    exits: {},
    timeline: { video: [{ id: newId(), name: 'V1', items: [], transitions: [] }], audio: [], markers: [] },
  };
}

export function newProject(name: string, settings: ProjectSettings = DEFAULT_SETTINGS, mode: Project['output']['mode'] = 'render'): Project {
  const scene = emptyScene(translate('Scene 1'));
  return {
    format: PROJECT_FORMAT,
    schema: PROJECT_SCHEMA,
    id: newId(),
    revision: 0,
    name,
    updatedAt: new Date().toISOString(),
    settings: { ...settings },
    assets: [],
    captions: [],
    flow: { start: scene.id, nodes: [scene], variables: [], viewer: { seek: 'free', chapters: true } },
    output: { mode, route: {} },
    bakes: [defaultBake(settings)],
    soundtracks: [],
  };
}

// --- Type check of known members ---
// A spec is a JSON type, an object's member table, or a list / map of a spec. Members not in a
// table are never looked at; a spec ending in "?" may be absent.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Spec = any;

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

const box: Spec = { x: 'number', y: 'number', width: 'number', height: 'number' };
const fades = { fadeIn: 'number?', fadeOut: 'number?' };
const titleStyle: Spec = { font: 'string?', size: 'number?', weight: 'number?', italic: 'boolean?', color: 'string?', background: 'string?', outline: 'string?', shadow: 'boolean?', align: 'string?', smallLines: 'boolean?' };
const cue: Spec = { id: 'string', start: 'number', end: 'number', text: 'string' };
const expression: Spec = (v: unknown) => checkExpression(v, 0);
const item: Spec = {
  id: 'string',
  kind: 'string',
  start: 'number',
  duration: 'number',
  asset: 'string?',
  sourceIn: 'number?',
  speed: 'number?',
  transform: { ...(box as object), fit: 'string?', radius: 'number?', crop: 'object?', turns: 'number?', mirrored: 'boolean?', '?': '' } as Spec,
  keyframes: ['list', { at: 'number', box: { ...(box as object), '?': '' } as Spec, opacity: 'number?', ease: 'string?' }],
  opacity: 'number?',
  volume: 'number?',
  volumeChanges: ['list', { at: 'number', volume: 'number' }],
  audioOffset: 'number?',
  ...fades,
  look: { key: { color: 'string?', strength: 'number?', '?': '' }, blur: 'number?', pixelate: 'number?', vignette: 'number?', adjust: 'object?', '?': '' } as Spec,
  fitScene: 'boolean?',
  text: 'string?',
  style: { ...(titleStyle as object), '?': '' } as Spec,
  animate: 'object?',
  '?keyframes': '',
  '?volumeChanges': '',
};
const track: Spec = { id: 'string', name: 'string?', items: ['list', item], transitions: ['list', { id: 'string', from: 'string', to: 'string', kind: 'string', duration: 'number' }], locked: 'boolean?', hidden: 'boolean?', muted: 'boolean?', ignoreRipple: 'boolean?', '?items': '', '?transitions': '' };
const stepTransition: Spec = { kind: 'string', duration: 'number', color: 'string?', '?': '' };
const nodeCommon = { id: 'string', type: 'string', name: 'string?', exits: ['map', 'string'], '?exits': '' } as const;
const nodeByType: Record<string, Spec> = {
  scene: {
    ...nodeCommon,
    timeline: { video: ['list', track], audio: ['list', track], markers: ['list', { id: 'string', at: 'number', name: 'string?' }], '?': '', '?video': '', '?audio': '', '?markers': '' },
    transitionIn: stepTransition,
    transitionOut: stepTransition,
    chapter: 'boolean?',
    captionsFrom: 'string?',
    changedMedia: ['list', 'string'],
    '?timeline': '',
    '?changedMedia': '',
  } as Spec,
  interaction: {
    ...nodeCommon,
    interaction: (v: unknown) => checkInteraction(v),
    backdrop: (v: unknown) => v === undefined || v === 'hold' || (isObj(v) && (typeof v.color === 'string' || typeof v.image === 'string') && shallow(v)),
    style: 'object?',
    timeLimit: 'number?',
    points: 'number?',
    saveTo: 'string?',
    card: { question: 'number?', answer: 'number?', '?': '' },
    baked: 'string?',
  } as Spec,
  branch: { ...nodeCommon, cases: ['list', { id: 'string', when: expression }], '?cases': '' } as Spec,
  random: { ...nodeCommon, weights: ['map', 'number'], avoidRepeat: 'boolean?', '?weights': '' } as Spec,
  set: { ...nodeCommon, assign: ['list', { variable: 'string', value: expression }], '?assign': '' } as Spec,
  repeat: { ...nodeCommon, times: 'number?' } as Spec,
};
const node: Spec = (v: unknown) => isObj(v) && typeof v.type === 'string' && check(v, own(nodeByType, v.type) ?? (nodeCommon as Spec));
const bake: Spec = {
  id: 'string',
  name: 'string?',
  path: (v: unknown) => v === undefined || (isObj(v) && typeof v.kind === 'string' && shallow(v) && (v.nodes === undefined || (Array.isArray(v.nodes) && v.nodes.every((n) => typeof n === 'string'))) && (v.outcomes === undefined || check(v.outcomes, ['map', 'string']))),
  interactions: { mode: 'string?', card: { question: 'number?', answer: 'number?', '?': '' }, cardDuration: 'number?', showAnswer: 'boolean?', '?': '' },
  video: { width: 'number?', height: 'number?', fps: 'number?', quality: 'string?', '?': '' },
  audio: { bitrateKbps: 'number?', '?': '' },
  captions: { embed: (v: unknown) => v === undefined || v === 'all' || (Array.isArray(v) && v.every((x) => typeof x === 'string')), openCaptions: 'string?', '?': '' },
  chapters: 'boolean?',
  format: 'string?',
  fileName: 'string?',
};
const projectSpec: Spec = {
  format: 'string',
  schema: 'number',
  id: 'string?',
  revision: 'number?',
  name: 'string?',
  updatedAt: 'string?',
  settings: { width: 'number?', height: 'number?', fps: 'number?', background: 'string?', limit: { seconds: 'number', name: 'string', '?': '' }, '?': '' },
  assets: ['list', { id: 'string', kind: 'string', name: 'string?', local: { path: 'string?', '?': '' }, duration: 'number?', width: 'number?', height: 'number?', hasAudio: 'boolean?' }],
  captions: ['list', { id: 'string', language: 'string?', label: 'string?', byAsset: ['map', ['list', cue]], byScene: ['map', ['list', cue]], open: { ...(titleStyle as object), position: 'string?', maxLines: 'number?', wordHighlight: 'string?', '?': '' } as Spec, '?byAsset': '', '?byScene': '' }],
  flow: { start: 'string?', nodes: ['list', node], variables: ['list', { id: 'string', name: 'string?', initial: (v: unknown) => v === undefined || typeof v === 'number' || typeof v === 'string' }], viewer: 'object?', '?variables': '' },
  output: { mode: 'string?', route: ['map', 'string'], '?': '', '?route': '' },
  bakes: ['list', bake],
  soundtracks: ['list', { id: 'string', name: 'string?', asset: 'string', startWith: 'string', endWith: ['list', 'string'], sourceIn: 'number?', loop: 'boolean?', volume: 'number?', ...fades, duck: 'number?', whileWaiting: 'string?', picture: { fit: 'string?', '?': '' }, '?endWith': '' }],
  '?assets': '',
  '?captions': '',
  '?bakes': '',
  '?soundtracks': '',
  '?settings': '',
  '?output': '',
};

const EXPRESSION_KEYS = new Set(['op', 'args', 'variable', 'value']);

function checkExpression(v: unknown, depth: number): boolean {
  if (!isObj(v) || depth > 200) return false;
  for (const k in v) if (!EXPRESSION_KEYS.has(k) && hasOwn(v, k) && !shallow(v[k])) return false;
  if (hasOwn(v, 'op')) return typeof v.op === 'string' && Array.isArray(v.args) && v.args.every((a) => checkExpression(a, depth + 1));
  if (hasOwn(v, 'variable')) return typeof v.variable === 'string';
  if (hasOwn(v, 'value')) return ['number', 'string', 'boolean'].includes(typeof v.value);
  return false;
}

const feedbackSpec = { correct: 'string?', incorrect: 'string?', '?': '' };
const interactionSpecs: Record<string, Spec> = {
  'multiple-choice': { question: 'string?', choices: ['list', { id: 'string', text: 'string?', correct: 'boolean?' }], multiple: 'boolean?', scored: 'boolean?', shuffle: 'boolean?', feedback: feedbackSpec, '?choices': '' },
  'fill-blank': { text: 'string?', blanks: ['list', { id: 'string', accept: ['list', 'string'], caseSensitive: 'boolean?' }], feedback: feedbackSpec, '?blanks': '' },
  prompt: { text: 'string?', button: 'string?' },
};

function checkInteraction(v: unknown): boolean {
  if (!isObj(v) || typeof v.kind !== 'string') return false;
  const spec = own(interactionSpecs, v.kind);
  return spec ? check(v, spec) : shallow(v);
}

type Checker = (v: unknown) => boolean;
const compiled = new WeakMap<object, Checker>();

/** Turns a spec into a checker once; reading a project then costs a walk, not a table lookup per member. */
function compile(spec: Spec): Checker {
  if (typeof spec === 'function') return spec as Checker;
  if (typeof spec === 'string') {
    const t = spec.endsWith('?') ? spec.slice(0, -1) : spec;
    if (t === 'object') return (v) => isObj(v) && shallow(v);
    if (t === 'number') return (v) => typeof v === 'number' && Number.isFinite(v);
    return (v) => typeof v === t;
  }
  const hit = compiled.get(spec);
  if (hit) return hit;
  let out: Checker;
  if (Array.isArray(spec)) {
    let inner: Checker | null = null;
    const get = () => (inner ??= compile(spec[1]));
    out =
      spec[0] === 'list'
        ? (v) => {
            if (!Array.isArray(v)) return false;
            const c = get();
            for (let i = 0; i < v.length; i++) if (!c(v[i])) return false;
            return true;
          }
        : (v) => {
            if (!isObj(v)) return false;
            const c = get();
            for (const k in v) if (hasOwn(v, k) && !c(v[k])) return false;
            return true;
          };
  } else {
    const members = Object.keys(spec)
      .filter((k) => !k.startsWith('?'))
      .map((key) => {
        const s = spec[key];
        const fn = typeof s === 'function';
        const optional = !fn && ((typeof s === 'string' && s.endsWith('?')) || hasOwn(spec, `?${key}`) || (typeof s === 'object' && !Array.isArray(s) && hasOwn(s, '?')));
        return { key, optional, fn, checker: null as Checker | null, s };
      });
    const known = new Set(members.map((m) => m.key));
    out = (v) => {
      if (!isObj(v)) return false;
      let present = 0;
      for (const m of members) {
        const x = hasOwn(v, m.key) ? v[m.key] : undefined;
        if (x === undefined && !m.fn) {
          if (m.optional) continue;
          return false;
        }
        if (x !== undefined) present++;
        if (!(m.checker ??= compile(m.s))(x)) return false;
      }
      // Only members it doesn't know are walked for their depth.
      const keys = Object.keys(v);
      if (keys.length !== present) for (const k of keys) if (!known.has(k) && !shallow(v[k])) return false;
      return true;
    };
  }
  compiled.set(spec, out);
  return out;
}

function check(v: unknown, spec: Spec): boolean {
  return compile(spec)(v);
}

/**
 * Whether a value nests no deeper than `limit`, walked without recursion. Members the reader
 * doesn't know are only copied and written, and a copy or a write of a value nested
 * thousands deep would run off the stack.
 */
function shallow(v: unknown, limit = 64): boolean {
  if (v === null || typeof v !== 'object') return true;
  const stack: [unknown, number][] = [[v, 1]];
  while (stack.length > 0) {
    const [x, d] = stack.pop()!;
    if (d > limit) return false;
    if (Array.isArray(x)) {
      for (const y of x) if (y !== null && typeof y === 'object') stack.push([y, d + 1]);
    } else for (const k in x as object) {
      const y = (x as Record<string, unknown>)[k];
      if (y !== null && typeof y === 'object') stack.push([y, d + 1]);
    }
  }
  return true;
}

// --- Colours ---

type Holder = Record<string, unknown>;

function colourField(o: unknown, key: string, fallback: string | null): void {
  if (!isObj(o) || !hasOwn(o, key) || isColour(o[key])) return;
  if (fallback === null) delete o[key];
  else o[key] = fallback;
}

function titleColours(style: unknown): void {
  colourField(style, 'color', null);
  colourField(style, 'background', null);
  colourField(style, 'outline', null);
  colourField(style, 'wordHighlight', null);
}

/** Puts every colour of a project in one of the three safe forms, in place. */
export function sanitizeColours(p: Project): void {
  if (!isColour(p.settings.background)) p.settings.background = DEFAULT_SETTINGS.background;
  for (const set of p.captions) if (set.open) titleColours(set.open);
  for (const n of p.flow.nodes) {
    const h = n as Holder;
    if (n.type === 'scene') {
      colourField(h.transitionIn, 'color', null);
      colourField(h.transitionOut, 'color', null);
      const tl = (n as SceneNode).timeline;
      for (const t of [...tl.video, ...tl.audio])
        for (const it of t.items) {
          if (it.style) titleColours(it.style);
          if (it.look?.key) colourField(it.look.key, 'color', '#00b140');
        }
    } else if (n.type === 'interaction') {
      colourField(h.backdrop, 'color', p.settings.background);
      const style = h.style;
      if (isObj(style)) {
        colourField(style, 'color', null);
        colourField(style, 'panel', null);
      }
    }
  }
}

// --- Reading ---

function defaultsFor(p: Project): void {
  const raw = p as unknown as Holder;
  if (!isObj(raw.settings)) raw.settings = { ...DEFAULT_SETTINGS };
  const s = p.settings as Holder;
  for (const [k, v] of Object.entries(DEFAULT_SETTINGS)) if (!hasOwn(s, k)) s[k] = v;
  if (typeof raw.id !== 'string') raw.id = '';
  if (typeof raw.revision !== 'number') raw.revision = 0;
  if (typeof raw.name !== 'string') raw.name = '';
  if (typeof raw.updatedAt !== 'string') raw.updatedAt = '';
  p.assets ??= [];
  for (const a of p.assets) {
    const ah = a as Holder;
    if (!isObj(ah.local)) ah.local = { path: '' };
    if (typeof a.local.path !== 'string') a.local.path = '';
    if (typeof ah.name !== 'string') ah.name = baseName(a.local.path);
  }
  p.captions ??= [];
  for (const c of p.captions) {
    c.byAsset ??= {};
    c.byScene ??= {};
    if (typeof c.language !== 'string') c.language = 'en';
    if (typeof c.label !== 'string') c.label = c.language;
  }
  if (!isObj(raw.output)) raw.output = { mode: 'both', route: {} };
  if (typeof p.output.mode !== 'string') p.output.mode = 'both';
  p.output.route ??= {};
  p.soundtracks ??= [];
  for (const st of p.soundtracks) {
    st.endWith ??= [];
    if (typeof st.sourceIn !== 'number') st.sourceIn = 0;
    if (typeof st.loop !== 'boolean') st.loop = false;
  }
  p.flow.variables ??= [];
  if (!isObj(p.flow.viewer)) p.flow.viewer = { seek: 'free', chapters: true };
  if (typeof p.flow.start !== 'string') p.flow.start = p.flow.nodes[0].id;

  for (const n of p.flow.nodes) {
    n.exits ??= {};
    if (n.type === 'branch') {
      const b = n as Holder & { cases?: unknown[] };
      b.cases ??= [];
      if (hasOwn(n.exits, 'next')) {
        if (!hasOwn(n.exits, 'else')) n.exits.else = n.exits.next;
        delete n.exits.next;
      }
    } else if (n.type === 'set') (n as Holder).assign ??= [];
    else if (n.type === 'interaction') {
      const q = n as Holder & { interaction: Holder };
      q.backdrop ??= 'hold';
      const i = q.interaction;
      if (i.kind === 'multiple-choice') {
        i.question ??= '';
        i.choices ??= [];
        for (const c of i.choices as Holder[]) c.text ??= '';
        i.multiple ??= false;
        i.scored ??= false;
      } else if (i.kind === 'fill-blank') {
        i.text ??= '';
        i.blanks ??= [];
      } else if (i.kind === 'prompt') {
        i.text ??= '';
        i.button ??= 'Continue';
      }
    }
    else if (n.type === 'scene') {
      const sc = n as SceneNode;
      sc.timeline ??= { video: [], audio: [], markers: [] };
      sc.timeline.video ??= [];
      sc.timeline.audio ??= [];
      sc.timeline.markers ??= [];
      for (const t of [...sc.timeline.video, ...sc.timeline.audio]) {
        t.items ??= [];
        t.transitions ??= [];
        if (typeof t.name !== 'string') t.name = '';
      }
    }
  }

  const bakes = (p.bakes ?? []) as Bake[];
  for (const b of bakes) migrateBake(b, p.settings);
  p.bakes = bakes.length > 0 ? bakes : [defaultBake(p.settings)];
}

/** Fills a bake's settings; older ones kept the card timing as `cardDuration` / `showAnswer`. */
function migrateBake(b: Bake, settings: ProjectSettings): void {
  const d = defaultBake(settings);
  const h = b as Holder;
  for (const k of ['name', 'path', 'video', 'audio', 'captions', 'chapters', 'format', 'fileName'] as const) if (!hasOwn(h, k)) h[k] = d[k];
  if (!isObj(h.interactions)) h.interactions = d.interactions;
  const i = b.interactions as Holder;
  if (typeof i.mode !== 'string') i.mode = 'card';
  if (!isObj(i.card)) {
    const old = typeof i.cardDuration === 'number' ? i.cardDuration : undefined;
    const showAnswer = i.showAnswer;
    if (old === undefined && showAnswer === undefined) i.card = { question: 5 * SECOND, answer: 4 * SECOND };
    else {
      const q = old ?? 5 * SECOND;
      i.card = showAnswer === true ? { question: q, answer: q } : { question: q };
    }
  } else if (typeof (i.card as Holder).question !== 'number') (i.card as Holder).question = 5 * SECOND;
  delete i.cardDuration;
  delete i.showAnswer;
}

/** Reads a project file's text; fails with `ProjectFileError` and one of its four sentences. */
export function parseProject(text: string): Project {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return fail(DAMAGED);
  }
  if (!isObj(raw) || raw.format !== PROJECT_FORMAT || typeof raw.schema !== 'number') return fail(FOREIGN);
  if (raw.schema > PROJECT_SCHEMA) fail(NEWER);
  const flow = raw.flow;
  if (!isObj(flow) || !Array.isArray(flow.nodes) || flow.nodes.length === 0) fail(NO_STEPS);
  if (!check(raw, projectSpec)) fail(DAMAGED);
  const p = raw as unknown as Project;
  defaultsFor(p);
  sanitizeColours(p);
  return p;
}

export function serializeProject(project: Project): string {
  return `${JSON.stringify(project, null, '\t')}\n`;
}

// --- Files ---

export function projectNameFromPath(path: string): string {
  const name = baseName(path);
  return name.endsWith(PROJECT_SUFFIX) ? name.slice(0, -PROJECT_SUFFIX.length) : name;
}

export async function uniqueProjectPath(name: string, folder = PROJECTS, lib: Pick<LibraryBackend, 'exists'> = library()): Promise<string> {
  const first = joinPath(folder, `${name}${PROJECT_SUFFIX}`);
  if (!(await lib.exists(first))) return first;
  for (let n = 2; ; n++) {
    const p = joinPath(folder, `${name} (${n})${PROJECT_SUFFIX}`);
    if (!(await lib.exists(p))) return p;
  }
}

export async function readProject(path: string): Promise<Project> {
  return parseProject(await library().readText(checkedPath(path)));
}

/** Writes a copy with the next revision and the time; answers it as the saved state. */
export async function writeProject(
  path: string,
  project: Project,
  now = new Date(),
  write: (path: string, text: string) => Promise<void> = (p, t) => libraryStore.writeText(p, t),
): Promise<Project> {
  const copy: Project = { ...project, revision: project.revision + 1, updatedAt: now.toISOString() };
  await write(checkedPath(path), serializeProject(copy));
  return copy;
}

/** The library file of an asset, or null when its path would leave the library (missing media). */
export function assetFilePath(asset: Pick<ProjectAsset, 'local'>): string | null {
  const path = asset.local?.path;
  if (typeof path !== 'string' || path === '') return null;
  try {
    const p = checkedPath(path);
    return p === '' || path.startsWith('/') || path.includes('\\') ? null : p;
  } catch {
    return null;
  }
}

// --- Files written before the format existed ---

/** The first "New project" wrote only a name: {version 1, name, steps [], assets []}, exactly. */
export function isStandInProject(text: string): boolean {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return false;
  }
  if (!isObj(v)) return false;
  const keys = Object.keys(v).sort();
  return (
    keys.join(',') === 'assets,name,steps,version' &&
    v.version === 1 &&
    typeof v.name === 'string' &&
    Array.isArray(v.steps) &&
    v.steps.length === 0 &&
    Array.isArray(v.assets) &&
    v.assets.length === 0
  );
}

/** Reads a project file, upgrading a stand-in file in place once; any other refusal stands. */
export async function readProjectUpgrading(
  path: string,
  lib: Pick<LibraryBackend, 'readText'> = library(),
  write?: (path: string, text: string) => Promise<void>,
): Promise<Project> {
  const text = await lib.readText(checkedPath(path));
  try {
    return parseProject(text);
  } catch (e) {
    if (!(e instanceof ProjectFileError) || !isStandInProject(text)) throw e;
  }
  const fresh = newProject(projectNameFromPath(path));
  return writeProject(path, fresh, new Date(), write);
}
