// The project document. Objects keep members this version doesn't know: readers copy whole
// objects, so such keys survive a read, an edit and a write.

export type Us = number;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ProjectSettings {
  width: number;
  height: number;
  fps: number;
  background: string;
  limit?: { seconds: number; name: string };
  [k: string]: unknown;
}

export type AssetKind = 'video' | 'audio' | 'image';

export interface ProjectAsset {
  id: string;
  kind: AssetKind;
  name: string;
  local: { path: string; [k: string]: unknown };
  duration?: Us;
  width?: number;
  height?: number;
  hasAudio?: boolean;
  [k: string]: unknown;
}

export interface CaptionCue {
  id: string;
  start: Us;
  end: Us;
  text: string;
  [k: string]: unknown;
}

export interface TitleStyle {
  font: string;
  size: number;
  weight: number;
  italic?: boolean;
  color?: string;
  background?: string;
  outline?: string;
  shadow?: boolean;
  align: 'left' | 'center' | 'right';
  smallLines?: boolean;
  [k: string]: unknown;
}

export interface CaptionStyle extends TitleStyle {
  position: 'bottom' | 'top';
  maxLines: 1 | 2;
  wordHighlight?: string;
}

export interface CaptionSet {
  id: string;
  language: string;
  label: string;
  byAsset: Record<string, CaptionCue[]>;
  byScene: Record<string, CaptionCue[]>;
  open?: CaptionStyle;
  [k: string]: unknown;
}

export interface Keyframe {
  at: Us;
  box?: Box;
  opacity?: number;
  ease?: 'smooth' | 'linear';
  [k: string]: unknown;
}

export interface ItemTransform extends Box {
  fit: 'contain' | 'cover';
  radius?: number;
  crop?: { top: number; right: number; bottom: number; left: number };
  turns?: number;
  mirrored?: boolean;
  [k: string]: unknown;
}

export interface Look {
  adjust?: { brightness?: number; contrast?: number; saturation?: number; warmth?: number };
  blur?: number;
  pixelate?: number;
  vignette?: number;
  key?: { color: string; strength?: number };
  [k: string]: unknown;
}

export interface VolumePoint {
  at: Us;
  volume: number;
}

export type TitleAnimationKind = 'fade' | 'rise' | 'left' | 'right' | 'pop' | 'typewriter' | 'words';

export interface TimelineItem {
  id: string;
  kind: 'clip' | 'image' | 'title' | 'sound' | string;
  start: Us;
  duration: Us;
  asset?: string;
  sourceIn?: Us;
  speed?: number;
  transform?: ItemTransform;
  keyframes?: Keyframe[];
  opacity?: number;
  volume?: number;
  volumeChanges?: VolumePoint[];
  audioOffset?: Us;
  fadeIn?: Us;
  fadeOut?: Us;
  look?: Look;
  fitScene?: boolean;
  text?: string;
  style?: TitleStyle;
  animate?: { in?: { kind: TitleAnimationKind; duration: Us }; out?: { kind: TitleAnimationKind; duration: Us } };
  [k: string]: unknown;
}

export type ItemTransitionKind = 'dissolve' | 'dip-black' | 'dip-white' | 'wipe-left' | 'wipe-right' | 'slide-left' | 'slide-right';

export interface ItemTransition {
  id: string;
  from: string;
  to: string;
  kind: ItemTransitionKind;
  duration: Us;
  [k: string]: unknown;
}

export interface Track {
  id: string;
  name: string;
  items: TimelineItem[];
  transitions: ItemTransition[];
  locked?: boolean;
  hidden?: boolean;
  muted?: boolean;
  ignoreRipple?: boolean;
  [k: string]: unknown;
}

export interface Marker {
  id: string;
  at: Us;
  name: string;
  [k: string]: unknown;
}

export interface Timeline {
  video: Track[];
  audio: Track[];
  markers: Marker[];
  [k: string]: unknown;
}

export interface StepTransition {
  kind: 'fade' | 'dissolve' | 'wipe-left' | 'wipe-right' | 'slide-left' | 'slide-right';
  duration: Us;
  color?: string;
  [k: string]: unknown;
}

export type Expression =
  | { value: number | string | boolean }
  | { variable: string }
  | { op: string; args: Expression[] };

export interface Choice {
  id: string;
  text: string;
  correct?: boolean;
  [k: string]: unknown;
}

export interface Blank {
  id: string;
  accept: string[];
  caseSensitive?: boolean;
  [k: string]: unknown;
}

export type Interaction =
  | {
      kind: 'multiple-choice';
      question: string;
      choices: Choice[];
      multiple: boolean;
      scored: boolean;
      shuffle?: boolean;
      feedback?: { correct?: string; incorrect?: string };
      [k: string]: unknown;
    }
  | { kind: 'fill-blank'; text: string; blanks: Blank[]; feedback?: { correct?: string; incorrect?: string }; [k: string]: unknown }
  | { kind: 'prompt'; text: string; button: string; [k: string]: unknown }
  | { kind: string; [k: string]: unknown };

export interface QuestionStyle {
  position?: string;
  width?: number;
  choices?: 'list' | 'grid' | 'row';
  font?: string;
  scale?: number;
  align?: 'left' | 'center' | 'right';
  color?: string;
  panel?: string;
  dim?: number;
  [k: string]: unknown;
}

export interface NodeBase {
  id: string;
  type: string;
  name?: string;
  exits: Record<string, string>;
  [k: string]: unknown;
}

export interface SceneNode extends NodeBase {
  type: 'scene';
  timeline: Timeline;
  transitionIn?: StepTransition;
  transitionOut?: StepTransition;
  chapter?: boolean;
  captionsFrom?: string;
  changedMedia?: string[];
}

export interface InteractionNode extends NodeBase {
  type: 'interaction';
  interaction: Interaction;
  backdrop: 'hold' | { color: string } | { image: string };
  style?: QuestionStyle;
  timeLimit?: Us;
  points?: number;
  saveTo?: string;
  card?: { question: Us; answer?: Us };
  baked?: 'card' | 'skip';
}

export interface BranchNode extends NodeBase {
  type: 'branch';
  cases: { id: string; when: Expression; [k: string]: unknown }[];
}

export interface RandomNode extends NodeBase {
  type: 'random';
  weights?: Record<string, number>;
  avoidRepeat?: boolean;
}

export interface SetNode extends NodeBase {
  type: 'set';
  assign: { variable: string; value: Expression; [k: string]: unknown }[];
}

export interface RepeatNode extends NodeBase {
  type: 'repeat';
  times: number;
}

export interface EndNode extends NodeBase {
  type: 'end';
}

export type FlowNode = SceneNode | InteractionNode | BranchNode | RandomNode | SetNode | RepeatNode | EndNode | NodeBase;

export interface Variable {
  id: string;
  name: string;
  initial: number | string;
  [k: string]: unknown;
}

export interface Flow {
  start: string;
  nodes: FlowNode[];
  variables: Variable[];
  viewer: {
    seek: 'free' | 'visited' | 'none';
    chapters: boolean;
    captionsOn?: boolean;
    keepAnswers?: boolean;
    askName?: boolean;
    [k: string]: unknown;
  };
  [k: string]: unknown;
}

export type OutputMode = 'render' | 'dynamic' | 'both';

export type BakePath =
  | { kind: 'route' }
  | { kind: 'steps'; nodes: string[] }
  | { kind: 'flow'; seed: number; outcomes: Record<string, string>; answer: string; maxVisits: number };

export type Quality = 'draft' | 'standard' | 'high';

export interface Bake {
  id: string;
  name: string;
  path: BakePath;
  interactions: { mode: 'card' | 'skip'; card: { question: Us; answer?: Us }; [k: string]: unknown };
  video: { width: number; height: number; fps: number; quality: Quality; [k: string]: unknown };
  audio: { bitrateKbps: number; [k: string]: unknown };
  captions: { embed: 'all' | string[]; openCaptions: 'as-styled' | 'none'; [k: string]: unknown };
  chapters: boolean;
  format: 'mp4';
  fileName: string;
  [k: string]: unknown;
}

export interface Soundtrack {
  id: string;
  name?: string;
  asset: string;
  startWith: string;
  endWith: string[];
  sourceIn: Us;
  loop: boolean;
  volume?: number;
  fadeIn?: Us;
  fadeOut?: Us;
  duck?: number;
  whileWaiting?: 'play' | 'quiet' | 'pause';
  picture?: { fit: 'cover' | 'contain' };
  [k: string]: unknown;
}

export interface Project {
  format: 'teleprompter-project';
  schema: number;
  id: string;
  revision: number;
  name: string;
  updatedAt: string;
  settings: ProjectSettings;
  assets: ProjectAsset[];
  captions: CaptionSet[];
  flow: Flow;
  output: { mode: OutputMode; route: Record<string, string>; [k: string]: unknown };
  bakes: Bake[];
  soundtracks: Soundtrack[];
  [k: string]: unknown;
}

export const isScene = (n: FlowNode | undefined | null): n is SceneNode => n?.type === 'scene';
export const isInteraction = (n: FlowNode | undefined | null): n is InteractionNode => n?.type === 'interaction';
