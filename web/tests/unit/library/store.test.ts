import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { copyFileSync, existsSync, readFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { memoryStorage } from '../../support/memoryStorage';
import { setTransport } from '../../../src/host';
import { createLibraryStore, trashDaysLeft, DAY_MS, type LibraryEvent } from '../../../src/library/store.svelte';
import { clearRecordingPending, markRecordingPending, readPending } from '../../../src/library/pending';

// Real file work through the fake host; a loaded CI machine needs room.
vi.setConfig({ testTimeout: 30_000 });

let t: TestLibrary;
let events: LibraryEvent[];

beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  events = [];
  t.store.listen((e) => events.push(e));
});
afterEach(() => t.dispose());

const onDisk = (p: string) => existsSync(join(t.fs.libraryDir, p));

describe('ready and listing', () => {
  it('creates the standard folders once and lists folders first, names in numeric order', async () => {
    t.disk('b10.txt');
    t.disk('b9.txt');
    await t.store.ready();
    for (const f of ['Recordings/Video', 'Recordings/Audio', 'Recordings/Images', 'Scripts', 'Projects']) {
      expect(onDisk(f)).toBe(true);
    }
    expect(onDisk('Trash')).toBe(false);
    expect(t.store.entries.map((e) => e.name)).toEqual(['Projects', 'Recordings', 'Scripts', 'b9.txt', 'b10.txt']);
    expect(t.store.dirs).toHaveLength(3);
    expect(t.store.files).toHaveLength(2);
    expect(t.store.error).toBeNull();
  });

  it('shows a failed start in error and tries again on the next call', async () => {
    t.fs.failing.set('plugin:fs|mkdir', 'Permission denied.');
    await expect(t.store.ready()).resolves.toBeUndefined();
    expect(t.store.error).toBe('Permission denied.');
    t.fs.failing.clear();
    await t.store.ready();
    expect(t.store.error).toBeNull();
    expect(onDisk('Projects')).toBe(true);
  });

  it('gives breadcrumbs of the current folder', async () => {
    t.store.navigateTo('/Recordings//Video/Trip/');
    expect(t.store.cwd).toBe('Recordings/Video/Trip');
    expect(t.store.breadcrumbs).toEqual([
      { name: 'Recordings', path: 'Recordings' },
      { name: 'Video', path: 'Recordings/Video' },
      { name: 'Trip', path: 'Recordings/Video/Trip' },
    ]);
    t.store.back();
    expect(t.store.cwd).toBe('Recordings/Video');
  });
});

describe('moves and renames', () => {
  it('leaves an item moved into its own folder alone', async () => {
    t.disk('Scripts/a.txt');
    const v = t.store.version;
    expect(await t.store.move('Scripts/a.txt', 'Scripts/')).toBe('Scripts/a.txt');
    expect(t.store.version).toBe(v);
    expect(events).toEqual([]);
  });

  it('moves a folder with a dot in its name as if the dot began an extension', async () => {
    t.disk('Recordings/Video/My.Trip/a.mp4');
    t.disk('Recordings/Audio/My.Trip/b.m4a');
    const to = await t.store.move('Recordings/Video/My.Trip', 'Recordings/Audio');
    expect(to).toBe('Recordings/Audio/My (2).trip');
    expect(events).toEqual([{ kind: 'moved', from: 'Recordings/Video/My.Trip', to }]);
  });

  it('renames with sidecars and refuses taken and reserved names', async () => {
    t.disk('Recordings/Video/a.mp4');
    t.disk('Recordings/Video/a.mp4.chapters.json');
    t.disk('Recordings/Video/b.mp4');
    t.disk('Scripts/x.txt');
    expect(await t.store.rename('Recordings/Video/a.mp4', ' a.mp4 ')).toBe('Recordings/Video/a.mp4');
    await expect(t.store.rename('Recordings/Video/a.mp4', 'b.mp4')).rejects.toThrow('"b.mp4" already exists here.');
    await expect(t.store.rename('Scripts', 'Trash')).rejects.toThrow('That name is reserved.');
    await expect(t.store.rename('Scripts/x.txt', 'a/b')).rejects.toThrow("Names can't contain");
    const v = t.store.version;
    expect(await t.store.rename('Recordings/Video/a.mp4', ' Trip.mp4 ')).toBe('Recordings/Video/Trip.mp4');
    expect(onDisk('Recordings/Video/Trip.mp4.chapters.json')).toBe(true);
    expect(onDisk('Recordings/Video/a.mp4.chapters.json')).toBe(false);
    expect(t.store.version).toBe(v + 1);
    expect(events).toEqual([{ kind: 'moved', from: 'Recordings/Video/a.mp4', to: 'Recordings/Video/Trip.mp4' }]);
  });

  it('creates folders: reserved, taken and trimmed names', async () => {
    await expect(t.store.createFolder('', 'Trash')).rejects.toThrow('That name is reserved.');
    expect(await t.store.createFolder('Scripts', '  Old ')).toBe('Scripts/Old');
    await expect(t.store.createFolder('Scripts', 'Old')).rejects.toThrow('"Old" already exists here.');
    t.store.navigateTo('');
    await expect(t.store.mkdir('Trash')).rejects.toThrow('That name is reserved.');
  });
});

describe('trash', () => {
  it('records files, takes and folders and refuses what it cannot take', async () => {
    t.disk('Recordings/Video/a.mp4');
    t.disk('Recordings/Video/a.mp4.captions.vtt');
    await expect(t.store.trash('Recordings/Video/a.mp4.captions.vtt')).rejects.toThrow('"a.mp4.captions.vtt" isn\'t there any more.');
    await expect(t.store.trash('')).rejects.toThrow("That can't go in the trash.");
    await expect(t.store.trash('Trash/x')).rejects.toThrow("That can't go in the trash.");
    const record = await t.store.trash('Recordings/Video/a.mp4');
    expect(record.id).toMatch(/^\d+-[0-9a-f]{8}$/);
    const stored = readFileSync(join(t.fs.libraryDir, 'Trash', record.id, 'trashed.json'), 'utf8');
    expect(stored).toBe(
      `{"id":"${record.id}","path":"Recordings/Video/a.mp4","section":"media","kind":"file","deletedMs":${record.deletedMs}}`,
    );
    expect(onDisk(`Trash/${record.id}/item/a.mp4.captions.vtt`)).toBe(true);
    expect(events).toEqual([{ kind: 'trashed', path: 'Recordings/Video/a.mp4', item: record }]);
  });

  it('counts days left', () => {
    const r = { deletedMs: 1_000_000 };
    expect(trashDaysLeft(r, 30, 1_000_000)).toBe(30);
    expect(trashDaysLeft(r, 30, 1_000_000 + 29.5 * DAY_MS)).toBe(1);
    expect(trashDaysLeft(r, 30, 1_000_000 + 30 * DAY_MS)).toBe(0);
    expect(trashDaysLeft(r, 30, 1_000_000 + 31 * DAY_MS)).toBe(0);
  });

  it('judges an entry without a readable record by its own modification time', async () => {
    t.disk('Trash/junk/file.bin');
    const old = (Date.now() - 8 * DAY_MS) / 1000;
    utimesSync(join(t.fs.libraryDir, 'Trash/junk'), old, old);
    t.disk('Trash/fresh/file.bin');
    expect(await t.store.deleteExpired(7)).toBe(1);
    expect(onDisk('Trash/junk')).toBe(false);
    expect(onDisk('Trash/fresh')).toBe(true);
  });

  it('purges: a missing trash or id still raises the event and a change', async () => {
    const v = t.store.version;
    await t.store.emptyTrash();
    await t.store.deleteForGood('123-abcdef01');
    expect(events).toEqual([
      { kind: 'purged', id: null },
      { kind: 'purged', id: '123-abcdef01' },
    ]);
    expect(t.store.version).toBe(v + 2);
  });

  it('restores a listed entry with its event; an entry whose item is gone is not listed', async () => {
    t.disk('Scripts/a.txt');
    t.disk('Scripts/b.txt');
    const a = await t.store.trash('Scripts/a.txt');
    const b = await t.store.trash('Scripts/b.txt');
    const { rmSync } = await import('node:fs');
    rmSync(join(t.fs.libraryDir, 'Trash', b.id, 'item', 'b.txt'));
    expect((await t.store.listTrash()).map((r) => r.id)).toEqual([a.id]);
    events = [];
    expect(await t.store.restore(a.id)).toBe('Scripts/a.txt');
    expect(events).toEqual([{ kind: 'restored', item: a, path: 'Scripts/a.txt' }]);
    expect(onDisk(`Trash/${a.id}`)).toBe(false);
    await expect(t.store.restore(a.id)).rejects.toThrow("That isn't in the trash any more.");
  });
});

describe('writing', () => {
  it('writes a slice source 4 MiB at a time into a unique name', async () => {
    t.disk('Recordings/Video/big.bin', 'taken');
    const size = 9 * 1024 * 1024 + 5;
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i += 4093) data[i] = (i >> 12) & 255;
    const asked: [number, number][] = [];
    const source = {
      size,
      slice: async (s: number, e: number) => {
        asked.push([s, e]);
        return new Blob([data.slice(s, e)]);
      },
    };
    const path = await t.store.saveFile('Recordings/Video', 'big.bin', source);
    expect(path).toBe('Recordings/Video/big (2).bin');
    const M = 4 * 1024 * 1024;
    expect(asked).toEqual([
      [0, M],
      [M, 2 * M],
      [2 * M, size],
    ]);
    expect(Buffer.compare(readFileSync(join(t.fs.libraryDir, path)), Buffer.from(data))).toBe(0);
    expect(t.store.writing.size).toBe(0);
  }, 30_000);

  it('removes the partial file when a slice fails', async () => {
    const source = {
      size: 10 * 1024 * 1024,
      slice: async (s: number) => {
        if (s > 0) throw new Error('The disk went away.');
        return new Blob([new Uint8Array(4 * 1024 * 1024)]);
      },
    };
    await expect(t.store.saveFile('Recordings/Audio', 'x.wav', source)).rejects.toThrow('The disk went away.');
    expect(onDisk('Recordings/Audio/x.wav')).toBe(false);
    expect(t.store.writing.size).toBe(0);
  });

  it('keeps a writer path in writing until it closes', async () => {
    const { path, writer } = await t.store.openWriter('Recordings/Video', 'Rec.webm');
    expect([...t.store.writing]).toEqual([path]);
    await writer.write(new Blob(['abc']));
    await writer.write(new TextEncoder().encode('def'));
    const v = t.store.version;
    await writer.close();
    expect(t.store.writing.size).toBe(0);
    expect(t.store.version).toBe(v + 1);
    expect(readFileSync(join(t.fs.libraryDir, path), 'utf8')).toBe('abcdef');
  });

  it('creates scripts with their extension and rewrites them through a hidden scratch file', async () => {
    await t.store.ready();
    t.store.navigateTo('Scripts');
    expect(await t.store.createScript('Notes')).toBe('Scripts/Notes.txt');
    expect(await t.store.createScript('Notes.MD')).toBe('Scripts/Notes.MD');
    expect(await t.store.createScript('Notes')).toBe('Scripts/Notes (2).txt');
    await expect(t.store.createScript('.x')).rejects.toThrow("Names can't start with a dot.");
    const renames: unknown[] = [];
    const rename = t.host.commands.get('plugin:fs|rename')!;
    t.host.handle('plugin:fs|rename', (args, call) => {
      renames.push(args);
      return rename(args, call);
    });
    await t.store.writeText('Scripts/Notes.txt', 'Hello');
    expect(readFileSync(join(t.fs.libraryDir, 'Scripts/Notes.txt'), 'utf8')).toBe('Hello');
    expect(renames).toHaveLength(1);
    const from = (renames[0] as { oldPath: string }).oldPath;
    expect(from.split('/').pop()).toMatch(/^\.Notes\.txt\..+\.tmp$/);
    expect(t.store.files.map((f) => f.name)).toEqual(['Notes (2).txt', 'Notes.MD', 'Notes.txt']);
  });

  it('swaps a file in: same extension keeps sidecars, a new one takes them along', async () => {
    t.disk('Recordings/Video/Rec.webm', 'old');
    t.disk('Recordings/Video/Rec.webm.captions.vtt', 'vtt');
    t.disk('Recordings/Video/.scratch.webm', 'new');
    expect(await t.store.swapIn('Recordings/Video/Rec.webm', 'Recordings/Video/.scratch.webm')).toBe('Recordings/Video/Rec.webm');
    expect(readFileSync(join(t.fs.libraryDir, 'Recordings/Video/Rec.webm'), 'utf8')).toBe('new');
    expect(onDisk('Recordings/Video/Rec.webm.captions.vtt')).toBe(true);
    expect(onDisk('Recordings/Video/Rec.webm.finalizing.original')).toBe(false);
    expect(events).toEqual([]);

    t.disk('Recordings/Video/.scratch.mp4', 'mp4');
    expect(await t.store.swapIn('Recordings/Video/Rec.webm', 'Recordings/Video/.scratch.mp4')).toBe('Recordings/Video/Rec.mp4');
    expect(onDisk('Recordings/Video/Rec.webm')).toBe(false);
    expect(onDisk('Recordings/Video/Rec.mp4.captions.vtt')).toBe(true);
    expect(events).toEqual([{ kind: 'moved', from: 'Recordings/Video/Rec.webm', to: 'Recordings/Video/Rec.mp4' }]);

    t.disk('Recordings/Video/.again.mp4', 'again');
    expect(await t.store.swapIn('Recordings/Video/Gone.webm', 'Recordings/Video/.again.mp4')).toBe('Recordings/Video/Gone.mp4');
  });

  it('finds files newest first', async () => {
    t.disk('Projects/a.project.json');
    t.disk('Projects/Old/b.project.json');
    t.disk('Projects/Old/c.txt');
    utimesSync(join(t.fs.libraryDir, 'Projects/a.project.json'), 1000, 1000);
    const found = await t.store.findFiles((e) => e.name.endsWith('.project.json'), 'Projects');
    expect(found.map((e) => e.path)).toEqual(['Projects/Old/b.project.json', 'Projects/a.project.json']);
  });
});

describe('recovery of recordings', () => {
  function fakeFfmpeg() {
    const runs: string[][] = [];
    t.host.handle('plugin:shell|spawn', (args: { program: string; args: string[]; onEvent: unknown }, call) => {
      const send = call.channel(args.onEvent);
      runs.push(args.args);
      const input = args.args[args.args.indexOf('-i') + 1];
      copyFileSync(input, args.args[args.args.length - 1]);
      setTimeout(() => {
        send({ event: 'Stderr', payload: 'done' });
        send({ event: 'Terminated', payload: { code: 0, signal: null } });
      }, 0);
      return 4242;
    });
    return runs;
  }

  it('repairs pending paths, finalises what needs it and empties the list', async () => {
    const runs = fakeFfmpeg();
    t.disk('Recordings/Video/Cut.mp4.finalizing.mp4.original', 'recorded');
    t.disk('Recordings/Video/Done.webm', 'done');
    t.disk('Recordings/Video/Done.webm.finalizing.webm.original', 'old');
    // Left by an earlier run; this page records Mine.webm itself, which recovery leaves alone.
    localStorage.setItem(
      'recordings.pending',
      JSON.stringify(['Recordings/Video/Cut.mp4', 'Recordings/Video/Done.webm', 7, 'Recordings/Video/Gone.webm']),
    );
    markRecordingPending('Recordings/Video/Mine.webm');
    expect(readPending()).toHaveLength(4);
    const v = t.store.version;
    expect(await t.store.recoverRecordings()).toBe(2);
    expect(readPending()).toEqual(['Recordings/Video/Mine.webm']);
    clearRecordingPending('Recordings/Video/Mine.webm');
    expect(localStorage.getItem('recordings.pending')).toBeNull();
    expect(t.store.version).toBe(v + 1);
    expect(runs).toHaveLength(1);
    expect(runs[0].slice(0, 5)).toEqual(['-hide_banner', '-v', 'error', '-y', '-i']);
    expect(runs[0]).toContain('+faststart');
    expect(readFileSync(join(t.fs.libraryDir, 'Recordings/Video/Cut.mp4'), 'utf8')).toBe('recorded');
    expect(onDisk('Recordings/Video/Cut.mp4.finalizing.mp4.original')).toBe(false);
    expect(onDisk('Recordings/Video/Cut.mp4.finalizing.mp4')).toBe(false);
  });

  it('drops a path that cannot be repaired and goes on', async () => {
    fakeFfmpeg();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    t.disk('Recordings/Video/A.webm.finalizing.webm.original', 'a');
    t.disk('Recordings/Video/B.webm.finalizing.webm', 'b');
    localStorage.setItem('recordings.pending', JSON.stringify(['Recordings/Video/A.webm', 'Recordings/Video/B.webm']));
    t.fs.failing.set('plugin:fs|rename', 'Busy.');
    expect(await t.store.recoverRecordings()).toBe(1);
    expect(err).toHaveBeenCalledWith("Couldn't recover Recordings/Video/A.webm.", expect.any(Error));
    expect(readPending()).toEqual([]);
  });

  it('keeps no pending list in a browser', async () => {
    vi.stubGlobal('window', {});
    markRecordingPending('Recordings/Video/x.webm');
    expect(readPending()).toEqual([]);
    expect(await t.store.recoverRecordings()).toBe(0);
  });
});

describe('across windows', () => {
  it('a change in main raises the version of prompter once and refreshes its listing', async () => {
    const prompterTransport = t.host.transport('prompter');
    setTransport(prompterTransport);
    const prompter = createLibraryStore();
    prompter.followOtherWindows();
    prompter.navigateTo('Scripts');
    setTransport(t.host.transport('main'));
    const main = t.store;
    main.followOtherWindows();
    await main.ready();
    main.navigateTo('Scripts');
    await vi.waitFor(() => expect(prompter.loading).toBe(false));
    const pv = prompter.version;
    const mv = main.version;
    const pl = prompter.listings;
    await main.createScript('Talk');
    await vi.waitFor(() => expect(prompter.files.map((f) => f.name)).toEqual(['Talk.txt']));
    expect(prompter.version).toBe(pv + 1);
    expect(prompter.listings).toBe(pl + 1);
    expect(main.version).toBe(mv + 1);
  });
});
