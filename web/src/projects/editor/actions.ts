// The editor's command layer: every change goes through the store's `apply`. An edit that
// throws for any other reason than a refusal is shown and logged; edits are pure, so the
// project stays as it was.
import { translate } from '../../core/i18n';
import { baseName, stem } from '../../library/paths';
import type { ProjectEdit } from '../edit';
import { stepNames } from '../flow';
import { hasOwn, newId, own, SECOND } from '../own';
import { emptyScene } from '../projectFile';
import { timelineFor } from '../starts';
import type { ProjectStore } from '../store.svelte';
import { itemEnd, sceneDuration, speedOf } from '../timeline';
import type { FlowNode, Project, SceneNode, TimelineItem } from '../types';
import { isScene } from '../types';
import { chainEnd, fillableScene, hasDefaultName, stepTemplate, type StepKind } from './templates';
import { FREEZE_LENGTH, markerName, placeTrack } from './tracks';

type Store = Pick<ProjectStore, 'apply' | 'project' | 'error' | 'select' | 'selectedNode' | 'assetFor' | 'sceneFromTake'>;

/** Applies an edit; any failure leaves the project as it was and shows its sentence. */
export function act(store: Store, edit: ProjectEdit): boolean {
  try {
    return store.apply(edit);
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    console.error('A project edit failed:', e);
    store.error = text || translate("That change couldn't be made.");
    return false;
  }
}

export interface AddTarget {
  after: string | null;
  outcome?: string;
}

/** Adds a step of a kind after a target (or the end of the start's chain) and selects it. */
export function addStep(store: Store, kind: StepKind, target?: AddTarget): FlowNode | null {
  const p = store.project;
  if (!p) return null;
  const node = stepTemplate(kind);
  const after = target ? target.after : (store.selectedNode ?? chainEnd(p));
  const edit: ProjectEdit = { op: 'add-step', node, after, ...(target?.outcome !== undefined ? { outcome: target.outcome } : {}) };
  if (!act(store, edit)) return null;
  store.select(node.id);
  return node;
}

/** "Ask a question" on an empty project: a multiple-choice step replaces the empty first scene. */
export function askFirst(store: Store): FlowNode | null {
  const p = store.project;
  if (!p) return null;
  const node = stepTemplate('choice');
  const empty = fillableScene(p, p.flow.start);
  const edits: ProjectEdit[] = [{ op: 'add-step', node, after: null }];
  if (empty) edits.push({ op: 'remove-node', node: empty.id });
  if (!act(store, { op: 'batch', edits })) return null;
  store.select(node.id);
  return node;
}

/**
 * Adds library media as a scene: an empty target scene takes its timeline (and its name
 * while that is still "Scene <n>"); otherwise a new scene goes after the target.
 */
export async function addMedia(store: Store, path: string, isTake: boolean, target?: AddTarget): Promise<string | null> {
  if (!store.project) return null;
  let scene: SceneNode | null;
  if (isTake) scene = await store.sceneFromTake(path);
  else {
    const asset = await store.assetFor(path);
    if (!asset) return null;
    scene = { ...emptyScene(stem(baseName(path))), timeline: timelineFor(asset) };
  }
  const p = store.project;
  if (!scene || !p) return null;
  const after = target ? target.after : (store.selectedNode ?? chainEnd(p));
  const empty = target?.outcome === undefined ? fillableScene(p, after) : null;
  if (empty) {
    const changes: Partial<SceneNode> = { timeline: scene.timeline };
    if (hasDefaultName(empty) && scene.name) changes.name = scene.name;
    if (!act(store, { op: 'update-scene', scene: empty.id, changes })) return null;
    store.select(empty.id);
    return empty.id;
  }
  const edit: ProjectEdit = { op: 'add-step', node: scene, after, ...(target?.outcome !== undefined ? { outcome: target.outcome } : {}) };
  if (!act(store, edit)) return null;
  store.select(scene.id);
  return scene.id;
}

// --- Moving a step along its "next" chain ---

function stepBefore(p: Project, id: string): FlowNode | null {
  const parents = p.flow.nodes.filter((n) => n.id !== id && own(n.exits, 'next') === id);
  return parents.length === 1 ? parents[0] : null;
}

/** The edits that swap a step with the one its "next" leads to, or null when it can't move. */
function swapLater(p: Project, id: string): { edits: ProjectEdit[]; other: FlowNode } | null {
  const a = p.flow.nodes.find((n) => n.id === id);
  const bId = a ? own(a.exits, 'next') : undefined;
  const b = p.flow.nodes.find((n) => n.id === bId);
  if (!a || !b || b.id === a.id) return null;
  const bExits = Object.keys(b.exits);
  if (bExits.some((k) => k !== 'next')) return null;
  const c = own(b.exits, 'next');
  const edits: ProjectEdit[] = [];
  for (const n of p.flow.nodes) {
    if (n.id === a.id) continue;
    for (const [k, v] of Object.entries(n.exits)) if (v === a.id && !(n.id === b.id && k === 'next')) edits.push({ op: 'connect', from: n.id, outcome: k, to: b.id });
  }
  if (p.flow.start === a.id) edits.push({ op: 'set-start', node: b.id });
  edits.push({ op: 'connect', from: b.id, outcome: 'next', to: a.id });
  edits.push({ op: 'connect', from: a.id, outcome: 'next', to: c !== undefined && c !== a.id ? c : null });
  return { edits, other: b };
}

/** Moves a step one place later or earlier; returns the sentence to announce. */
export function moveStep(store: Store, id: string, later: boolean): string {
  const p = store.project;
  if (!p) return '';
  const names = stepNames(p.flow.nodes);
  const name = (x: string) => names.get(x) ?? translate('a step');
  if (later) {
    const swap = swapLater(p, id);
    if (!swap || !act(store, { op: 'batch', edits: swap.edits })) return translate("{a} can't move later from here.", [name(id)]);
    return translate('Moved {a} after {b}.', [name(id), name(swap.other.id)]);
  }
  const before = stepBefore(p, id);
  const swap = before ? swapLater(p, before.id) : null;
  if (!before || !swap || !act(store, { op: 'batch', edits: swap.edits })) return translate("{a} can't move earlier from here.", [name(id)]);
  return translate('Moved {a} before {b}.', [name(id), name(before.id)]);
}

// --- Timeline actions ---

export function sceneOf(p: Project | null, id: string | null): SceneNode | null {
  const n = p?.flow.nodes.find((x) => x.id === id);
  return isScene(n) ? n : null;
}

export function findItem(scene: SceneNode, id: string | null): { item: TimelineItem; track: string; locked: boolean } | null {
  for (const t of [...scene.timeline.video, ...scene.timeline.audio]) {
    const item = t.items.find((i) => i.id === id);
    if (item) return { item, track: t.id, locked: !!t.locked };
  }
  return null;
}

export const LOCKED_ITEM = 'That item is on a locked track. Unlock the track to change it.';

/** Places a new item: on a free track, or on a new top track when none is free. */
export function placeItem(store: Store, scene: SceneNode, item: TimelineItem, preferred?: string, ripple = false): boolean {
  const track = ripple && preferred ? scene.timeline[item.kind === 'sound' ? 'audio' : 'video'].find((t) => t.id === preferred) : placeTrack(scene, item, preferred);
  if (track) return act(store, { op: 'place', track: track.id, item, ripple });
  const id = newId();
  const kind = item.kind === 'sound' ? 'audio' : 'video';
  return act(store, { op: 'batch', edits: [{ op: 'add-track', scene: scene.id, kind, id }, { op: 'place', track: id, item, ripple }] });
}

/** A held frame of a clip at the playhead: 2 s, inserted with ripple. */
export function freezeFrame(store: Store, scene: SceneNode, itemId: string, at: number, fps: number): string | null {
  const found = findItem(scene, itemId);
  if (!found || found.item.kind !== 'clip') return null;
  const it = found.item;
  if (found.locked) {
    store.error = translate(LOCKED_ITEM);
    return null;
  }
  const asset = store.project?.assets.find((a) => a.id === it.asset);
  const inside = Math.min(Math.max(at, it.start), itemEnd(it));
  let source = (it.sourceIn ?? 0) + Math.round((inside - it.start) * speedOf(it));
  if (asset?.duration) source = Math.min(source, Math.max(0, asset.duration - Math.round(SECOND / (fps || 30))));
  const held: TimelineItem = { id: newId(), kind: 'clip', asset: it.asset, start: inside, duration: FREEZE_LENGTH, sourceIn: source, speed: 0 };
  for (const k of ['transform', 'opacity', 'look'] as const) if (hasOwn(it, k)) (held as Record<string, unknown>)[k] = structuredClone(it[k]);
  const edits: ProjectEdit[] = [];
  if (inside > it.start && inside < itemEnd(it)) edits.push({ op: 'split', item: it.id, at: inside });
  edits.push({ op: 'place', track: found.track, item: held, ripple: true });
  return act(store, { op: 'batch', edits }) ? held.id : null;
}

/**
 * A clip's sound as its own item on a free audio track (a new one when none is free), the clip
 * itself silenced, in one edit. Answers the sound item's id.
 */
export function detachAudio(store: Store, scene: SceneNode, itemId: string): string | null {
  const found = findItem(scene, itemId);
  if (!found || found.item.kind !== 'clip') return null;
  if (found.locked) {
    store.error = translate(LOCKED_ITEM);
    return null;
  }
  const it = found.item;
  const sound: TimelineItem = { id: newId(), kind: 'sound', asset: it.asset, start: it.start, duration: it.duration, sourceIn: it.sourceIn ?? 0 };
  for (const k of ['speed', 'volume', 'volumeChanges', 'fadeIn', 'fadeOut'] as const) if (hasOwn(it, k)) (sound as Record<string, unknown>)[k] = structuredClone(it[k]);
  const edits: ProjectEdit[] = [];
  let track = placeTrack(scene, sound)?.id;
  if (!track) {
    track = newId();
    edits.push({ op: 'add-track', scene: scene.id, kind: 'audio', id: track });
  }
  edits.push({ op: 'place', track, item: sound }, { op: 'update', item: it.id, changes: { volume: 0, volumeChanges: undefined } });
  return act(store, { op: 'batch', edits }) ? sound.id : null;
}

export function addMarker(store: Store, scene: SceneNode, at: number): boolean {
  return act(store, { op: 'put-marker', scene: scene.id, marker: { id: newId(), at, name: markerName(scene) } });
}

/** Splits the scene at the playhead into two steps; returns the new step's id. */
export function splitStep(store: Store, scene: SceneNode, at: number): string | null {
  const id = newId();
  return act(store, { op: 'split-scene', scene: scene.id, at, id }) ? id : null;
}

export { sceneDuration };
