import { describe, expect, it } from 'vitest';
import {
  baseName,
  extension,
  fileTypeOf,
  folderForKind,
  folderTrail,
  isHiddenEntry,
  isHiddenName,
  isInExported,
  joinPath,
  keepExtension,
  kindFolderOf,
  mediaKindOf,
  mediaSubPath,
  parentPath,
  stem,
  validateName,
} from '../../../src/library/paths';

describe('path operations', () => {
  it.each([
    [['a//b/./c/'], 'a/b/c'],
    [['', 'x'], 'x'],
    [['/Recordings/', 'Video', 'a.mp4'], 'Recordings/Video/a.mp4'],
    [['a/../b'], 'a/../b'],
  ])('joinPath %j', (parts, out) => {
    expect(joinPath(...parts)).toBe(out);
  });

  it('splits names', () => {
    expect(parentPath('Scripts')).toBe('');
    expect(parentPath('Scripts/Old/x.txt')).toBe('Scripts/Old');
    expect(baseName('Scripts/Old/x.txt')).toBe('x.txt');
    expect(extension('.env')).toBe('');
    expect(extension('a.B')).toBe('b');
    expect(extension('folder.v2/name')).toBe('');
    expect(stem('a.tar.gz')).toBe('a.tar');
    expect(stem('.env')).toBe('.env');
  });

  // stem + "." + extension gives the name back whenever there is an extension; else stem is the name.
  it.each([
    ['a.', '', 'a.'],
    ['x/a..', '', 'a..'],
    ['.env', '', '.env'],
    ['a.tar.gz', 'gz', 'a.tar'],
    ['Clip.MP4', 'mp4', 'Clip'],
    ['..b', 'b', '.'],
    ['plain', '', 'plain'],
  ])('extension and stem of %s agree', (path, ext, s) => {
    expect(extension(path)).toBe(ext);
    expect(stem(path)).toBe(s);
    const name = baseName(path);
    expect(ext === '' ? s : `${s}.${name.slice(s.length + 1)}`).toBe(name);
  });

  it.each([
    ['clip.mp4', 'Trip', 'Trip.mp4'],
    ['clip.mp4', 'Trip.MP4', 'Trip.MP4'],
    ['clip.mp4', 'Trip.mov', 'Trip.mov.mp4'],
    ['clip.mp4', '  Trip  ', 'Trip.mp4'],
    ['README', 'Notes', 'Notes'],
  ])('keepExtension(%s, %s)', (oldName, newName, out) => {
    expect(keepExtension(oldName, newName)).toBe(out);
  });
});

describe('kinds and kind folders', () => {
  it('tells kinds by extension', () => {
    expect(mediaKindOf('photo.JPG')).toBe('image');
    expect(mediaKindOf('notes.txt')).toBeNull();
    expect(mediaKindOf('a.opus')).toBe('audio');
    expect(mediaKindOf('a.mkv')).toBe('video');
    expect(fileTypeOf('notes.md')).toBe('text');
    expect(fileTypeOf('photo.png')).toBe('other');
  });

  it('places paths in their kind folders', () => {
    expect(kindFolderOf('Recordings/Video/Exported/x.mp4')).toBe('video');
    expect(kindFolderOf('Recordings/Audio')).toBe('audio');
    expect(kindFolderOf('Recordings/Videos')).toBeNull();
    expect(mediaSubPath('Recordings/Video')).toBe('');
    expect(mediaSubPath('Recordings/Images/Holiday/a.png')).toBe('Holiday/a.png');
    expect(mediaSubPath('Recordings/Trip')).toBe('Trip');
    expect(mediaSubPath('Recordings')).toBe('');
    expect(mediaSubPath('Scripts/x')).toBeNull();
    expect(folderForKind('audio', 'Recordings/Video/Trip')).toBe('Recordings/Audio/Trip');
    expect(folderForKind('image', 'Recordings/Holiday')).toBe('Recordings/Images/Holiday');
    expect(folderForKind('video', 'Scripts')).toBe('Recordings/Video');
    expect(folderForKind('take', 'Recordings/Audio/X')).toBe('Recordings/Video/X');
    expect(isInExported('Recordings/Video/Exported')).toBe(false);
    expect(isInExported('Recordings/Video/Exported/a.mp4')).toBe(true);
  });

  it('shows folders as trails', () => {
    expect(folderTrail('Recordings/Video/Trip/Day')).toBe('Video › Trip › Day');
    expect(folderTrail('Recordings/Holiday')).toBe('Media › Holiday');
    expect(folderTrail('Recordings')).toBe('Media');
    expect(folderTrail('Scripts/Old')).toBe('Scripts › Old');
  });
});

describe('hidden names', () => {
  it.each([
    ['Clip.mp4.transcript.json', true],
    ['.sync.json', true],
    ['a.webm.finalizing.webm', true],
    ['x.crswap', true],
    ['render.work', true],
    ['a.png.layers.zip', true],
    ['take.json', false],
    ['Intro.project.json', false],
    ['finalizing.txt', false],
  ])('%s hidden: %s', (name, hidden) => {
    expect(isHiddenName(name)).toBe(hidden);
  });

  it('hides Trash only at the root', () => {
    expect(isHiddenEntry('', 'Trash')).toBe(true);
    expect(isHiddenEntry('/', 'Trash')).toBe(true);
    expect(isHiddenEntry('Scripts', 'Trash')).toBe(false);
  });
});

describe('validateName', () => {
  it.each([
    ['  ', "Name can't be empty."],
    ['..', 'That name is reserved.'],
    [' . ', 'That name is reserved.'],
    ['a:b', 'Names can\'t contain / \\ : * ? " < > |'],
    ['a|b', 'Names can\'t contain / \\ : * ? " < > |'],
    ['.hidden', "Names can't start with a dot."],
    ['  Trip  ', null],
    ['Trash', null],
  ])('%j', (name, message) => {
    expect(validateName(name)).toBe(message);
  });
});
