import { describe, expect, it } from 'vitest';
import { canChoose, pickerModel } from '../../../src/library/folderPicker';
import { emptyGroup } from '../../../src/library/tree';

const root = emptyGroup('Recordings/Audio');
const a = emptyGroup('Recordings/Audio/A');
a.folders.push(emptyGroup('Recordings/Audio/A/Inner'));
root.folders.push(a, emptyGroup('Recordings/Audio/AB'));

describe('folder picker model', () => {
  it('lists the tree depth first with the root shown as its trail and the current folder marked', () => {
    const m = pickerModel({ title: 'Move x', root, current: 'Recordings/Audio/A' });
    expect(m.lines).toEqual([
      { path: 'Recordings/Audio', label: 'Audio', depth: 0, icon: 'folder2' },
      { path: 'Recordings/Audio/A', label: 'A (current folder)', depth: 1, icon: 'folder' },
      { path: 'Recordings/Audio/A/Inner', label: 'Inner', depth: 2, icon: 'folder' },
      { path: 'Recordings/Audio/AB', label: 'AB', depth: 1, icon: 'folder' },
    ]);
    expect(m.action).toBe('Move');
    expect(m.selected).toBe('Recordings/Audio/A');
    expect(canChoose(m)).toBe(false);
    expect(canChoose({ ...m, selected: 'Recordings/Audio' })).toBe(true);
  });

  it('leaves out excluded folders and what is inside them, not their look-alikes', () => {
    const m = pickerModel({ title: 'Add audio to', root, exclude: ['Recordings/Audio/A'], action: 'Choose', here: 'current' });
    expect(m.lines.map((l) => l.path)).toEqual(['Recordings/Audio', 'Recordings/Audio/AB']);
    expect(m.selected).toBe('Recordings/Audio');
    expect(canChoose(m)).toBe(true);
  });

  it('lists only the root of a section without folders', () => {
    expect(pickerModel({ title: 't', root: emptyGroup('Scripts') }).lines).toEqual([
      { path: 'Scripts', label: 'Scripts', depth: 0, icon: 'folder2' },
    ]);
  });
});
