import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProjectStore, type ProjectStoreDeps } from '../../../src/projects/store.svelte';
import { parseProject, serializeProject } from '../../../src/projects/projectFile';
import type { ProjectEdit } from '../../../src/projects/edit';
import type { Project } from '../../../src/projects/types';
import { S, clip, project, scene, track } from './fixtures';

/** Files in memory; a write can be held back or made to fail. */
function memory() {
  const files = new Map<string, string>();
  const writes: string[] = [];
  let gate: Promise<void> | null = null;
  let failNext = false;
  const deps: ProjectStoreDeps = {
    lib: {
      readText: async (p) => {
        const t = files.get(p);
        if (t === undefined) throw new Error(`No file ${p}`);
        return t;
      },
      exists: async (p) => files.has(p),
      list: async () => [],
      mkdir: async () => {},
    },
    store: {
      writeText: async (p, t) => {
        if (gate) await gate;
        if (failNext) {
          failNext = false;
          throw new Error('The disk is full.');
        }
        files.set(p, t);
        writes.push(p);
      },
      rename: async (p, name) => {
        const to = `${p.slice(0, p.lastIndexOf('/'))}/${name}`;
        files.set(to, files.get(p)!);
        files.delete(p);
        return to;
      },
      move: async (p) => p,
      trash: async () => ({}) as never,
      ready: async () => {},
      findFiles: async () => [],
      createFolder: async (p: string) => p,
    },
    probe: async () => ({ kind: 'video', duration: 10 * S, width: 1920, height: 1080, hasAudio: true }),
    readTake: async () => ({ manifest: null, problem: 'none' }),
    readCaptions: async () => null,
  };
  return {
    files,
    writes,
    deps,
    hold() {
      let open!: () => void;
      gate = new Promise((r) => (open = r));
      return () => {
        gate = null;
        open();
      };
    },
    failOnce: () => (failNext = true),
  };
}

let m: ReturnType<typeof memory>;
let store: ProjectStore;
const PATH = 'Projects/Test.project.json';
const edit = (n: number): ProjectEdit => ({ op: 'put-marker', scene: 's', marker: { id: `m${n}`, at: n, name: `${n}` } });

async function opened(p: Project = project([scene('s', [track('v', [clip('a', 0, 4 * S)])])])) {
  m.files.set(PATH, serializeProject(p));
  expect(await store.open(PATH)).toBe(true);
}

beforeEach(() => {
  vi.useFakeTimers();
  m = memory();
  store = new ProjectStore(m.deps);
});
afterEach(() => vi.useRealTimers());

describe('history', () => {
  it('150 edits keep the last 100 undo steps', async () => {
    await opened();
    for (let n = 1; n <= 150; n++) expect(store.apply(edit(n))).toBe(true);
    expect(store.past).toHaveLength(100);
    let undone = 0;
    while (store.canUndo) {
      store.undo();
      undone++;
    }
    expect(undone).toBe(100);
    expect((store.project!.flow.nodes[0] as any).timeline.markers).toHaveLength(50);
  });

  it('a refusal sets the error and changes neither project nor history', async () => {
    await opened();
    store.apply(edit(1));
    const before = store.project;
    expect(store.apply({ op: 'split', item: 'a', at: 0 })).toBe(false);
    expect(store.error).toBe('Split somewhere inside the item.');
    expect(store.project).toBe(before);
    expect(store.past).toHaveLength(1);
    store.apply(edit(2));
    expect(store.error).toBeNull();
  });

  it('undo and redo unselect a step that is gone', async () => {
    await opened(project([scene('s', undefined, [], { next: 't' }), scene('t')]));
    store.apply({ op: 'remove-node', node: 't' });
    store.undo();
    store.select('t', 'x');
    store.redo();
    expect([store.selectedNode, store.selectedItem]).toEqual([null, null]);
  });
});

describe('drafts', () => {
  it('ten edits, then Discard: the project from before plus the caption refreshes, and no undo step', async () => {
    await opened();
    store.apply(edit(0));
    store.beginDraft();
    for (let n = 1; n <= 5; n++) store.apply(edit(n));
    store.apply({ op: 'asset-captions', asset: 'A', language: 'en', cues: [{ id: 'A-c1', start: 0, end: S, text: 'hi' }] });
    for (let n = 6; n <= 9; n++) store.apply(edit(n));
    expect(store.draftChanged).toBe(true);
    store.discardDraft();
    expect((store.project!.flow.nodes[0] as any).timeline.markers.map((x: { id: string }) => x.id)).toEqual(['m0']);
    expect(store.project!.captions[0].byAsset.A).toHaveLength(1);
    expect(store.past).toHaveLength(1);
  });

  it('Keep changes makes one undo step; undo inside a draft stops at its start', async () => {
    await opened();
    store.beginDraft();
    store.apply(edit(1));
    store.apply(edit(2));
    store.undo();
    store.undo();
    expect(store.canUndo).toBe(false);
    store.redo();
    store.commitDraft();
    expect(store.past).toHaveLength(1);
    store.undo();
    expect((store.project!.flow.nodes[0] as any).timeline.markers).toEqual([]);
  });
});

describe('saving', () => {
  it('an edit while the pointer is held for 5 s is saved within 1.5 s of the release', async () => {
    await opened();
    store.gesture = true;
    store.apply(edit(1));
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.writes).toEqual([]);
    store.gesture = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(m.writes).toEqual([PATH]);
    expect(store.dirty).toBe(false);
    expect(parseProject(m.files.get(PATH)!).revision).toBe(1);
  });

  it('a failed save keeps the project dirty and the old file whole; the next edit tries again', async () => {
    await opened();
    const old = m.files.get(PATH);
    store.apply(edit(1));
    m.failOnce();
    await store.save();
    expect([store.saveFailed, store.dirty, store.error]).toEqual([true, true, 'The disk is full.']);
    expect(m.files.get(PATH)).toBe(old);
    store.apply(edit(2));
    await vi.advanceTimersByTimeAsync(1500);
    expect([store.saveFailed, store.dirty]).toEqual([false, false]);
  });

  it('a late save of an older generation writes its snapshot but touches nothing current', async () => {
    await opened();
    store.apply(edit(1));
    const release = m.hold();
    const late = store.save();
    m.files.set('Projects/Other.project.json', serializeProject(project([scene('o')])));
    const opening = store.open('Projects/Other.project.json');
    release();
    await late;
    await opening;
    expect(store.path).toBe('Projects/Other.project.json');
    expect(store.project!.flow.nodes[0].id).toBe('o');
    expect(store.dirty).toBe(false);
    expect(store.saved!.revision).toBe(0);
  });

  it('an edit just before a close is on disk once flush settles; undo never lowers the revision', async () => {
    await opened();
    store.apply(edit(1));
    await store.save();
    store.undo();
    await store.flush();
    expect(parseProject(m.files.get(PATH)!).revision).toBe(2);
    store.apply(edit(3));
    await store.flush();
    expect(parseProject(m.files.get(PATH)!).flow.nodes[0]).toMatchObject({ timeline: { markers: [{ id: 'm3' }] } });
  });
});

describe('opening and creating', () => {
  it('a stand-in file opens upgraded; another refused file keeps its bytes', async () => {
    m.files.set('Projects/Old.project.json', JSON.stringify({ version: 1, name: 'Old', steps: [], assets: [] }));
    expect(await store.open('Projects/Old.project.json')).toBe(true);
    const written = parseProject(m.files.get('Projects/Old.project.json')!);
    expect([written.name, written.revision, store.project!.name]).toEqual(['Old', 1, 'Old']);
    const odd = JSON.stringify({ version: 1, name: 'Odd', steps: [{}], assets: [] });
    m.files.set('Projects/Odd.project.json', odd);
    expect(await store.open('Projects/Odd.project.json')).toBe(false);
    expect(store.error).toBe("Couldn't open the project: This isn't a project file.");
    expect(m.files.get('Projects/Odd.project.json')).toBe(odd);
  });

  it('create writes revision 1 under a free name', async () => {
    m.files.set('Projects/Demo.project.json', '');
    m.files.set('Projects/Demo (2).project.json', '');
    const path = await store.create('Demo', 'render', 'Projects', 'tall');
    expect(path).toBe('Projects/Demo (3).project.json');
    const p = parseProject(m.files.get(path!)!);
    expect([p.name, p.revision, p.settings.width, p.settings.height]).toEqual(['Demo (3)', 1, 1080, 1920]);
  });

  it('opening refreshes captions from the caption files without a history entry', async () => {
    m.deps.readCaptions = async () => ({ language: 'de-DE', cues: [{ start: 0.5, end: 1.25, text: 'Hallo' }] });
    await opened();
    expect(store.project!.captions).toMatchObject([{ language: 'de', label: 'German', byAsset: { A: [{ id: 'A-c1', start: 500_000, end: 1_250_000, text: 'Hallo' }] } }]);
    expect(store.past).toEqual([]);
    expect(store.dirty).toBe(true);
  });

  it('renaming the open project keeps unsaved changes under the new name', async () => {
    await opened();
    store.apply(edit(1));
    const to = await store.renameProject(PATH, 'Renamed');
    expect(to).toBe('Projects/Renamed.project.json');
    expect(store.path).toBe(to);
    expect(parseProject(m.files.get(to)!).name).toBe('Renamed');
    expect([store.project!.name, store.dirty]).toEqual(['Renamed', true]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(parseProject(m.files.get(to)!).flow.nodes[0]).toMatchObject({ timeline: { markers: [{ id: 'm1' }] } });
  });

  it('a project file renamed in the library takes the new name; a moved folder carries the path', async () => {
    await opened();
    m.files.set('Projects/New name.project.json', m.files.get(PATH)!);
    m.files.delete(PATH);
    await store.followRename(PATH, 'Projects/New name.project.json');
    expect([store.path, store.project!.name, store.dirty]).toEqual(['Projects/New name.project.json', 'New name', false]);
    expect(parseProject(m.files.get('Projects/New name.project.json')!).name).toBe('New name');
    store.moved('Projects', 'Archive/Projects');
    expect(store.path).toBe('Archive/Projects/New name.project.json');
  });

  it('a take whose file is not a plain name is refused', async () => {
    m.deps.readTake = async () => ({ manifest: null, problem: "This take's take.json names a file outside its folder, so the take can't be opened." });
    expect(await store.createFromTake('Recordings/Video/Take 1')).toBeNull();
    expect(store.error).toContain('outside its folder');
  });

  it('a take becomes a scene with the camera in its corner on a second track', async () => {
    m.deps.readTake = async () => ({
      manifest: { kind: 'take', tracks: [{ file: 'screen.webm', role: 'screen', startedAtMs: 1000, durationMs: 4000, audio: true }, { file: 'camera.webm', role: 'camera', startedAtMs: 1500, durationMs: 3000, audio: false }] },
      problem: null,
    });
    const path = await store.createFromTake('Recordings/Video/Take 1');
    expect(path).toBe('Projects/Take 1.project.json');
    const p = store.project!;
    const s = p.flow.nodes[0] as any;
    expect(s.name).toBe('Take 1');
    expect(s.timeline.video.map((t: any) => t.items.map((i: any) => [i.start, i.duration, i.transform?.x]))).toEqual([[[0, 4 * S, undefined]], [[0.5 * S, 3 * S, 0.72]]]);
    expect(p.assets.map((a) => [a.local.path, a.hasAudio])).toEqual([
      ['Recordings/Video/Take 1/screen.webm', true],
      ['Recordings/Video/Take 1/camera.webm', false],
    ]);
  });
});

describe('a file saved over by a cut or a conversion', () => {
  it('reaches projects in their own units, leaving out what is unknown', async () => {
    const { changedProbe } = await import('../../../src/projects/store.svelte');
    expect(changedProbe({ duration: 8.5, width: 1280, height: 720 })).toEqual({ duration: 8_500_000, width: 1280, height: 720 });
    expect(changedProbe({ duration: 0, width: 0, height: 0 })).toEqual({});
    expect(changedProbe({ duration: 2, width: 0, height: 0 })).toEqual({ duration: 2_000_000 });
  });

  it('is told to the project store through the cut hook', async () => {
    const { cutHooks } = await import('../../../src/media/cutting/cut');
    const { projectStore } = await import('../../../src/projects/store.svelte');
    const told = vi.spyOn(projectStore, 'mediaChanged').mockResolvedValue();
    await cutHooks.mediaChanged('Recordings/Video/a.mp4', { duration: 3, width: 640, height: 360 });
    expect(told).toHaveBeenCalledWith('Recordings/Video/a.mp4', { duration: 3_000_000, width: 640, height: 360 });
  });
});
