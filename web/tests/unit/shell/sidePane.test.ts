import { afterEach, describe, expect, it } from 'vitest';
import { dividerPosition, isNarrowWidth, lendSidePane, movedWidth, sidePane, sidebar, updateSidebar } from '../../../src/shell/main/sidePane.svelte';
import { readSidebar } from '../../../src/library/ui/browserModel';
import { scriptFileName, shownWays } from '../../../src/library/ui/addWays';

describe('side pane layout', () => {
  it.each([
    ['{"width":301.6,"hidden":true}', { width: 302, hidden: true }],
    ['{"width":0,"hidden":"yes"}', { width: null, hidden: false }],
    ['{"width":"300"}', { width: null, hidden: false }],
    ['{"width":1e999}', { width: null, hidden: false }],
    ['[1,2]', { width: null, hidden: false }],
    ['not json', { width: null, hidden: false }],
  ])('reads %s', (text, layout) => expect(readSidebar(text)).toEqual(layout));

  it('merges an update, sanitises it and keeps it in memory without storage', () => {
    updateSidebar({ width: 250.4 });
    updateSidebar({ hidden: true });
    expect({ ...sidebar }).toEqual({ width: 250, hidden: true });
    updateSidebar({ width: -3, hidden: false });
    expect({ ...sidebar }).toEqual({ width: null, hidden: false });
  });

  it.each([
    [null, 1000, 28],
    [300, 1000, 30],
    [300, 0, 28],
    [2000, 1000, 100],
  ])('places the divider for width %s in %s px at %s %%', (width, container, at) => expect(dividerPosition(width, container)).toBe(at));

  it.each([
    [28, 30, 1000, 300],
    [28, 28.005, 1000, null],
    [28, 40, 0, null],
    [30, 25.55, 1200, 307],
  ])('stores the width after a move from %s to %s %% of %s px', (from, to, container, width) => expect(movedWidth(from, to, container)).toBe(width));

  it('counts a window below 768 px as narrow', () => {
    expect([isNarrowWidth(767), isNarrowWidth(768)]).toEqual([true, false]);
  });
});

describe('lending the side pane', () => {
  afterEach(() => (sidePane.content = null));
  it('shows the latest content; an older release leaves it alone', () => {
    const a = { component: (() => {}) as never };
    const b = { component: (() => {}) as never };
    const releaseA = lendSidePane(a);
    const releaseB = lendSidePane(b);
    releaseA();
    expect(sidePane.content).toBe(b);
    releaseB();
    expect(sidePane.content).toBeNull();
  });
});

describe('add menus', () => {
  it.each([
    ['Intro', 'Intro.md'],
    ['notes.TXT', 'notes.TXT'],
    ['draft.md', 'draft.md'],
    ['v1.2', 'v1.2.md'],
  ])('names a new script %s as %s', (name, file) => expect(scriptFileName(name)).toBe(file));

  it('keeps upload and drawing when the platform cannot record', () => {
    expect(shownWays('video', false).map((w) => w.how)).toEqual(['upload']);
    expect(shownWays('images', false).map((w) => w.how)).toEqual(['upload', 'draw']);
    expect(shownWays('audio', true).map((w) => w.label)).toEqual(['Add a copy of a file', 'New audio recording']);
  });
});
