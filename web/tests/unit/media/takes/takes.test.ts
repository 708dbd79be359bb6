// A take's two files from hiding to keeping or discarding, on the desktop library: nothing is
// lost, nothing stays hidden once the take is settled, and a crash shows them at the next start.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import { memoryStorage } from '../../../support/memoryStorage';
import { TAKES_PENDING_KEY, readPendingTakes } from '../../../../src/library/pending';
import {
  checkTakeFiles,
  clearPendingTake,
  discardTake,
  hideTakeNames,
  keepTwoFiles,
  nameMatches,
  takeFileNames,
  takeName,
  unhideTake,
  type Take,
} from '../../../../src/media/takes/takes';

const V = 'Recordings/Video';
const NAME = 'Take 2024-03-05 09-07-02';
let t: TestLibrary;

beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
});
afterEach(() => t.dispose());

const names = (folder = V) => readdirSync(join(t.fs.libraryDir, folder)).sort();
const text = (path: string) => readFileSync(join(t.fs.libraryDir, path), 'utf8');

/** Records a take as the recorder does: hidden names, then the two files. */
function recorded(folder = V, name = NAME, ext = { screen: 'mp4', camera: 'mp4' }): Take {
  const hidden = hideTakeNames(folder, takeFileNames(name));
  const take = { screen: `${folder}/${hidden.screen}.${ext.screen}`, camera: `${folder}/${hidden.camera}.${ext.camera}`, durationMs: 2000, name };
  t.disk(take.screen, 'screen');
  t.disk(take.camera, 'camera');
  return take;
}

describe('names', () => {
  it('names a take by its base and local time, its files by role', () => {
    expect(takeName('Take', new Date(2024, 2, 5, 9, 7, 2))).toBe(NAME);
    expect(takeFileNames(NAME)).toEqual({ screen: `${NAME} - Screen`, camera: `${NAME} - Camera` });
  });

  it.each([
    ['A', 'A.mp4', true],
    ['A', 'A (12).webm', true],
    ['A', 'A (x).webm', false],
    ['A', 'A.webm.captions.vtt', false],
    ['A.b', 'AXb.mp4', false],
    ['A', 'a.mp4', false],
  ])('%s matches %s: %s', (name, file, match) => {
    expect(nameMatches(name, file)).toBe(match);
  });
});

describe('pending takes', () => {
  it('hiding notes the take once; settling it takes the entry off again', () => {
    const take = recorded();
    hideTakeNames(V, takeFileNames(NAME));
    expect(readPendingTakes()).toEqual([{ dir: V, names: [`.${NAME} - Screen`, `.${NAME} - Camera`] }]);
    clearPendingTake({ screen: `${V}/.${NAME} - Screen (2).mp4`, camera: take.camera });
    expect(localStorage.getItem(TAKES_PENDING_KEY)).toBeNull();
  });

  it('clearing one take leaves the others and other folders', () => {
    recorded();
    recorded('Recordings/Video/Trip');
    const other = recorded(V, 'Other');
    clearPendingTake(other);
    expect(readPendingTakes().map((e) => [e.dir, e.names[0]])).toEqual([
      [V, `.${NAME} - Screen`],
      ['Recordings/Video/Trip', `.${NAME} - Screen`],
    ]);
  });

  it('a crash between hiding and saving shows both files at the next start', async () => {
    recorded();
    vi.resetModules();
    const { revealTakes } = await import('../../../../src/media/recovery');
    expect(await revealTakes(t.lib)).toBe(2);
    expect(names()).toEqual([`${NAME} - Camera.mp4`, `${NAME} - Screen.mp4`]);
    expect(localStorage.getItem(TAKES_PENDING_KEY)).toBeNull();
  });
});

describe('settling a take', () => {
  it('unhiding shows the file under a free name with its sidecars', async () => {
    const take = recorded();
    t.disk(`${V}/${NAME} - Screen.mp4`, 'older');
    t.disk(`${take.screen}.captions.vtt`, 'WEBVTT');
    expect(await unhideTake(take.screen)).toBe(`${V}/${NAME} - Screen (2).mp4`);
    expect(names()).toContain(`${NAME} - Screen (2).mp4.captions.vtt`);
    expect(readPendingTakes()).toEqual([]);
  });

  it('keeping two files names both after the take in the chosen folder', async () => {
    const take = recorded();
    const kept = await keepTwoFiles(take, 'Recordings/Video/Talks', 'Talk');
    expect(kept).toEqual({ screen: 'Recordings/Video/Talks/Talk - Screen.mp4', camera: 'Recordings/Video/Talks/Talk - Camera.mp4' });
    expect(names('Recordings/Video/Talks')).toEqual(['Talk - Camera.mp4', 'Talk - Screen.mp4']);
    expect(text(kept.camera)).toBe('camera');
    expect(names()).toEqual(['Talks']);
    expect(readPendingTakes()).toEqual([]);
  });

  it('files that already carry the target names stay where they are', async () => {
    t.disk(`${V}/Talk - Screen (3).MP4`, 's');
    t.disk(`${V}/talk - camera.webm`, 'c');
    const take = { screen: `${V}/Talk - Screen (3).MP4`, camera: `${V}/talk - camera.webm`, durationMs: 1, name: 'Talk' };
    expect(await keepTwoFiles(take, V, 'Talk')).toEqual({ screen: take.screen, camera: take.camera });
  });

  it('a take folder goes once nothing but take.json is left in it, and not before', async () => {
    const dir = `${V}/Folder take`;
    t.disk(`${dir}/take.json`, '{"kind":"take","tracks":[]}');
    t.disk(`${dir}/s.mp4`, 's');
    t.disk(`${dir}/c.mp4`, 'c');
    t.disk(`${dir}/notes.txt`, 'n');
    const take = { screen: `${dir}/s.mp4`, camera: `${dir}/c.mp4`, durationMs: 1, name: 'Folder take', dir };
    await keepTwoFiles(take, V, 'Kept');
    expect(names(dir)).toEqual(['notes.txt', 'take.json']);
    t.disk(`${dir}/s2.mp4`, 's');
    t.disk(`${dir}/c2.mp4`, 'c');
    await t.lib.remove(`${dir}/notes.txt`);
    await keepTwoFiles({ ...take, screen: `${dir}/s2.mp4`, camera: `${dir}/c2.mp4` }, V, 'Kept');
    expect(names()).toEqual(['Kept - Camera (2).mp4', 'Kept - Camera.mp4', 'Kept - Screen (2).mp4', 'Kept - Screen.mp4']);
  });

  it('discarding puts both files in the trash, shown, and leaves nothing in the folder', async () => {
    const take = recorded();
    await discardTake(take);
    expect(names()).toEqual([]);
    const trashed = (await t.store.listTrash()).map((r) => r.path).sort();
    expect(trashed).toEqual([`${V}/${NAME} - Camera.mp4`, `${V}/${NAME} - Screen.mp4`]);
    expect(readPendingTakes()).toEqual([]);
  });

  it('discarding a take whose camera file is gone trashes the screen file alone', async () => {
    const take = recorded();
    await t.lib.remove(take.camera);
    await discardTake(take);
    expect(names()).toEqual([]);
  });

  it('discarding a take folder trashes the folder as one take', async () => {
    const dir = `${V}/Folder take`;
    t.disk(`${dir}/take.json`, '{"kind":"take","tracks":[]}');
    t.disk(`${dir}/s.mp4`, 's');
    await discardTake({ screen: `${dir}/s.mp4`, camera: `${dir}/c.mp4`, durationMs: 1, name: 'x', dir });
    expect(names()).toEqual([]);
    expect((await t.store.listTrash()).map((r) => r.kind)).toEqual(['take']);
  });

  it.each([
    ['camera', 'screen', `The camera recording ".${NAME} - Camera.mp4" is missing.`],
    ['screen', 'camera', `The screen recording ".${NAME} - Screen.mp4" is missing.`],
  ] as const)('a take whose %s file is missing keeps the %s file, shown, and says which is missing', async (gone, kept, message) => {
    const take = recorded();
    await t.lib.remove(take[gone]);
    await expect(checkTakeFiles(take)).rejects.toThrow(message);
    expect(names()).toEqual([`${NAME} - ${kept === 'screen' ? 'Screen' : 'Camera'}.mp4`]);
    expect(readPendingTakes()).toEqual([]);
  });

  it('both files present passes and changes nothing', async () => {
    const take = recorded();
    await checkTakeFiles(take);
    expect(names()).toEqual([`.${NAME} - Camera.mp4`, `.${NAME} - Screen.mp4`]);
  });
});
