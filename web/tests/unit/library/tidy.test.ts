import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { createLibraryIndex, type LibraryIndex } from '../../../src/library/index.svelte';
import { planTidy, relinkMoves, sortMedia, tidyHooks } from '../../../src/library/tidy';
import { emptyGroup, type LibraryItem, type MediaGroup } from '../../../src/library/tree';
import { newProject, serializeProject } from '../../../src/projects/projectFile';
import type { ProjectAsset } from '../../../src/projects/types';

// Real file work through the fake host; a loaded CI machine needs room.
vi.setConfig({ testTimeout: 30_000 });

let t: TestLibrary;
let index: LibraryIndex;

beforeEach(() => {
  t = testLibrary();
  tidyHooks.store = t.store;
  tidyHooks.sync = null;
  tidyHooks.openProject = null;
  tidyHooks.picked = null;
  index = createLibraryIndex(t.store);
});
afterEach(() => t.dispose());

const onDisk = (p: string) => existsSync(join(t.fs.libraryDir, p));

/** A tree from paths: a trailing "/" is an empty folder; "take:" marks a take folder. */
function tree(paths: string[]): MediaGroup {
  const root = emptyGroup('Recordings');
  for (const raw of paths) {
    const take = raw.startsWith('take:');
    const path = take ? raw.slice(5) : raw.replace(/\/$/, '');
    const parts = path.split('/').slice(1);
    const leaf = raw.endsWith('/') ? null : parts.pop()!;
    let g = root;
    for (const p of parts) {
      const child = `${g.path}/${p}`;
      let next = g.folders.find((f) => f.path === child);
      if (!next) g.folders.push((next = emptyGroup(child)));
      g = next;
    }
    if (leaf === null) continue;
    const ext = leaf.split('.').pop();
    const kind: LibraryItem['kind'] = take ? 'take' : ext === 'png' ? 'image' : ext === 'mp3' ? 'audio' : 'video';
    g.items.push({ kind, path: `${g.path}/${leaf}`, name: leaf });
  }
  return root;
}

describe('planTidy', () => {
  it.each<[string, string[], unknown[]]>([
    ['a folder of images moves whole', ['Recordings/Images/', 'Recordings/Holiday/a.png', 'Recordings/Holiday/b.png'], [{ move: 'Recordings/Holiday', into: 'Recordings/Images' }]],
    [
      'a folder whose name is taken at the destination is split and pruned',
      ['Recordings/Images/Holiday/', 'Recordings/Holiday/a.png'],
      [{ move: 'Recordings/Holiday/a.png', into: 'Recordings/Images/Holiday' }, { prune: 'Recordings/Holiday' }],
    ],
    [
      'a mixed folder is split',
      ['Recordings/Mixed/v.mp4', 'Recordings/Mixed/s.mp3'],
      [
        { move: 'Recordings/Mixed/v.mp4', into: 'Recordings/Video/Mixed' },
        { move: 'Recordings/Mixed/s.mp3', into: 'Recordings/Audio/Mixed' },
        { prune: 'Recordings/Mixed' },
      ],
    ],
    ['an empty folder goes to video', ['Recordings/Empty/'], [{ move: 'Recordings/Empty', into: 'Recordings/Video' }]],
    [
      'inside kind folders only items move',
      ['take:Recordings/Audio/X', 'Recordings/Video/Trip/song.mp3', 'Recordings/Video/Trip/clip.mp4'],
      [
        { move: 'Recordings/Audio/X', into: 'Recordings/Video' },
        { move: 'Recordings/Video/Trip/song.mp3', into: 'Recordings/Audio/Trip' },
      ],
    ],
    ['loose files go to their kind folder', ['Recordings/a.png', 'Recordings/b.mp4'], [
      { move: 'Recordings/a.png', into: 'Recordings/Images' },
      { move: 'Recordings/b.mp4', into: 'Recordings/Video' },
    ]],
    [
      'a nested single-kind folder inside a mixed one keeps its sub-path',
      ['Recordings/Trip/Day/a.mp3', 'Recordings/Trip/b.mp4'],
      [
        { move: 'Recordings/Trip/b.mp4', into: 'Recordings/Video/Trip' },
        { move: 'Recordings/Trip/Day', into: 'Recordings/Audio/Trip' },
        { prune: 'Recordings/Trip' },
      ],
    ],
  ])('%s', (_name, paths, ops) => {
    expect(planTidy(tree(paths))).toEqual(ops);
  });
});

describe('tidying the library', () => {
  it('moves folders and files into place, prunes, and relinks projects and the selection', async () => {
    t.disk('Recordings/Trip/a.mp4', 'a');
    t.disk('Recordings/Trip/a.mp4.captions.vtt', 'vtt');
    t.disk('Recordings/Mixed/v.mp4');
    t.disk('Recordings/Mixed/s.mp3');
    t.disk('Recordings/Mixed/.hidden');
    t.disk('Recordings/Images/Holiday/old.png');
    t.disk('Recordings/Holiday/new.png');
    const project = {
      ...newProject('P'),
      revision: 7,
      updatedAt: '2024-01-01T00:00:00.000Z',
      assets: [
        { id: 'a', kind: 'video', name: 'a.mp4', local: { path: 'Recordings/Trip/a.mp4', extra: 1 }, duration: 5 },
        { id: 'b', kind: 'video', name: 'x.mp4', local: { path: 'Recordings/Video/x.mp4' } },
      ],
    };
    t.disk('Projects/P.project.json', JSON.stringify(project));
    t.disk('Projects/Broken.project.json', '{nope');
    let picked: { kind: string; path?: string } | null = { kind: 'media', path: 'Recordings/Trip/a.mp4' };
    tidyHooks.picked = { get: () => picked, set: (v) => (picked = v) };
    const edits: unknown[] = [];
    tidyHooks.openProject = { assets: () => project.assets, apply: (e) => edits.push(e) };

    await index.refresh();
    await index.tidy();

    expect(onDisk('Recordings/Video/Trip/a.mp4')).toBe(true);
    expect(onDisk('Recordings/Video/Trip/a.mp4.captions.vtt')).toBe(true);
    expect(onDisk('Recordings/Video/Mixed/v.mp4')).toBe(true);
    expect(onDisk('Recordings/Audio/Mixed/s.mp3')).toBe(true);
    expect(onDisk('Recordings/Mixed/.hidden')).toBe(true);
    expect(onDisk('Recordings/Images/Holiday/new.png')).toBe(true);
    expect(onDisk('Recordings/Holiday')).toBe(false);
    expect(picked).toEqual({ kind: 'media', path: 'Recordings/Video/Trip/a.mp4' });
    const text = readFileSync(join(t.fs.libraryDir, 'Projects/P.project.json'), 'utf8');
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).toContain('\n\t"revision": 7,');
    const saved = JSON.parse(text);
    expect(saved.updatedAt).toBe(project.updatedAt);
    expect(saved.assets[0]).toEqual({ id: 'a', kind: 'video', name: 'a.mp4', local: { path: 'Recordings/Video/Trip/a.mp4', extra: 1 }, duration: 5 });
    expect(saved.assets[1].local.path).toBe('Recordings/Video/x.mp4');
    expect(edits).toEqual([{ op: 'put-asset', asset: saved.assets[0] }]);
    expect(readFileSync(join(t.fs.libraryDir, 'Projects/Broken.project.json'), 'utf8')).toBe('{nope');
  });

  it('leaves a file that a writer holds open until it closes', async () => {
    const { writer } = await t.store.openWriter('Recordings', 'Rec.webm');
    await index.refresh();
    await index.tidy();
    expect(onDisk('Recordings/Rec.webm')).toBe(true);
    await writer.close();
    await index.refresh();
    await index.tidy();
    expect(onDisk('Recordings/Video/Rec.webm')).toBe(true);
  });

  it('defers a move while the sync downloads, and moves cloud-only paths by event', async () => {
    t.disk('Recordings/Loose.mp4');
    const status: Record<string, string> = { 'Recordings/Loose.mp4': 'downloading', 'Recordings/Cloud/x.mp4': 'cloud' };
    tidyHooks.sync = {
      pathsUnder: (p) => Object.keys(status).filter((k) => k === p || k.startsWith(`${p}/`)),
      statusOf: (p) => ({ kind: status[p] ?? 'local' }),
    };
    const moved: unknown[] = [];
    t.store.listen((e) => moved.push(e));
    const deferred = await sortMedia([
      { move: 'Recordings/Loose.mp4', into: 'Recordings/Video' },
      { move: 'Recordings/Cloud/x.mp4', into: 'Recordings/Video/Cloud' },
      { move: 'Recordings/CloudFolder', into: 'Recordings/Video' },
    ]);
    expect(deferred).toEqual([{ move: 'Recordings/Loose.mp4', into: 'Recordings/Video' }]);
    expect(moved).toEqual([
      { kind: 'moved', from: 'Recordings/Cloud/x.mp4', to: 'Recordings/Video/Cloud/x.mp4' },
      { kind: 'moved', from: 'Recordings/CloudFolder', to: 'Recordings/Video/CloudFolder' },
    ]);
  });

  it("leaves the open project's file to its store: the store's edit and save carry the new path", async () => {
    const asset: ProjectAsset = { id: 'a', kind: 'video', name: 'a.mp4', local: { path: 'Recordings/Trip/a.mp4' } };
    const open = { ...newProject('Open'), assets: [asset] };
    const other = { ...newProject('Other'), assets: [asset] };
    const openText = serializeProject(open);
    t.disk('Projects/Open.project.json', openText);
    t.disk('Projects/Other.project.json', serializeProject(other));
    const edits: unknown[] = [];
    let saves = 0;
    tidyHooks.openProject = { path: () => 'Projects/Open.project.json', assets: () => open.assets, apply: (e) => edits.push(e), save: async () => void saves++ };
    expect(await relinkMoves([['Recordings/Trip', 'Recordings/Video/Trip']])).toBe(2);
    expect(readFileSync(join(t.fs.libraryDir, 'Projects/Open.project.json'), 'utf8')).toBe(openText);
    expect(JSON.parse(readFileSync(join(t.fs.libraryDir, 'Projects/Other.project.json'), 'utf8')).assets[0].local.path).toBe('Recordings/Video/Trip/a.mp4');
    expect(edits).toEqual([{ op: 'put-asset', asset: { ...asset, local: { path: 'Recordings/Video/Trip/a.mp4' } } }]);
    expect(saves).toBe(1);
  });

  it('relinks nothing for a pair that goes nowhere', async () => {
    const before = t.host.calls.length;
    expect(await relinkMoves([['Recordings/a.mp4', 'Recordings/a.mp4']])).toBe(0);
    expect(t.host.calls.length).toBe(before);
  });
});
