import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../../../src/projects/projectFile';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { addEntries, planAdding, relinkAddedAssets, type AddFile, type DroppedFile, type Targets } from '../../../src/library/ui/addFiles';
import { addCopies, pickFiles, pickerAccept, pickerSection, pickerTitle } from '../../../src/library/ui/addCopies';

vi.setConfig({ testTimeout: 30_000 });

function file(name: string, body = 'x'): AddFile {
  const blob = new Blob([body]);
  return {
    name,
    size: blob.size,
    lastModified: 1,
    text: () => blob.text(),
    arrayBuffer: () => blob.arrayBuffer(),
    slice: (a, b) => blob.slice(a, b),
  };
}
const drop = (name: string, folder = '', body?: string): DroppedFile => ({ file: file(name, body), folder });

describe('relinking the assets of an added project', () => {
  const moves = [
    { from: 'Trip/Day 1/clip.mp4', to: 'Recordings/Video/Trip/Day 1/clip.mp4' },
    { from: 'Trip/Day 2/clip.mp4', to: 'Recordings/Video/Trip/Day 2/clip.mp4' },
    { from: 'Trip/song.mp3', to: 'Recordings/Audio/Trip/song (2).mp3' },
  ];
  it.each([
    ['a unique name', '/home/me/Trip/song.mp3', 'Recordings/Audio/Trip/song (2).mp3'],
    ['the longest shared tail', 'C/Day 2/clip.mp4', 'Recordings/Video/Trip/Day 2/clip.mp4'],
    ['two moves sharing the same tail: left alone', 'Other/clip.mp4', 'Other/clip.mp4'],
    ['no shared tail: left alone', 'Elsewhere/intro.mov', 'Elsewhere/intro.mov'],
    ['a path that exists: left alone', 'Recordings/Video/song.mp3', 'Recordings/Video/song.mp3'],
  ])('%s', async (_, path, expected) => {
    const project = { assets: [{ id: 'a', local: { path, note: 'dropped' } }] };
    const changed = await relinkAddedAssets(project, moves, (p) => p === 'Recordings/Video/song.mp3');
    expect(project.assets[0].local.path).toBe(expected);
    expect(changed).toBe(expected !== path);
    // A winner's location is the new path alone.
    if (changed) expect(project.assets[0].local).toEqual({ path: expected });
  });

  it('lets a later, longer match win over an earlier tie', async () => {
    const project = { assets: [{ local: { path: 'X/Day 2/clip.mp4' } }] };
    await relinkAddedAssets(project, [moves[0], { from: 'Y/clip.mp4', to: 'a' }, moves[1]], () => false);
    expect(project.assets[0].local.path).toBe(moves[1].to);
  });
});

describe('adding files into a library', () => {
  let t: TestLibrary;
  beforeEach(() => (t = testLibrary()));
  afterEach(() => t.dispose());
  const targets: Targets = { video: 'Recordings/Video', audio: 'Recordings/Audio', images: 'Recordings/Images', scripts: 'Scripts', projects: 'Projects' };
  const onDisk = (p: string) => readFileSync(join(t.fs.libraryDir, p), 'utf8');

  it('asks the desktop open dialog for a section and reads the chosen files from disk', async () => {
    t.disk('song.mp3', 'la la');
    const outside = join(t.fs.libraryDir, 'song.mp3');
    const asked: unknown[] = [];
    t.host.handle('plugin:dialog|open', (args: { options: unknown }) => {
      asked.push(args.options);
      return asked.length === 1 ? [outside] : null;
    });
    const [chosen] = await pickFiles('audio');
    expect([chosen.name, await chosen.text()]).toEqual(['song.mp3', 'la la']);
    expect(asked[0]).toEqual({
      title: 'Upload audio',
      multiple: true,
      directory: false,
      filters: [{ name: 'Audio', extensions: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'webm', 'mp4'] }],
    });
    expect(await pickFiles('audio')).toEqual([]);
  });

  it('points a dropped project at the media dropped with it, and keeps a whole project byte for byte', async () => {
    const relinked = JSON.stringify({ ...newProject('demo'), assets: [{ id: 'a', kind: 'video', name: 'clip.mp4', local: { path: '/Users/me/Trip/clip.mp4' } }] });
    const whole = JSON.stringify({ ...newProject('kept'), assets: [{ id: 'a', kind: 'video', name: 'old.mp4', local: { path: 'Recordings/Video/old.mp4' } }] });
    t.disk('Recordings/Video/old.mp4', 'o');
    t.disk('Recordings/Video/Trip/clip.mp4', 'taken');
    const plan = await planAdding([drop('clip.mp4', 'Trip', 'v'), drop('demo.project.json', 'Trip', relinked), drop('kept.project.json', '', whole)]);
    await addEntries(plan, targets, { lib: t.lib });
    expect(JSON.parse(onDisk('Projects/Trip/demo.project.json')).assets[0].local).toEqual({ path: 'Recordings/Video/Trip/clip (2).mp4' });
    expect(onDisk('Projects/Trip/demo.project.json')).toMatch(/^\{\n\t"format"[\s\S]*\n$/);
    expect(onDisk('Projects/kept.project.json')).toBe(whole);
  });

  it('adds a take with its parts and lets a project find the take', async () => {
    const take = JSON.stringify({ kind: 'take' });
    const project = JSON.stringify({ ...newProject('p'), assets: [{ id: 't', kind: 'video', name: 'Take 1', local: { path: 'old/Take 1' } }] });
    const plan = await planAdding([drop('take.json', 'Take 1', take), drop('screen.webm', 'Take 1'), drop('p.project.json', '', project)]);
    await addEntries(plan, targets, { lib: t.lib });
    expect(onDisk('Recordings/Video/Take 1/screen.webm')).toBe('x');
    expect(JSON.parse(onDisk('Projects/p.project.json')).assets[0].local.path).toBe('Recordings/Video/Take 1');
  });
});

describe('adding copies through the picker', () => {
  it('offers each section its file kinds', () => {
    expect(pickerAccept('audio')).toBe('audio/*,.mp3,.wav,.m4a,.aac,.ogg,.oga,.opus,.webm,.mp4');
    expect(pickerAccept('images').startsWith('image/*,.png,.jpg')).toBe(true);
    expect([pickerTitle('video'), pickerTitle('audio'), pickerTitle('images')]).toEqual(['Upload video', 'Upload audio', 'Upload images']);
    expect([pickerSection('Recordings/Audio/Talks'), pickerSection('Scripts'), pickerSection('Recordings/Images')]).toEqual(['audio', 'video', 'images']);
  });

  it('sends each file where its kind goes, and stops at the first failure', async () => {
    const saved: string[] = [];
    const adopted: string[] = [];
    const save = vi.fn(async (folder: string, name: string) => {
      if (name === 'bad.mp4') throw new Error('Disk full.');
      saved.push(`${folder}/${name}`);
      return `${folder}/${name}`;
    });
    const result = await addCopies(
      'Recordings/Video/Trip',
      [file('a.mp4'), file('song.mp4'), file('b.mp3'), file('scan.tif'), file('notes.txt'), file('talk.html', '<p>Hi</p>'), file('bad.mp4'), file('never.mp4')],
      {
        save,
        audioOnly: async (f) => f.name === 'song.mp4',
        convertImage: async () => ({ name: 'scan.png', blob: new Blob(['png']) }),
        importDocument: async () => 'Hi\n',
        adopt: async (p) => void adopted.push(p),
      },
    );
    expect(saved).toEqual([
      'Recordings/Video/Trip/a.mp4',
      'Recordings/Audio/Trip/song.mp4',
      'Recordings/Audio/Trip/b.mp3',
      'Recordings/Images/Trip/scan.png',
      'Scripts/notes.txt',
      'Scripts/talk.md',
    ]);
    expect(result).toEqual({ saved, error: 'Disk full.' });
    expect(adopted).toEqual(['Recordings/Video/Trip/a.mp4']);
  });
});
