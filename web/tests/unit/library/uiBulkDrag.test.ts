import { describe, expect, it } from 'vitest';
import type { LibraryGroup } from '../../../src/library/tree';
import { anyMedia, bulkDeleteText, bulkStatus, commonFolder, commonSection, pruneTicked, shownPaths } from '../../../src/library/ui/bulk';
import { canStartDrag, dragTo, targetAt, validTarget, type DragState } from '../../../src/library/ui/dragMove';
import { describeTicked, groupState, toggleGroup, togglePath } from '../../../src/library/ui/selection';

type Node = LibraryGroup<{ path: string }>;
const video: Node = {
  path: 'Recordings/Video',
  name: 'Video',
  items: [{ path: 'Recordings/Video/x.mp4' }],
  folders: [
    { path: 'Recordings/Video/A', name: 'A', items: [{ path: 'Recordings/Video/A/1.mp4' }, { path: 'Recordings/Video/A/2.mp4' }], folders: [] },
    { path: 'Recordings/Video/B', name: 'B', items: [{ path: 'Recordings/Video/B/3.mp4' }, { path: 'Recordings/Video/B/4.mp4' }, { path: 'Recordings/Video/B/5.mp4' }], folders: [] },
  ],
};
const scripts: Node = { path: 'Scripts', name: 'Scripts', items: [{ path: 'Scripts/s.md' }], folders: [] };

describe('bulk bar', () => {
  it.each([
    [['Recordings/Video/x.mp4', 'Recordings/Video/A'], 'video'],
    [['Recordings/Video/x.mp4', 'Scripts/s.md'], null],
    [[], null],
    [['Recordings/Audio/v.m4a'], 'audio'],
  ] as const)('the ticked %j share section %s', (paths, want) => {
    expect(commonSection(paths)).toBe(want);
  });

  it.each([
    [['Recordings/Video/x.mp4', 'Recordings/Video/A'], 'Recordings/Video'],
    [['Recordings/Video/A/1.mp4', 'Recordings/Video/x.mp4'], null],
    [['Recordings/Video/A/1.mp4'], 'Recordings/Video/A'],
  ] as const)('the folder holding %j is %s', (paths, want) => {
    expect(commonFolder(paths)).toBe(want);
  });

  it('counts ticks in the status line', () => {
    expect([bulkStatus(0), bulkStatus(3)]).toEqual(['Select items or folders', '3 selected']);
  });

  it('asks before trashing two folders holding five items', () => {
    const what = describeTicked(['Recordings/Video/A', 'Recordings/Video/B'], [video], true);
    expect(bulkDeleteText(what, 2, 30, false)).toBe('Move 2 folders (with the 5 items in them) to the trash? You can restore them from there for 30 days.');
    expect(bulkDeleteText('1 item', 1, 7, anyMedia(['Recordings/Video/x.mp4']))).toBe(
      'Move 1 item to the trash? You can restore it from there for 7 days. Projects that use this media will show it as missing unless you restore it.',
    );
    expect(anyMedia(['Scripts/s.md', 'Projects/p.project.json'])).toBe(false);
  });

  it('drops the ticks of paths that no longer show, and keeps the set when all still show', () => {
    const shown = shownPaths([video, scripts]);
    expect(shown.has('Recordings/Video')).toBe(false);
    const ticked = new Set(['Recordings/Video/A', 'Scripts/s.md']);
    expect(pruneTicked(ticked, shown)).toBe(ticked);
    expect([...pruneTicked(new Set(['Recordings/Video/gone.mp4', 'Scripts/s.md']), shown)]).toEqual(['Scripts/s.md']);
  });

  it('with every direct child ticked, "All" shows ticked and one more click clears the group', () => {
    let ticked: Set<string> = new Set();
    for (const p of ['Recordings/Video/A', 'Recordings/Video/B', 'Recordings/Video/x.mp4']) ticked = togglePath(ticked, p, video);
    expect(groupState(ticked, video)).toBe('all');
    ticked = toggleGroup(ticked, video);
    expect(ticked.size).toBe(0);
  });
});

describe('dragging', () => {
  const press = (over: Partial<DragState> = {}): DragState => ({
    path: 'Recordings/Video/A',
    section: 'video',
    name: 'A',
    icon: 'folder',
    isFolder: true,
    startX: 100,
    startY: 100,
    x: 100,
    y: 100,
    started: false,
    ...over,
  });

  it.each([
    [{ button: 0, pointerType: 'mouse' }, false, true],
    [{ button: 0, pointerType: 'pen' }, false, true],
    [{ button: 0, pointerType: 'touch' }, false, false],
    [{ button: 2, pointerType: 'mouse' }, false, false],
    [{ button: 0, pointerType: 'mouse' }, true, false],
  ])('a press %j while selecting %s may start a drag: %s', (p, selecting, want) => {
    expect(canStartDrag(p, selecting)).toBe(want);
  });

  it('starts at 6 px of straight-line travel, not at 5, and stays started', () => {
    expect(dragTo(press(), 105, 100).started).toBe(false);
    expect(dragTo(press(), 103, 104).started).toBe(false);
    expect(dragTo(press(), 106, 100).started).toBe(true);
    const started = dragTo(press(), 100, 106);
    expect(dragTo(started, 100, 101).started).toBe(true);
  });

  it.each([
    ['its own folder', 'Recordings/Video/x.mp4', false, 'Recordings/Video', 'video', false],
    ['another folder', 'Recordings/Video/x.mp4', false, 'Recordings/Video/A', 'video', true],
    ['another section', 'Recordings/Video/x.mp4', false, 'Recordings/Audio', 'audio', false],
    ['no target', 'Recordings/Video/x.mp4', false, null, null, false],
    ['a folder into itself', 'Recordings/Video/A', true, 'Recordings/Video/A', 'video', false],
    ['a folder into its sub-folder', 'Recordings/Video/A', true, 'Recordings/Video/A/Sub', 'video', false],
    ['a folder into a sibling sharing its prefix', 'Recordings/Video/A', true, 'Recordings/Video/AB', 'video', true],
    ['a folder to the root', 'Recordings/Video/A/Sub', true, 'Recordings/Video', 'video', true],
  ] as const)('dropping onto %s', (_, path, isFolder, target, section, want) => {
    expect(validTarget({ path, isFolder, section: 'video' }, target, section)).toBe(want);
  });

  it('finds the nearest marked element of the dragged row section', () => {
    const el = (attrs: Record<string, string>, parent: unknown = null) => ({
      getAttribute: (k: string) => attrs[k] ?? null,
      parentElement: parent,
    });
    const group = el({ 'data-drop': 'Recordings/Video', 'data-section': 'video' });
    const row = el({ 'data-drop': 'Recordings/Video/A', 'data-section': 'video' }, group);
    const icon = el({}, row);
    expect(targetAt(icon as unknown as Element, 'video')).toEqual({ path: 'Recordings/Video/A', section: 'video' });
    expect(targetAt(icon as unknown as Element, 'audio')).toBeNull();
    expect(targetAt(null, 'video')).toBeNull();
  });
});
