import { describe, expect, it } from 'vitest';
import { readSortSettings, sortEntries, type SortKey } from '../../../src/library/sort.svelte';
import { emptyGroup, type LibraryGroup, type LibraryItem } from '../../../src/library/tree';

function group(items: Partial<LibraryItem>[], folders: string[] = []): LibraryGroup {
  const g = emptyGroup('Recordings/Video');
  g.items = items.map((i) => ({ kind: 'video', path: `Recordings/Video/${i.name}.mp4`, name: '', ...i }) as LibraryItem);
  g.folders = folders.map((f) => emptyGroup(`Recordings/Video/${f}`));
  return g;
}

const layout = (g: LibraryGroup, key: SortKey) =>
  sortEntries(g, key, (i) => i.name).map((e) => (e.kind === 'folder' ? `[${e.folder.name}]` : e.item.name));

describe('sortEntries', () => {
  const g = group(
    [
      { name: 'b', modifiedMs: 5 },
      { name: 'a', modifiedMs: 5 },
      { name: 'c10', modifiedMs: 9, createdMs: 1 },
      { name: 'c9' },
    ],
    ['Zoo', 'Day 10', 'Day 9'],
  );

  it.each<[SortKey, string[]]>([
    ['modified-desc', ['[Day 9]', '[Day 10]', '[Zoo]', 'c10', 'a', 'b', 'c9']],
    ['modified-asc', ['[Day 9]', '[Day 10]', '[Zoo]', 'c9', 'a', 'b', 'c10']],
    ['created-asc', ['[Day 9]', '[Day 10]', '[Zoo]', 'c9', 'c10', 'a', 'b']],
    ['created-desc', ['[Day 9]', '[Day 10]', '[Zoo]', 'a', 'b', 'c10', 'c9']],
    ['name-asc', ['[Day 9]', '[Day 10]', '[Zoo]', 'a', 'b', 'c9', 'c10']],
    ['name-desc', ['[Zoo]', '[Day 10]', '[Day 9]', 'c10', 'c9', 'b', 'a']],
  ])('%s', (key, order) => {
    expect(layout(g, key)).toEqual(order);
  });
});

describe('stored sort settings', () => {
  it.each([
    [null, {}],
    ['{"media":"name-asc"}', { video: 'name-asc', audio: 'name-asc', images: 'name-asc' }],
    ['{"media":"name-asc","audio":"created-asc","scripts":"bogus"}', { video: 'name-asc', audio: 'created-asc', images: 'name-asc' }],
    ['{"media":"wrong","projects":"name-desc"}', { projects: 'name-desc' }],
    ['not json', {}],
    ['[1]', {}],
  ])('%s', (text, changed) => {
    expect(readSortSettings(text)).toEqual({
      video: 'modified-desc',
      audio: 'modified-desc',
      images: 'modified-desc',
      scripts: 'modified-desc',
      projects: 'modified-desc',
      ...changed,
    });
  });
});
