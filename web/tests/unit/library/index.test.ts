import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import {
  createLibraryIndex,
  filterTree,
  folderList,
  isAudioOnlyFile,
  itemSubtitle,
  mergeCloudOnly,
  scriptTitle,
  emptyGroup,
  countItems,
  type LibraryIndex,
  type MediaGroup,
} from '../../../src/library/index.svelte';
import { tidyHooks } from '../../../src/library/tidy';
import { setLibraryBackend } from '../../../src/library/backend';
import { createHostBackend } from '../../../src/library/hostBackend';
import { hostFs } from '../../../src/library/hostFs';
import { existsSync } from 'node:fs';

// Real file work through the fake host; a loaded CI machine needs room.
vi.setConfig({ testTimeout: 30_000 });

let t: TestLibrary;
let index: LibraryIndex;

// Small media made once with Debian's FFmpeg: an MP4 holding only sound, and one with a picture.
const media: { songMp4: Buffer; videoMp4: Buffer } = { songMp4: Buffer.alloc(0), videoMp4: Buffer.alloc(0) };
beforeAll(() => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-media-'));
  const ff = (...args: string[]) => execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-y', ...args], { timeout: 60_000 });
  ff('-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.3', '-c:a', 'aac', join(dir, 'song.mp4'));
  ff('-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=0.3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(dir, 'video.mp4'));
  media.songMp4 = readFileSync(join(dir, 'song.mp4'));
  media.videoMp4 = readFileSync(join(dir, 'video.mp4'));
  rmSync(dir, { recursive: true, force: true });
}, 120_000);

beforeEach(() => {
  t = testLibrary();
  tidyHooks.store = t.store;
  index = createLibraryIndex(t.store);
});
afterEach(() => t.dispose());

const names = (g: MediaGroup) => ({
  items: g.items.map((i) => `${i.kind}:${i.name}`),
  folders: g.folders.map((f) => f.name),
});

function setTime(path: string, seconds: number): void {
  utimesSync(join(t.fs.libraryDir, path), seconds, seconds);
}

describe('loading', () => {
  it('builds the trees: takes as items, clashing names, renders apart, kind folders first', async () => {
    t.disk('Recordings/Video/Intro.mp4');
    t.disk('Recordings/Video/intro.webm');
    t.disk('Recordings/Video/Solo.mp4');
    t.disk('Recordings/Video/Talk/take.json', '{}');
    t.disk('Recordings/Video/Talk/Screen.webm');
    t.disk('Recordings/Video/Exported/Old/render.mp4');
    t.disk('Recordings/Video/notes.txt');
    t.disk('Recordings/Audio/Pod/ep1.mp3');
    t.disk('Recordings/Images/a.png');
    t.disk('Recordings/Aardvark/x.png');
    t.disk('Recordings/Side/Intro/take.json', '{}');
    t.disk('Recordings/Side/Intro.mp4');
    t.disk('Scripts/Talk.md');
    t.disk('Scripts/Old/a.txt');
    t.disk('Scripts/image.png');
    t.disk('Projects/One.project.json', '{}');
    t.disk('Projects/readme.txt');
    setTime('Recordings/Video/Solo.mp4', 3000);
    setTime('Recordings/Video/Intro.mp4', 2000);
    setTime('Recordings/Video/intro.webm', 1000);
    setTime('Recordings/Video/Talk/Screen.webm', 4000);
    setTime('Recordings/Video/Talk/take.json', 500);
    index.cloudOnly = () => [];
    await index.refresh();
    expect(index.loaded).toBe(true);
    expect(index.media.folders.map((f) => f.path)).toEqual([
      'Recordings/Video',
      'Recordings/Audio',
      'Recordings/Images',
      'Recordings/Aardvark',
      'Recordings/Side',
    ]);
    expect(names(index.video)).toEqual({ items: ['take:Talk', 'video:Solo', 'video:Intro.mp4', 'video:intro.webm'], folders: [] });
    const take = index.video.items[0];
    expect(take.modifiedMs).toBe(4_000_000);
    expect(take.sizeBytes).toBeUndefined();
    expect(itemSubtitle(take)).toMatch(/^Screen \+ camera · /);
    expect(index.renders.map((r) => r.path)).toEqual(['Recordings/Video/Exported/Old/render.mp4']);
    expect(names(index.media.folders[4]).items.sort()).toEqual(['take:Intro', 'video:Intro.mp4']);
    expect(index.allScripts.map((s) => s.path).sort()).toEqual(['Scripts/Old/a.txt', 'Scripts/Talk.md']);
    expect(index.projects.items.map((p) => p.name)).toEqual(['One.project.json']);
    expect(index.audio.items).toEqual([]);
    expect(names(index.audio.folders[0]).items).toEqual(['audio:ep1']);
  });

  it('reloads only when the store version moved', async () => {
    await index.refresh();
    const lists = () => t.host.calls.filter((c) => c.cmd === 'plugin:fs|read_dir').length;
    const before = lists();
    await index.refresh();
    expect(lists()).toBe(before);
    await t.store.writeText('Scripts/New.txt', '');
    await index.refresh();
    expect(lists()).toBeGreaterThan(before);
    expect(index.allScripts.map((s) => s.name)).toEqual(['New.txt']);
  });

  it('gives an empty section group when a kind folder is missing', () => {
    expect(index.video).toEqual(emptyGroup('Recordings/Video'));
  });

  it('keeps the old trees and gives up quietly when loading keeps failing', async () => {
    t.disk('Scripts/a.txt');
    await index.refresh();
    await t.store.writeText('Scripts/b.txt', '');
    t.fs.failing.set('plugin:fs|read_dir', 'Disk gone.');
    await index.refresh();
    expect(index.allScripts.map((s) => s.name)).toEqual(['a.txt']);
  });
});

describe('video or audio', () => {
  it('leaves tidying to the window that may move files', async () => {
    t.disk('Recordings/Video/pic.png', 'png');
    setLibraryBackend(createHostBackend(hostFs(), { moves: false, rewrite: async () => {} }));
    await index.refresh();
    await index.tidy();
    expect(existsSync(join(t.fs.libraryDir, 'Recordings/Video/pic.png'))).toBe(true);
    expect(t.host.calls.filter((c) => c.cmd === 'plugin:fs|rename')).toEqual([]);
    // The same library in "main" is tidied.
    setLibraryBackend(t.lib);
    await index.tidy();
    expect(existsSync(join(t.fs.libraryDir, 'Recordings/Images/pic.png'))).toBe(true);
  });

  it('treats a video file in the audio folder as audio while unprobed, and probes the rest', async () => {
    t.disk('Recordings/Audio/Voice.webm', 'not media');
    t.disk('Recordings/Video/Trip/song.mp4');
    t.disk('Recordings/Video/Trip/clip.mp4');
    const { writeFileSync } = await import('node:fs');
    writeFileSync(join(t.fs.libraryDir, 'Recordings/Video/Trip/song.mp4'), media.songMp4);
    writeFileSync(join(t.fs.libraryDir, 'Recordings/Video/Trip/clip.mp4'), media.videoMp4);
    await index.refresh();
    expect(index.audio.items.map((i) => `${i.kind}:${i.name}`)).toEqual(['audio:Voice']);
    // The probe turns the song into audio and tidying moves it into the audio folder.
    await vi.waitFor(
      () => {
        expect(index.audio.folders.map((f) => f.path)).toEqual(['Recordings/Audio/Trip']);
      },
      { timeout: 20_000 },
    );
    expect(index.audio.folders[0].items.map((i) => `${i.kind}:${i.path}`)).toEqual(['audio:Recordings/Audio/Trip/song.mp4']);
    expect(index.video.folders[0].items.map((i) => `${i.kind}:${i.name}`)).toEqual(['video:clip']);
    // The file in the audio folder was never probed.
    const opened = t.host.calls.filter((c) => c.cmd === 'plugin:fs|open').map((c) => (c.args as { path: string }).path);
    expect(opened.some((p) => p.endsWith('Voice.webm'))).toBe(false);
  });

  it('tests a blob that is not in the library yet', async () => {
    expect(await isAudioOnlyFile(new Blob([new Uint8Array(media.songMp4)]))).toBe(true);
    expect(await isAudioOnlyFile(new Blob([new Uint8Array(media.videoMp4)]))).toBe(false);
    expect(await isAudioOnlyFile(new Blob(['junk']))).toBe(false);
  });
});

describe('trees', () => {
  it('merges cloud-only files, creating groups and skipping takes and non-media', () => {
    const tree: MediaGroup = emptyGroup('Recordings');
    const video = emptyGroup('Recordings/Video');
    video.items.push({ kind: 'take', path: 'Recordings/Video/T', name: 'T' });
    tree.folders.push(video);
    mergeCloudOnly(tree, [
      ['Recordings/Video/Trip/x.mp4', { size: 10, modifiedAt: 5 }],
      ['Recordings/Video/T/screen.webm', { size: 1, modifiedAt: 1 }],
      ['Recordings/Video/notes.txt', { size: 1, modifiedAt: 1 }],
      ['Scripts/a.mp4', { size: 1, modifiedAt: 1 }],
      ['Recordings/Audio/y.webm', { size: 1, modifiedAt: 1 }],
    ]);
    expect(folderList(tree)).toEqual([
      { path: 'Recordings', name: 'Recordings', depth: 0 },
      { path: 'Recordings/Audio', name: 'Audio', depth: 1 },
      { path: 'Recordings/Video', name: 'Video', depth: 1 },
      { path: 'Recordings/Video/Trip', name: 'Trip', depth: 2 },
    ]);
    expect(tree.folders[1].folders[0].items).toEqual([
      { kind: 'video', path: 'Recordings/Video/Trip/x.mp4', name: 'x', modifiedMs: 5, sizeBytes: 10 },
    ]);
    expect(tree.folders[0].items[0].kind).toBe('audio');
    expect(countItems(tree)).toBe(3);
    const onlyAudio = filterTree(tree, (i) => (i.kind === 'audio' ? i : null));
    expect(folderList(onlyAudio).map((f) => f.path)).toEqual(['Recordings', 'Recordings/Audio']);
  });

  it('titles scripts', () => {
    expect(scriptTitle('Scripts/Talk.MD')).toBe('Talk');
    expect(scriptTitle('Scripts/a.txt.txt')).toBe('a.txt');
    expect(scriptTitle('Scripts/notes')).toBe('notes');
  });
});
