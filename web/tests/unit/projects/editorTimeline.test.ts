import { describe, expect, it } from 'vitest';
import { applyEdit } from '../../../src/projects/edit';
import { dragEdit, nearestFit } from '../../../src/projects/editor/drag';
import { formatClock, formatTime, parseTime, rulerStep, snapTime, tickLabel } from '../../../src/projects/editor/time';
import { presetBox, presetItem, TEXT_PRESETS } from '../../../src/projects/editor/templates';
import { markerName, placeTrack, trackRows } from '../../../src/projects/editor/tracks';
import { saveState, shortcut } from '../../../src/projects/editor/header';
import type { SceneNode } from '../../../src/projects/types';
import { S, clip, project, scene, track } from './fixtures';

describe('times', () => {
  it.each([
    ['12', 12 * S],
    ['1:02.5', 62.5 * S],
    ['0,5', 0.5 * S],
    ['1:75', null],
    ['abc', null],
    ['', null],
  ] as const)('reads %j', (text, us) => expect(parseTime(text)).toBe(us));

  it('writes m:ss.s, the clock as m:ss.cc, and ruler ticks at least 80 px apart', () => {
    expect([formatTime(62.54 * S), formatTime(0), formatClock(2 * S), formatClock(61.255 * S)]).toEqual(['1:02.5', '0:00.0', '0:02.00', '1:01.26']);
    expect([rulerStep(400), rulerStep(40), rulerStep(2), rulerStep(0.05)]).toEqual([0.5, 2, 60, 900]);
    expect([tickLabel(0), tickLabel(1.5), tickLabel(90)]).toEqual(['0:00', '0:01.5', '1:30']);
  });

  it('snaps within 8 px to a target, else to the nearest frame', () => {
    // 40 px per second: 8 px is 0.2 s.
    expect(snapTime(2.15 * S, [2 * S], 40, 30)).toBe(2 * S);
    expect(snapTime(2.25 * S, [2 * S], 40, 30)).toBe(Math.round(Math.round(2.25 * 30) * (S / 30)));
  });
});

describe('dragging on the timeline', () => {
  const base = (items = [clip('a', 0, 2 * S), clip('b', 2 * S, 2 * S), clip('c', 6 * S, 1 * S)]): SceneNode => scene('s', [track('v1', items), track('v2')]);
  const drag = (s: SceneNode, item: string, grab: 'body' | 'start' | 'end', time: number, offset = 0, over?: string) =>
    dragEdit({ scene: s, item, grab, time, offset, over, playhead: 0, pxPerSecond: 40, fps: 30 });

  it.each([
    ['a start against a neighbour rolls the cut', 'b', 'start', 1.5 * S, { op: 'roll', item: 'a', to: 1.5 * S }],
    ['an end against a neighbour rolls the cut', 'a', 'end', 2.5 * S, { op: 'roll', item: 'a', to: 2.5 * S }],
    ['a free end trims, bounded by the next item', 'b', 'end', 9 * S, { op: 'trim', item: 'b', edge: 'end', to: 6 * S }],
    ['a free start trims, bounded by the item before', 'c', 'start', 3 * S, { op: 'trim', item: 'c', edge: 'start', to: 4 * S }],
    ['passing the centre of a neighbour in its run reorders', 'b', 'body', 0.5 * S, { op: 'reorder', item: 'b', index: 0 }],
    ['over another track of its kind moves it there', 'c', 'body', 3 * S, { op: 'move', item: 'c', start: 3 * S, track: 'v2' }, 'v2'],
    ['a move shifts to where it fits without overlapping', 'c', 'body', 3.5 * S, { op: 'move', item: 'c', start: 4 * S }],
  ] as const)('%s', (_, item, grab, time, want, over?: string) => {
    expect(drag(base(), item, grab, time, 0, over)).toEqual(want);
  });

  it('finds the nearest free place for a length', () => {
    const items = [clip('a', 0, 2 * S), clip('b', 3 * S, 1 * S)];
    expect([nearestFit(items, 1 * S, 1 * S), nearestFit(items, 2.8 * S, 2 * S), nearestFit(items, 5 * S, 1 * S)]).toEqual([2 * S, 4 * S, 5 * S]);
  });

  it('rolling a cut moves both items, within the media each has', () => {
    const items = () => [clip('a', 0, 2 * S), clip('b', 2 * S, 2 * S, { sourceIn: 1 * S }), clip('c', 6 * S, 1 * S)];
    const roll = (to: number) => {
      const s = base(items());
      const after = applyEdit(project([s]), drag(s, 'b', 'start', to)!).flow.nodes[0] as SceneNode;
      return after.timeline.video[0].items.slice(0, 2).map((i) => [i.start, i.duration, i.sourceIn]);
    };
    expect(roll(1.5 * S)).toEqual([[0, 1.5 * S, 0], [1.5 * S, 2.5 * S, 0.5 * S]]);
    // b has only one second before its start.
    expect(roll(0.5 * S)).toEqual([[0, 1 * S, 0], [1 * S, 3 * S, 0]]);
  });
});

describe('tracks, placing and names', () => {
  it('names tracks top to bottom, numbered only when there are several', () => {
    const s = scene('s', [track('v1'), track('v2')], [track('a1')]);
    expect(trackRows(s).map((r) => [r.track.id, r.name])).toEqual([
      ['v2', 'Video track 2'],
      ['v1', 'Video track 1'],
      ['a1', 'Audio track'],
    ]);
  });

  it('puts text above everything playing then, and media on the first free track', () => {
    const s = scene('s', [track('v1', [clip('a', 0, 5 * S)]), track('v2'), track('v3')]);
    s.timeline.video[1].items.push(clip('b', 1 * S, 1 * S));
    expect(placeTrack(s, { id: 't', kind: 'title', start: 0, duration: 3 * S })?.id).toBe('v3');
    expect(placeTrack(s, clip('n', 3 * S, 1 * S))?.id).toBe('v2');
    expect(placeTrack(s, clip('n', 1.5 * S, 1 * S))?.id).toBe('v3');
    s.timeline.video[2].locked = true;
    expect(placeTrack(s, clip('n', 1.5 * S, 1 * S))).toBe(null);
  });

  it('names markers with the lowest free number', () => {
    const s = scene('s');
    s.timeline.markers = [{ id: 'm1', at: 0, name: 'Marker 1' }, { id: 'm3', at: 1, name: 'Marker 3' }];
    expect(markerName(s)).toBe('Marker 2');
  });

  it('places text presets by the short side, clamped into the frame', () => {
    const lower = TEXT_PRESETS.find((p) => p.id === 'lower-third')!;
    expect(presetBox(lower.place, { width: 1920, height: 1080 })).toEqual({ x: 0.04, y: 1 - 0.08 - 0.16, width: 0.6, height: 0.16 });
    const tall = presetBox(lower.place, { width: 1080, height: 1920 });
    expect(tall.height).toBeCloseTo(0.16 * (1080 / 1920));
    const item = presetItem(TEXT_PRESETS.find((p) => p.id === 'title')!, 2 * S, { width: 1920, height: 1080 });
    expect([item.kind, item.start, item.duration, item.text, item.animate?.in?.kind]).toEqual(['title', 2 * S, 3 * S, 'Your title', 'rise']);
  });
});

describe('the header', () => {
  it.each([
    [{ saving: false, saveFailed: false, dirty: false, path: 'p' }, 'saved'],
    [{ saving: true, saveFailed: false, dirty: false, path: 'p' }, 'saving'],
    [{ saving: false, saveFailed: false, dirty: true, path: 'p' }, 'saving'],
    [{ saving: false, saveFailed: true, dirty: true, path: 'p' }, 'failed'],
    [{ saving: false, saveFailed: false, dirty: true, path: null }, 'failed'],
  ] as const)('%j is %s', (s, want) => expect(saveState(s)).toBe(want));

  it('writes the undo shortcuts for the platform', () => {
    expect([shortcut(false, 'Linux x86_64'), shortcut(true, 'Linux x86_64'), shortcut(false, 'MacIntel'), shortcut(true, 'iPad')]).toEqual(['Ctrl+Z', 'Ctrl+Shift+Z', '⌘Z', '⇧⌘Z']);
  });
});
