// The one owner of the open project: create, open and save it, change it only through
// `applyEdit`, keep undo history and drafts, and save a little after the last change. Saves
// run one at a time; a generation counter keeps a late save or load from touching a newer
// project.
import { translate } from '../core/i18n';
import { library, type LibraryBackend } from '../library/backend';
import { PROJECTS, PROJECT_SUFFIX, baseName, isAtOrBelow, joinPath, parentPath, stem } from '../library/paths';
import { libraryStore, type LibraryStore } from '../library/store.svelte';
import { relinkMoves } from '../library/tidy';
import { parseVtt } from '../media/captions/vtt';
import { cutHooks } from '../media/cutting/cut';
import { readTakeFile, type TakeFileResult } from '../media/takes/takeFile';
import { checkProject, estimatedDuration as sumOfScenes, type Issue } from './check';
import { EditRefused, applyEdit, type ProjectEdit } from './edit';
import { probeMedia } from './media';
import { SECOND } from './own';
import {
  DEFAULT_SETTINGS,
  assetFilePath,
  nearestShape,
  newProject,
  parseProject,
  projectNameFromPath,
  readProjectUpgrading,
  serializeProject,
  shapeSize,
  uniqueProjectPath,
  writeProject,
  type ShapeId,
} from './projectFile';
import { assetOf, sceneOfTake, sequenceTimeline, timelineFor, type Probe, type Sequence } from './starts';
import type { CaptionCue, Project, ProjectAsset, SceneNode, TimelineItem } from './types';
import { isScene } from './types';

export const AUTOSAVE_MS = 1500;
export const HISTORY = 100;

/** What the store reads and writes through; tests hand in their own. */
export interface ProjectStoreDeps {
  store: Pick<LibraryStore, 'writeText' | 'rename' | 'move' | 'trash' | 'ready' | 'findFiles' | 'createFolder'>;
  lib: Pick<LibraryBackend, 'readText' | 'exists' | 'list' | 'mkdir'>;
  probe(path: string): Promise<Probe>;
  readTake(dir: string): Promise<TakeFileResult>;
  /** The cues of a file's caption sidecar and the language of its transcript; none without a file. */
  readCaptions(path: string): Promise<{ language: string; cues: { start: number; end: number; text: string }[] } | null>;
}

async function sidecarCaptions(path: string): Promise<{ language: string; cues: { start: number; end: number; text: string }[] } | null> {
  const lib = library();
  let text: string;
  try {
    text = await lib.readText(`${path}.captions.vtt`);
  } catch {
    return null;
  }
  let language = 'en';
  try {
    const t = JSON.parse(await lib.readText(`${path}.transcript.json`)) as { language?: unknown };
    if (typeof t.language === 'string' && t.language !== '') language = t.language;
  } catch {
    /* no transcript: English */
  }
  return { language, cues: parseVtt(text) };
}

export const defaultDeps = (): ProjectStoreDeps => ({
  store: libraryStore,
  get lib() {
    return library();
  },
  probe: probeMedia,
  readTake: (dir) => readTakeFile(dir),
  readCaptions: sidecarCaptions,
});

interface Draft {
  before: Project;
  past: Project[];
  future: Project[];
  keep: ProjectEdit[];
  changes: number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class ProjectStore {
  path = $state<string | null>(null);
  project = $state.raw<Project | null>(null);
  saved = $state.raw<Project | null>(null);
  selectedNode = $state<string | null>(null);
  selectedItem = $state<string | null>(null);
  selectedSoundtrack = $state<string | null>(null);
  clipboard = $state.raw<{ item: TimelineItem; asset?: ProjectAsset } | null>(null);
  playhead = $state(0);
  nowPlaying = $state<string | null>(null);
  previewing = $state(false);
  error = $state<string | null>(null);
  busy = $state(false);
  saving = $state(false);
  saveFailed = $state(false);
  gesture = $state(false);

  past = $state.raw<Project[]>([]);
  future = $state.raw<Project[]>([]);
  draft = $state.raw<Draft | null>(null);
  generation = 0;

  #timer: ReturnType<typeof setTimeout> | null = null;
  #queue: Promise<void> = Promise.resolve();
  #queued = 0;
  #deps: ProjectStoreDeps;

  constructor(deps: ProjectStoreDeps = defaultDeps()) {
    this.#deps = deps;
  }

  get dirty(): boolean {
    return this.project !== null && this.project !== this.saved;
  }
  get canUndo(): boolean {
    return this.past.length > (this.draft ? this.draft.past.length : 0);
  }
  get canRedo(): boolean {
    return this.future.length > 0;
  }
  get undoesTo(): Project | null {
    return this.canUndo ? this.past[this.past.length - 1] : null;
  }
  get draftChanged(): boolean {
    return (this.draft?.changes ?? 0) > 0;
  }
  get issues(): Issue[] {
    return this.project ? checkProject(this.project) : [];
  }

  // --- Editing ---

  apply(edit: ProjectEdit): boolean {
    const current = this.project;
    if (!current) return false;
    let next: Project;
    try {
      next = applyEdit(current, edit);
    } catch (e) {
      if (!(e instanceof EditRefused)) throw e;
      this.error = e.message;
      return false;
    }
    const past = [...this.past, current];
    if (!this.draft && past.length > HISTORY) past.splice(0, past.length - HISTORY);
    this.past = past;
    this.future = [];
    this.project = next;
    this.error = null;
    if (this.draft) {
      const keep = edit.op === 'media-changed' || edit.op === 'asset-captions' ? [...this.draft.keep, edit] : this.draft.keep;
      this.draft = { ...this.draft, keep, changes: this.draft.changes + 1 };
    }
    this.schedule();
    return true;
  }

  undo(): void {
    if (!this.canUndo || !this.project) return;
    this.future = [...this.future, this.project];
    this.project = this.past[this.past.length - 1];
    this.past = this.past.slice(0, -1);
    if (this.draft) this.draft = { ...this.draft, changes: this.draft.changes - 1 };
    this.#revalidate();
    this.schedule();
  }

  redo(): void {
    if (this.future.length === 0 || !this.project) return;
    this.past = [...this.past, this.project];
    this.project = this.future[this.future.length - 1];
    this.future = this.future.slice(0, -1);
    if (this.draft) this.draft = { ...this.draft, changes: this.draft.changes + 1 };
    this.#revalidate();
    this.schedule();
  }

  beginDraft(): void {
    if (!this.project || this.draft) return;
    this.draft = { before: this.project, past: this.past, future: this.future, keep: [], changes: 0 };
    this.future = [];
  }

  commitDraft(): void {
    const d = this.draft;
    if (!d) return;
    this.draft = null;
    if (d.changes > 0) {
      const past = [...d.past, d.before];
      if (past.length > HISTORY) past.splice(0, past.length - HISTORY);
      this.past = past;
      this.future = [];
    } else {
      this.past = d.past;
      this.future = d.future;
    }
  }

  discardDraft(): void {
    const d = this.draft;
    if (!d) return;
    this.draft = null;
    this.past = d.past;
    this.future = d.future;
    if (d.changes === 0 && d.keep.length === 0) return;
    let p = d.before;
    for (const e of d.keep) {
      try {
        p = applyEdit(p, e);
      } catch {
        /* a replay that no longer fits is skipped */
      }
    }
    this.project = p;
    this.#revalidate();
    this.schedule();
  }

  /** An edit that makes no history entry (caption refreshes): kept across a discarded draft. */
  #silent(edit: ProjectEdit): void {
    if (!this.project) return;
    try {
      this.project = applyEdit(this.project, edit);
    } catch {
      return;
    }
    if (this.draft) this.draft = { ...this.draft, keep: [...this.draft.keep, edit] };
    this.schedule();
  }

  #revalidate(): void {
    const p = this.project;
    if (!p) return;
    if (this.selectedNode !== null && !p.flow.nodes.some((n) => n.id === this.selectedNode)) this.selectedNode = null;
    if (this.selectedSoundtrack !== null && !p.soundtracks.some((s) => s.id === this.selectedSoundtrack)) this.selectedSoundtrack = null;
    this.selectedItem = null;
  }

  select(node: string | null, item: string | null = null): void {
    if (node !== this.selectedNode) this.playhead = 0;
    this.selectedNode = node;
    this.selectedItem = item;
    this.selectedSoundtrack = null;
  }

  selectSoundtrack(id: string | null): void {
    this.selectedSoundtrack = id;
  }

  reveal(id: string): void {
    if (this.project?.soundtracks.some((s) => s.id === id)) this.selectSoundtrack(id);
    else this.select(id);
  }

  // --- Saving ---

  schedule(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      if (this.gesture) this.schedule();
      else if (this.dirty) void this.save();
    }, AUTOSAVE_MS);
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** Queues work after every save before it; `saving` stays true while any is queued. */
  #enqueue<T>(work: () => Promise<T>): Promise<T> {
    this.#queued++;
    this.saving = true;
    const run = this.#queue.then(work);
    this.#queue = run.then(
      () => undefined,
      () => undefined,
    );
    return run.finally(() => {
      this.#queued--;
      this.saving = this.#queued > 0;
    });
  }

  save(): Promise<void> {
    this.#cancelTimer();
    const snapshot = { generation: this.generation, path: this.path, project: this.project };
    return this.#enqueue(async () => {
      let { path, project } = snapshot;
      const current = snapshot.generation === this.generation;
      if (current) {
        path = this.path;
        project = this.project;
        if (project === this.saved) return;
      }
      if (!path || !project) return;
      // Undo can go back past a write: the revision still only rises.
      const floor = current && this.saved ? this.saved.revision : project.revision;
      const base = project.revision < floor ? { ...project, revision: floor } : project;
      try {
        const written = await writeProject(path, base, new Date(), this.#deps.store.writeText);
        if (snapshot.generation !== this.generation) return;
        if (this.project === project) this.project = written;
        this.saved = written;
        this.saveFailed = false;
        if (this.draft?.before === project) this.draft = { ...this.draft, before: written };
      } catch (e) {
        if (snapshot.generation !== this.generation) return;
        this.error = message(e);
        this.saveFailed = true;
      }
    });
  }

  settled(): Promise<void> {
    return this.#queue;
  }

  /** What a closing window waits for: a dirty project's save and the queue. */
  async flush(): Promise<void> {
    if (this.dirty) await this.save();
    await this.settled();
  }

  // --- Opening and creating ---

  /** A new generation holding `project` (or nothing), with empty history and selection. */
  #load(path: string | null, project: Project | null, saved: Project | null): void {
    this.#cancelTimer();
    this.generation++;
    this.path = path;
    this.project = project;
    this.saved = saved;
    this.past = [];
    this.future = [];
    this.draft = null;
    this.error = null;
    this.saveFailed = false;
    this.selectedItem = null;
    this.selectedSoundtrack = null;
    this.selectedNode = project?.flow.start ?? null;
    this.playhead = 0;
  }

  /** A create or media task: busy while it runs, a dirty project saved first, failures in `error`. */
  async #task<T>(work: () => Promise<T>): Promise<T | null> {
    this.busy = true;
    try {
      if (this.dirty) await this.save();
      return await work();
    } catch (e) {
      this.error = message(e);
      return null;
    } finally {
      this.busy = false;
    }
  }

  async open(path: string): Promise<boolean> {
    this.busy = true;
    try {
      if (this.dirty) await this.save();
      const generation = ++this.generation;
      const p = await readProjectUpgrading(path, this.#deps.lib, this.#deps.store.writeText);
      if (generation !== this.generation) return false;
      this.#load(path, p, p);
      await this.refreshCaptions();
      return true;
    } catch (e) {
      this.error = translate("Couldn't open the project: {message}", [message(e)]);
      return false;
    } finally {
      this.busy = false;
    }
  }

  async create(name: string, mode: Project['output']['mode'] = 'render', folder = PROJECTS, shape: ShapeId = 'wide'): Promise<string | null> {
    return this.#task(async () => {
      const path = await uniqueProjectPath(name, folder, this.#deps.lib);
      this.#load(path, newProject(projectNameFromPath(path), { ...DEFAULT_SETTINGS, ...shapeSize(shape) }, mode), null);
      await this.save();
      return path;
    });
  }

  async createWith(
    name: string,
    mode: Project['output']['mode'],
    folder: string,
    shape: ShapeId,
    limit: { seconds: number; name: string } | null,
    sequence?: Omit<Sequence, 'parts' | 'music'> & { parts: string[]; music?: string },
  ): Promise<string | null> {
    const path = await this.create(name, mode, folder, shape);
    if (!path || !this.project) return null;
    if (limit) this.apply({ op: 'set-limit', limit });
    if (sequence) {
      const parts: ProjectAsset[] = [];
      for (const p of sequence.parts) {
        const a = await this.assetFor(p);
        if (a) parts.push(a);
      }
      const music = sequence.music ? ((await this.assetFor(sequence.music)) ?? undefined) : undefined;
      const first = this.project.flow.nodes.find(isScene)!;
      this.apply({ op: 'update-scene', scene: first.id, changes: { timeline: sequenceTimeline({ ...sequence, parts, music }) } });
    }
    this.past = [];
    this.future = [];
    await this.save();
    return path;
  }

  async createFromMedia(path: string): Promise<string | null> {
    return this.#task(async () => {
      const asset = assetOf(path, await this.#deps.probe(path));
      const name = stem(baseName(path));
      const target = await uniqueProjectPath(name, PROJECTS, this.#deps.lib);
      const p = newProject(projectNameFromPath(target));
      p.assets = [asset];
      const first = p.flow.nodes[0] as SceneNode;
      this.#load(target, p, null);
      const changes = { name, timeline: timelineFor(asset) };
      const shape = asset.kind === 'video' && asset.width && asset.height ? nearestShape(asset.width, asset.height) : 'wide';
      this.apply(
        shape === 'wide'
          ? { op: 'update-scene', scene: first.id, changes }
          : { op: 'batch', edits: [{ op: 'set-shape', shape }, { op: 'update-scene', scene: first.id, changes }] },
      );
      this.past = [];
      await this.save();
      await this.refreshCaptions();
      return target;
    });
  }

  async #take(dir: string) {
    const read = await this.#deps.readTake(dir);
    if (!read.manifest) throw new Error(read.problem);
    return read.manifest;
  }

  async createFromTake(dir: string): Promise<string | null> {
    return this.#task(async () => {
      const manifest = await this.#take(dir);
      const { scene, assets } = sceneOfTake(dir, manifest, () => undefined);
      const target = await uniqueProjectPath(baseName(dir), PROJECTS, this.#deps.lib);
      const p = newProject(projectNameFromPath(target));
      p.assets = assets;
      p.flow = { ...p.flow, start: scene.id, nodes: [scene] };
      this.#load(target, p, null);
      await this.save();
      await this.refreshCaptions();
      return target;
    });
  }

  async sceneFromTake(dir: string): Promise<SceneNode | null> {
    try {
      const manifest = await this.#take(dir);
      const known = (path: string) => this.project?.assets.find((a) => a.local.path === path);
      const { scene, assets } = sceneOfTake(dir, manifest, known);
      for (const a of assets) this.apply({ op: 'put-asset', asset: a });
      await this.refreshCaptions(assets);
      return scene;
    } catch (e) {
      this.error = message(e);
      return null;
    }
  }

  /** The project's asset for a library file, probed afresh; not added to the project. */
  async probeAsset(path: string): Promise<ProjectAsset> {
    return this.project?.assets.find((a) => a.local.path === path) ?? assetOf(path, await this.#deps.probe(path));
  }

  async assetFor(path: string): Promise<ProjectAsset | null> {
    const found = this.project?.assets.find((a) => a.local.path === path);
    if (found) return found;
    try {
      const asset = await this.probeAsset(path);
      this.apply({ op: 'put-asset', asset });
      await this.refreshCaptions([asset]);
      return asset;
    } catch (e) {
      this.error = message(e);
      return null;
    }
  }

  /** Brings the assets' caption cues in line with their caption files, without history. */
  async refreshCaptions(only?: readonly ProjectAsset[]): Promise<void> {
    const generation = this.generation;
    const assets = only ?? this.project?.assets ?? [];
    for (const asset of assets) {
      if (asset.kind === 'image') continue;
      const file = assetFilePath(asset);
      if (file === null) continue;
      const read = await this.#deps.readCaptions(file).catch(() => null);
      if (generation !== this.generation || !this.project) return;
      const cues: CaptionCue[] = (read?.cues ?? []).map((c, n) => ({ id: `${asset.id}-c${n + 1}`, start: Math.round(c.start * SECOND), end: Math.round(c.end * SECOND), text: c.text }));
      const stored = this.project.captions.find((c) => Object.hasOwn(c.byAsset, asset.id));
      const language = (read?.language ?? 'en').split(/[-_]/)[0].toLowerCase();
      const same = stored ? stored.language === language && JSON.stringify(stored.byAsset[asset.id]) === JSON.stringify(cues) : cues.length === 0;
      if (!same) this.#silent({ op: 'asset-captions', asset: asset.id, language, cues });
    }
  }

  // --- Files ---

  async moveTo(folder: string): Promise<void> {
    await this.save();
    if (!this.path) return;
    this.path = await this.#deps.store.move(this.path, folder);
  }

  #ownRenames = new Set<string>();

  /** Renames a project file and writes the new name into it, in the save queue. */
  renameProject(path: string, name: string): Promise<string> {
    return this.#enqueue(async () => {
      this.#ownRenames.add(path);
      try {
        const to = await this.#deps.store.rename(path, `${name}${PROJECT_SUFFIX}`);
        await this.#writeName(path, to);
        return to;
      } finally {
        this.#ownRenames.delete(path);
      }
    });
  }

  /** A project file renamed elsewhere in the library: its `name` follows the file name. */
  followRename(from: string, to: string): Promise<void> {
    if (this.#ownRenames.has(from)) return Promise.resolve();
    return this.#enqueue(() => this.#writeName(from, to)).catch(() => {});
  }

  async #writeName(from: string, to: string): Promise<void> {
    const name = projectNameFromPath(to);
    const isOpen = this.path === from;
    const generation = this.generation;
    const base = isOpen && this.saved ? this.saved : parseProject(await this.#deps.lib.readText(to));
    if (isOpen) this.path = to;
    const written = await writeProject(to, { ...base, name }, new Date(), this.#deps.store.writeText);
    if (isOpen && generation === this.generation && this.path === to) {
      const unsaved = this.project !== this.saved;
      this.saved = written;
      if (unsaved && this.project) {
        this.project = { ...this.project, name };
        this.schedule();
      } else this.project = written;
    }
  }

  moved(from: string, to: string): void {
    if (this.path && isAtOrBelow(this.path, from)) this.path = to + this.path.slice(from.length);
  }

  close(): void {
    this.#load(null, null, null);
  }

  async trashProject(path: string): Promise<void> {
    if (this.path && isAtOrBelow(this.path, path)) {
      if (this.dirty) await this.save();
      await this.settled();
      this.close();
    }
    await this.#deps.store.trash(path);
  }

  async listProjects() {
    await this.#deps.store.ready();
    return this.#deps.store.findFiles((e) => e.name.endsWith(PROJECT_SUFFIX), PROJECTS);
  }

  async projectFolders(): Promise<{ path: string; depth: number }[]> {
    const lib = this.#deps.lib;
    if (!(await lib.exists(PROJECTS))) await lib.mkdir(PROJECTS);
    const out: { path: string; depth: number }[] = [];
    const walk = async (path: string, depth: number) => {
      out.push({ path, depth });
      const dirs = (await lib.list(path)).filter((e) => e.kind === 'dir').sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
      for (const d of dirs) await walk(d.path, depth + 1);
    };
    await walk(PROJECTS, 0);
    return out;
  }

  /** Media paths after library moves: other files are rewritten, the open one is edited and saved. */
  async relinkProjects(pairs: readonly (readonly [string, string])[]): Promise<number> {
    return relinkMoves(pairs);
  }

  /** A file changed in the clip editor: every project using it is told its new length. */
  async mediaChanged(path: string, probe: { duration?: number; width?: number; height?: number }): Promise<void> {
    for (const f of await this.listProjects().catch(() => [])) {
      if (f.path === this.path) continue;
      try {
        const p = parseProject(await this.#deps.lib.readText(f.path));
        const asset = p.assets.find((a) => a.local.path === path);
        if (!asset) continue;
        await writeProject(f.path, applyEdit(p, { op: 'media-changed', asset: asset.id, probe }), new Date(), this.#deps.store.writeText);
      } catch {
        /* an unreadable project is left as it is */
      }
    }
    const open = this.project?.assets.find((a) => a.local.path === path);
    if (open) this.apply({ op: 'media-changed', asset: open.id, probe });
  }

  /** Names of the saved projects (and the open one) that use the file at `path`. */
  async projectsUsing(path: string): Promise<string[]> {
    const names = new Set<string>();
    if (this.project?.assets.some((a) => a.local.path === path)) names.add(this.project.name);
    for (const f of await this.listProjects()) {
      if (f.path === this.path) continue;
      try {
        const p = parseProject(await this.#deps.lib.readText(f.path));
        if (p.assets.some((a) => a.local.path === path)) names.add(p.name || projectNameFromPath(f.path));
      } catch {
        /* an unreadable project can't tell */
      }
    }
    return [...names].sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
  }

  estimatedDuration(project: Project | null = this.project): number {
    return project ? sumOfScenes(project) : 0;
  }
}

export const projectStore = new ProjectStore();

export { serializeProject, joinPath, parentPath };

/** What a saved file's facts (seconds and pixels, 0 when unknown) change in a project (µs). */
export function changedProbe(p: { duration: number; width: number; height: number }): { duration?: number; width?: number; height?: number } {
  return {
    ...(p.duration > 0 ? { duration: Math.round(p.duration * SECOND) } : {}),
    ...(p.width > 0 && p.height > 0 ? { width: p.width, height: p.height } : {}),
  };
}

// A cut or a conversion saved over a file tells every project that uses it.
cutHooks.mediaChanged = (path, probe) => projectStore.mediaChanged(path, changedProbe(probe));
cutHooks.projectsUsing = (path) => projectStore.projectsUsing(path).catch(() => null);
