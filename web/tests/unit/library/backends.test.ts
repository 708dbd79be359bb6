import { afterEach, describe, expect, it, vi } from 'vitest';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { createOpfsBackend } from '../../../src/library/opfsBackend';
import { diskPath, library, setLibraryBackend } from '../../../src/library/backend';
import { createHostBackend } from '../../../src/library/hostBackend';
import { hostFs } from '../../../src/library/hostFs';
import { createLibraryStore } from '../../../src/library/store.svelte';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

// Real file work through the fake host; a loaded CI machine needs room.
vi.setConfig({ testTimeout: 30_000 });

let t: TestLibrary | null = null;
afterEach(() => {
  t?.dispose();
  t = null;
  setLibraryBackend(null);
  vi.unstubAllGlobals();
});

describe('host backend', () => {
  it('gives media URLs on the asset server that never repeat, and absolute paths inside the data folder', async () => {
    t = testLibrary();
    vi.stubGlobal('window', { __webhost: {}, __webhostAssets: { base: 'http://127.0.0.1:9/tok/' } });
    const a = await t.lib.mediaUrl('Recordings/Video/My clip.mp4');
    const b = await t.lib.mediaUrl('Recordings/Video/My clip.mp4');
    const abs = `${t.fs.dataDir}/library/Recordings/Video/My clip.mp4`;
    expect(a.url.startsWith(`http://127.0.0.1:9/tok/${encodeURIComponent(abs)}?v=`)).toBe(true);
    expect(a.url).not.toBe(b.url);
    expect(await diskPath('Recordings/Video/My clip.mp4', t.lib)).toBe(abs);
    // The host has no media base; it was asked once.
    expect(t.host.calls.filter((c) => c.cmd === 'media_base_url')).toHaveLength(1);
  });

  it('answers free space, or null when the host fails', async () => {
    t = testLibrary();
    expect(await t.lib.freeSpace()).toBe(123_456_789);
    t.fs.failing.set('free_space', 'No data folder.');
    expect(await t.lib.freeSpace()).toBeNull();
  });

  it('lists a missing folder as empty and keeps an entry whose status fails', async () => {
    t = testLibrary();
    t.disk('Scripts/a.txt', 'abc');
    expect(await t.lib.list('Nowhere')).toEqual([]);
    t.fs.failing.set('plugin:fs|stat', 'Gone.');
    expect(await t.lib.list('Scripts')).toEqual([{ name: 'a.txt', path: 'Scripts/a.txt', kind: 'file' }]);
    expect(await t.lib.removeEmpty('Scripts')).toBe(false);
  });

  it('in a window without rename and remove, refuses moves up front and hands rewrites on', async () => {
    t = testLibrary('prompter');
    t.disk('Scripts/a.txt', 'old');
    const rewrites: [string, string][] = [];
    const lib = createHostBackend(hostFs(), { moves: false, rewrite: async (path, text) => void rewrites.push([path, text]) });
    const store = createLibraryStore();
    setLibraryBackend(lib);
    const refused = "This window can't move or delete library files. Do that in the main window.";
    await expect(lib.rename('Scripts/a.txt', 'Scripts/b.txt')).rejects.toThrow(refused);
    await expect(lib.remove('Scripts/a.txt')).rejects.toThrow(refused);
    expect(await lib.removeEmpty('Scripts/a.txt')).toBe(false);
    await expect(store.trash('Scripts/a.txt')).rejects.toThrow(refused);
    await lib.writeText('Scripts/./a.txt', 'new');
    expect(rewrites).toEqual([['Scripts/a.txt', 'new']]);
    // Nothing was asked of the host's rename or remove, and nothing was left behind.
    expect(t.host.calls.filter((c) => /\|(rename|remove)$/.test(c.cmd))).toEqual([]);
    expect(await lib.exists('Trash')).toBe(false);
    expect(readdirSync(join(t.fs.libraryDir, 'Scripts'))).toEqual(['a.txt']);
    expect(await lib.readText('Scripts/a.txt')).toBe('old');
    // Without a road to hand rewrites to, a rewrite fails rather than write halfway.
    await expect(createHostBackend(hostFs(), { moves: false }).writeText('Scripts/a.txt', 'x')).rejects.toThrow(refused);
  });

  it('is the page backend inside the app', () => {
    vi.stubGlobal('window', { __webhost: {} });
    expect(library().kind).toBe('host');
  });
});

describe('browser backend', () => {
  it('fails without a private file system, once for all calls', async () => {
    const b = createOpfsBackend({} as Navigator);
    await expect(b.readText('Scripts/a.txt')).rejects.toThrow("This browser doesn't support local file storage.");
    await expect(b.mkdir('Scripts')).rejects.toThrow("This browser doesn't support local file storage.");
    expect(await b.list('Scripts')).toEqual([]);
    expect(await b.exists('Scripts')).toBe(false);
  });

  it.each([
    [{ quota: 1000, usage: 200 }, 800],
    [{ quota: 1000 }, 1000],
    [{ quota: 100, usage: 500 }, 0],
    [{ usage: 5 }, null],
  ])('free space of %j is %s', async (estimate, free) => {
    const b = createOpfsBackend({ storage: { estimate: async () => estimate } } as unknown as Navigator);
    expect(await b.freeSpace()).toBe(free);
  });

  it('is the page backend in a browser, without disk paths', async () => {
    vi.stubGlobal('window', {});
    expect(library().kind).toBe('opfs');
    await expect(diskPath('Scripts/a.txt')).rejects.toThrow('Library files have no disk path on web.');
  });
});
