// Finalising, in-place swaps and crash recovery on real files with the real FFmpeg: whatever
// state a crash leaves, the next start ends with the recording playable under its own name
// and nothing hidden beside it.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { memoryStorage } from '../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../support/nodeShell';
import { finalizeRecording, finalizingPaths, replaceInPlace } from '../../../src/media/finalize';
import { recoverPendingRecordings, revealTakes, takeFilesNamed } from '../../../src/media/recovery';
import { probeVideo } from '../../../src/media/encoders';
import {
  PENDING_KEY,
  TAKES_PENDING_KEY,
  addPendingTake,
  markRecordingPending,
  readPending,
  readPendingTakes,
} from '../../../src/library/pending';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const recorded = { mp4: '', webm: '' };

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-finalize-'));
  const make = (...args: string[]) =>
    execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
  const source = ['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=duration=2'];
  // Fragmented with the index at the end, as the webview's recorder writes it.
  recorded.mp4 = join(fixtures, 'rec.mp4');
  make(...source, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
    '-movflags', 'frag_keyframe+empty_moov', recorded.mp4);
  recorded.webm = join(fixtures, 'rec.webm');
  make(...source, '-c:v', 'libvpx', '-deadline', 'realtime', '-c:a', 'libopus', '-shortest', recorded.webm);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

let t: TestLibrary;
let shell: NodeShell;
const V = 'Recordings/Video';

beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  shell = installNodeShell(t.host);
});
afterEach(async () => {
  await shell.dispose();
  t.dispose();
  vi.restoreAllMocks();
});

const disk = (path: string) => join(t.fs.libraryDir, path);
function put(path: string, from: 'mp4' | 'webm' | string) {
  mkdirSync(dirname(disk(path)), { recursive: true });
  if (from === 'mp4' || from === 'webm') copyFileSync(recorded[from], disk(path));
  else writeFileSync(disk(path), from);
}
const names = (folder = V) => readdirSync(disk(folder)).sort();
const playable = async (path: string) => (await probeVideo(disk(path)))?.width === 160;
/** One whole index before the media, as a player wants it, rather than fragments. */
const indexFirst = (path: string) => {
  const bytes = readFileSync(disk(path)).toString('latin1');
  return !bytes.includes('moof') && bytes.indexOf('moov') < bytes.indexOf('mdat');
};

describe('finalizeRecording', () => {
  it.each([
    ['mp4', true],
    ['webm', false],
  ] as const)('copies the streams of a %s once, the index to the front only for MP4', async (ext, faststart) => {
    const path = `${V}/Rec.${ext}`;
    put(path, ext);
    if (ext === 'mp4') expect(indexFirst(path)).toBe(false);
    await finalizeRecording(path);
    expect(names()).toEqual([`Rec.${ext}`]);
    expect(await playable(path)).toBe(true);
    expect(shell.spawned[0].includes('+faststart')).toBe(faststart);
    if (ext === 'mp4') expect(indexFirst(path)).toBe(true);
  });

  it('keeps a file FFmpeg can’t read as it was, says so and never fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    put(`${V}/Broken.webm`, 'not a recording');
    await expect(finalizeRecording(`${V}/Broken.webm`)).resolves.toBeUndefined();
    expect(names()).toEqual(['Broken.webm']);
    expect(readFileSync(disk(`${V}/Broken.webm`), 'utf8')).toBe('not a recording');
    expect(warn.mock.calls[0][0]).toBe(`Couldn't finalize ${V}/Broken.webm; keeping it as recorded.`);
  });
});

describe('replaceInPlace', () => {
  const write = (text: string) => async (_input: string, output: string) => writeFileSync(output, text);

  it('takes the new file’s place in one rename: nothing beside it at any point but the scratch', async () => {
    put(`${V}/Cut.mp4`, 'old');
    const renames: unknown[] = [];
    const rename = t.host.commands.get('plugin:fs|rename')!;
    t.host.handle('plugin:fs|rename', (args, call) => {
      renames.push(args);
      return rename(args, call);
    });
    await replaceInPlace(`${V}/Cut.mp4`, write('new'));
    expect(renames).toEqual([{ oldPath: disk(`${V}/Cut.mp4.finalizing.mp4`), newPath: disk(`${V}/Cut.mp4`) }]);
    expect(names()).toEqual(['Cut.mp4']);
    expect(readFileSync(disk(`${V}/Cut.mp4`), 'utf8')).toBe('new');
  });

  it('leaves the old file and no scratch when the writer or the swap fails', async () => {
    put(`${V}/Cut.mp4`, 'old');
    await expect(
      replaceInPlace(`${V}/Cut.mp4`, async (i, o) => {
        writeFileSync(o, 'half');
        throw new Error('Encoder gave up.');
      }),
    ).rejects.toThrow('Encoder gave up.');
    t.fs.failing.set('plugin:fs|rename', 'Disk is read-only.');
    await expect(replaceInPlace(`${V}/Cut.mp4`, write('new'))).rejects.toThrow('Disk is read-only.');
    expect(names()).toEqual(['Cut.mp4']);
    expect(readFileSync(disk(`${V}/Cut.mp4`), 'utf8')).toBe('old');
  });

  describe('where a rename can’t replace (Windows): through a backup, listed as pending meanwhile', () => {
    beforeEach(() => vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'windows' }));

    it('counts a swap whose backup won’t go as done, and leaves nothing listed', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      put(`${V}/Cut.mp4`, 'old');
      const listedDuringSwap: string[][] = [];
      const rename = t.host.commands.get('plugin:fs|rename')!;
      t.host.handle('plugin:fs|rename', (args, call) => {
        listedDuringSwap.push(readPending());
        return rename(args, call);
      });
      t.fs.failing.set('plugin:fs|remove', 'The file is in use.');
      await replaceInPlace(`${V}/Cut.mp4`, write('new'));
      expect(readFileSync(disk(`${V}/Cut.mp4`), 'utf8')).toBe('new');
      expect(listedDuringSwap).toEqual([[`${V}/Cut.mp4`], [`${V}/Cut.mp4`]]);
      expect(readPending()).toEqual([]);
      expect(warn.mock.calls[0][0]).toBe(`Couldn't remove the backup ${finalizingPaths(`${V}/Cut.mp4`).original}.`);
    });

    it('puts the backup back when the new file can’t take its place', async () => {
      put(`${V}/Cut.mp4`, 'old');
      const rename = t.host.commands.get('plugin:fs|rename')!;
      t.host.handle('plugin:fs|rename', (args, call) => {
        if (String(args.oldPath).endsWith('.finalizing.mp4')) throw new Error('Access denied.');
        return rename(args, call);
      });
      await expect(replaceInPlace(`${V}/Cut.mp4`, write('new'))).rejects.toThrow('Access denied.');
      expect(names()).toEqual(['Cut.mp4']);
      expect(readFileSync(disk(`${V}/Cut.mp4`), 'utf8')).toBe('old');
    });
  });
});

describe('recovery after a crash', () => {
  const P = `${V}/Rec.webm`;
  const { tmp, original } = finalizingPaths(P);
  // Every combination a crash can leave of the file, its scratch and its backup.
  it.each([
    { left: 'file, scratch and backup', file: 'webm', scratch: 'half', backup: 'webm', counted: true, again: false },
    { left: 'backup and scratch (cut between the two renames)', scratch: 'half', backup: 'webm', counted: true, again: true },
    { left: 'file and backup (cut before the backup went)', file: 'webm', backup: 'webm', counted: true, again: false },
    { left: 'file and scratch (cut while writing)', file: 'webm', scratch: 'half', counted: true, again: true },
    { left: 'the backup alone', backup: 'webm', counted: true, again: true },
    { left: 'the file alone (cut while recording)', file: 'webm', counted: true, again: true },
    { left: 'the scratch alone', scratch: 'half', counted: true, again: false, gone: true },
    { left: 'nothing', counted: false, again: false, gone: true },
  ])('$left', async ({ file, scratch, backup, counted, again, gone }) => {
    if (file) put(P, file);
    if (scratch) put(tmp, scratch);
    if (backup) put(original, backup);
    mkdirSync(disk(V), { recursive: true });
    localStorage.setItem(PENDING_KEY, JSON.stringify([P]));
    const finalized: string[] = [];
    const touched = await recoverPendingRecordings(t.lib, async (p) => {
      finalized.push(p);
      await finalizeRecording(p, t.lib);
    });
    expect(touched).toBe(counted ? 1 : 0);
    expect(finalized).toEqual(again ? [P] : []);
    expect(names()).toEqual(gone ? [] : ['Rec.webm']);
    if (!gone) expect(await playable(P)).toBe(true);
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
  });

  it('leaves paths this page records alone and goes on past one that fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    put(`${V}/Mine.webm`, 'webm');
    put(`${V}/Theirs.webm`, 'webm');
    markRecordingPending(`${V}/Mine.webm`);
    localStorage.setItem(PENDING_KEY, JSON.stringify([`${V}/Mine.webm`, `${V}/Bad.webm`, `${V}/Theirs.webm`, 7]));
    put(finalizingPaths(`${V}/Bad.webm`).original, 'x');
    const rename = t.host.commands.get('plugin:fs|rename')!;
    t.host.handle('plugin:fs|rename', (args, call) => {
      if (String(args.oldPath).includes('Bad.webm')) throw new Error('No room.');
      return rename(args, call);
    });
    expect(await recoverPendingRecordings(t.lib)).toBe(1);
    expect(error.mock.calls[0][0]).toBe(`Couldn't recover ${V}/Bad.webm.`);
    expect(readPending()).toEqual([`${V}/Mine.webm`]);
  });
});

describe('revealTakes', () => {
  const T = 'Recordings/Video/Trip';
  const take = 'Take 2024-03-05 09-07-02';

  it('shows every hidden file of a take a crash left, " (10)" and up too, with its sidecars', async () => {
    put(`${T}/.${take} - Screen.webm`, 's');
    put(`${T}/.${take} - Screen (12).mp4`, 's12');
    put(`${T}/.${take} - Screen (12).mp4.captions.vtt`, 'WEBVTT');
    put(`${T}/.${take} - Camera (2).webm`, 'c2');
    put(`${T}/${take} - Screen.webm`, 'already there');
    put(`${T}/.${take} - Screen.webm.finalizing.webm`, 'scratch');
    localStorage.setItem(
      TAKES_PENDING_KEY,
      JSON.stringify([
        { dir: T, names: [`.${take} - Screen`, `.${take} - Camera`] },
        { dir: 'Recordings/Video/Gone', names: ['.x - Screen', '.x - Camera'] },
        { dir: 5, names: [] },
        'junk',
      ]),
    );
    expect(await revealTakes(t.lib)).toBe(3);
    expect(names(T)).toEqual([
      `.${take} - Screen.webm.finalizing.webm`,
      `${take} - Camera (2).webm`,
      `${take} - Screen (12).mp4`,
      `${take} - Screen (12).mp4.captions.vtt`,
      `${take} - Screen (2).webm`,
      `${take} - Screen.webm`,
    ]);
    expect(readFileSync(disk(`${T}/${take} - Screen (2).webm`), 'utf8')).toBe('s');
    expect(localStorage.getItem(TAKES_PENDING_KEY)).toBeNull();
  });

  it('leaves the takes this page is recording', async () => {
    put(`${T}/.${take} - Screen.webm`, 's');
    addPendingTake({ dir: T, names: [`.${take} - Screen`, `.${take} - Camera`] });
    expect(await revealTakes(t.lib)).toBe(0);
    expect(names(T)).toEqual([`.${take} - Screen.webm`]);
    expect(readPendingTakes()).toHaveLength(1);
  });

  it.each([
    ['.A - Screen', ['.A - Screen.webm', '.A - Screen (2).mp4', '.A - Screen (10).webm'], true],
    ['.A - Screen', ['.A - Screen.webm.captions.vtt', '.A - Screen.webm.finalizing.webm', '.A - Screen (x).webm'], false],
    ['.A (b) - Screen', ['.A (b) - Screen.webm'], true],
    ['.A - Screen', ['.A - ScreenX.webm', 'A - Screen.webm', '.A - Screen ()', '.A - Screen.'], false],
  ])('%s matches %j: %s', (hidden, files, match) => {
    expect(takeFilesNamed(hidden, files)).toEqual(match ? files : []);
  });
});
