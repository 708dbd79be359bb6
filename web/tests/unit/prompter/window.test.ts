// The prompter window's pure parts: the full-screen query, the window's place on a monitor,
// and what the new window is created with.
import { describe, expect, it } from 'vitest';
import { logicalArea, parseFullscreenQuery, prompterWindowOptions, windowPlace, type HostMonitor } from '../../../src/prompter/window';

describe('parseFullscreenQuery', () => {
  it.each([
    ['fullscreen=1,2,3', { x: 1, y: 2 }],
    ['fullscreen=-1920,0', { x: -1920, y: 0 }],
    ['fullscreen=5,', { x: 5, y: 0 }],
    ['fullscreen=%201%20,%202', { x: 1, y: 2 }],
    ['?fullscreen=1920,0&fullscreen=0,0', { x: 1920, y: 0 }],
    ['fullscreen=,', { x: 0, y: 0 }],
    ['fullscreen=10', null],
    ['fullscreen=', null],
    ['fullscreen=a,b', null],
    ['fullscreen=1,Infinity', null],
    ['other=1,2', null],
    ['', null],
  ])('%s', (query, point) => {
    expect(parseFullscreenQuery(query)).toEqual(point);
  });
});

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number): HostMonitor => ({
  name: 'M',
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

describe('window place', () => {
  it.each([
    // Capped at 1100 by 520 on a large monitor; 70 % by 45 % on a small one.
    [{ width: 2560, height: 1440 }, { width: 1100, height: 520, left: 730, top: 40 }],
    [{ width: 1280, height: 720, left: 1280, top: 0 }, { width: 896, height: 324, left: 1472, top: 40 }],
    [{ width: 1001, height: 801, left: -1001, top: 10 }, { width: 701, height: 360, left: -851, top: 50 }],
  ])('windowPlace(%j)', (area, place) => {
    expect(windowPlace(area)).toEqual(place);
  });

  it.each([
    [monitor(1920, 0, 1920, 1080, 1.5), { width: 1280, height: 720, left: 1280, top: 0 }],
    [monitor(0, 0, 1920, 1080, 0), { width: 1920, height: 1080, left: 0, top: 0 }],
  ])('logicalArea of %j', (m, area) => {
    expect(logicalArea(m)).toEqual(area);
  });

  it('opens full screen on the chosen monitor, placed on the reference one', () => {
    const m = monitor(1920, 0, 1920, 1080, 1.5);
    const o = prompterWindowOptions(m, m, { onTop: true, display: 'M', hidden: false });
    expect(o).toMatchObject({ label: 'prompter', url: 'index.html?fullscreen=1920,0', width: 896, height: 324, x: 1472, y: 40 });
    expect(o).toMatchObject({ alwaysOnTop: true, focus: true, visible: false });
    expect(parseFullscreenQuery(o.url.split('?')[1])).toEqual({ x: 1920, y: 0 });
  });

  it('opens windowed with no chosen monitor, on a default area without a reference', () => {
    const o = prompterWindowOptions(null, null, { onTop: false, display: '', hidden: true });
    expect(o).toMatchObject({ url: 'index.html', width: 896, height: 360, x: 192, y: 40, alwaysOnTop: false });
  });
});
