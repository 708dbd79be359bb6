import { describe, expect, it } from 'vitest';
import type { LibraryGroup } from '../../../src/library/tree';
import { countsTicked, describeTicked, folderState, groupState, toggleGroup, togglePath } from '../../../src/library/ui/selection';
import { createSearch, searchList, type PickerItem } from '../../../src/library/ui/pickerSearch';

type Node = LibraryGroup<{ path: string; name: string }>;
const item = (path: string) => ({ path, name: path.split('/').pop()! });
const video: Node = {
  path: 'Recordings/Video',
  name: 'Video',
  items: [item('Recordings/Video/x.mp4')],
  folders: [
    {
      path: 'Recordings/Video/Trip',
      name: 'Trip',
      items: [item('Recordings/Video/Trip/a.mp4'), item('Recordings/Video/Trip/b.mp4')],
      folders: [{ path: 'Recordings/Video/Trip/Day', name: 'Day', items: [item('Recordings/Video/Trip/Day/c.mp4')], folders: [] }],
    },
  ],
};

describe('selection', () => {
  it('unticking one item inside a ticked folder keeps the rest ticked', () => {
    let ticked = togglePath(new Set<string>(), 'Recordings/Video/Trip', video);
    expect(countsTicked(ticked, 'Recordings/Video/Trip/Day/c.mp4')).toBe(true);
    ticked = togglePath(ticked, 'Recordings/Video/Trip/a.mp4', video);
    expect([...ticked].sort()).toEqual(['Recordings/Video/Trip/Day', 'Recordings/Video/Trip/b.mp4']);
    expect(folderState(ticked, 'Recordings/Video/Trip')).toBe('some');
  });

  it('unticking deep inside splits every level on the way', () => {
    let ticked = togglePath(new Set<string>(), 'Recordings/Video/Trip', video);
    ticked = togglePath(ticked, 'Recordings/Video/Trip/Day/c.mp4', video);
    expect([...ticked].sort()).toEqual(['Recordings/Video/Trip/a.mp4', 'Recordings/Video/Trip/b.mp4']);
  });

  it('ticking a folder takes in the ticks below it', () => {
    const ticked = togglePath(new Set(['Recordings/Video/Trip/a.mp4']), 'Recordings/Video/Trip', video);
    expect([...ticked]).toEqual(['Recordings/Video/Trip']);
  });

  it('"All" ticks the direct children, then unticks the whole group', () => {
    let ticked = toggleGroup(new Set<string>(), video);
    expect(groupState(ticked, video)).toBe('all');
    ticked = toggleGroup(ticked, video);
    expect(ticked.size).toBe(0);
  });

  it.each([
    [['Recordings/Video/Trip'], true, '1 folder (with the 3 items in it)'],
    [['Recordings/Video/Trip', 'Recordings/Video/Trip/Day'], true, '2 folders (with the 4 items in them)'],
    [['Recordings/Video/Trip/Day'], true, '1 folder (with the 1 item in it)'],
    [['Recordings/Video/Trip'], false, '1 folder'],
    [['Recordings/Video/x.mp4'], true, '1 item'],
    [['Recordings/Video/Trip', 'Recordings/Video/x.mp4', 'Recordings/Video/Trip/a.mp4'], false, '1 folder and 2 items'],
  ])('describes %j', (paths, counts, text) => {
    expect(describeTicked(paths, [video], counts)).toBe(text);
  });
});

describe('item picker search', () => {
  const scripts: LibraryGroup<PickerItem> = {
    path: 'Scripts',
    name: 'Scripts',
    items: [{ path: 'Scripts/Welcome video.md', name: 'Welcome video', icon: 'file-text' }],
    folders: [
      {
        path: 'Scripts/Work',
        name: 'Work',
        folders: [],
        items: [
          { path: 'Scripts/Work/intro.md', name: 'Intro', icon: 'file-text' },
          { path: 'Scripts/Work/quarterly.md', name: 'Quarterly update', icon: 'file-text', keywords: 'finance' },
        ],
      },
    ],
  };
  const search = createSearch(searchList(scripts));

  it('gives each hit its folder', () => {
    expect(searchList(scripts).map((e) => e.folder)).toEqual(['', 'Work', 'Work']);
  });

  it.each([
    ['', ['Welcome video', 'Intro', 'Quarterly update']],
    ['welcom', ['Welcome video']],
    ['work intro', ['Intro']],
    ['finance', ['Quarterly update']],
    ['zzzz', []],
  ])('finds %j', (query, names) => {
    expect(search(query).map((e) => e.name)).toEqual(names);
  });
});
