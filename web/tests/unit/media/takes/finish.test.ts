// The finish screen's rules: the camera following the screen, where playing starts, the
// choices it opens with, and what a take's stop leaves when one recording failed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import { memoryStorage } from '../../../support/memoryStorage';
import { cameraFollows, playFrom, shownTime, timesText } from '../../../../src/media/takes/follow';
import { layoutsOf, startChoice, startLayouts } from '../../../../src/media/takes/choices';
import { settleStoppedTake } from '../../../../src/media/takes/recording';
import { readPendingTakes } from '../../../../src/library/pending';
import { hideTakeNames, takeFileNames } from '../../../../src/media/takes/takes';

describe('cameraFollows', () => {
  it.each([
    ['playing in step', 10, 10.02, true, { rate: 1, seekTo: null }],
    ['playing, camera 0.05 s ahead: slower', 10, 10.05, true, { rate: 0.95, seekTo: null }],
    ['playing, camera 0.5 s behind: faster, at most 10%', 10, 9.5, true, { rate: 1.1, seekTo: null }],
    ['playing, camera 0.5 s ahead: slower, at most 10%', 10, 10.5, true, { rate: 0.9, seekTo: null }],
    ['playing, more than 1 s apart: jump', 10, 8.5, true, { rate: 1, seekTo: 10 }],
    ['paused, 0.05 s apart: jump', 10, 10.05, false, { rate: 1, seekTo: 10 }],
    ['paused, 0.03 s apart: stay', 10, 10.03, false, { rate: 1, seekTo: null }],
  ])('%s', (_, screen, camera, playing, expected) => {
    const f = cameraFollows(screen, camera, playing);
    expect(f.seekTo).toBe(expected.seekTo);
    expect(f.rate).toBeCloseTo(expected.rate, 9);
  });

  it('plays again from 0 near the end, shows the frame at 0.04 s for 0, and writes m:ss / m:ss', () => {
    expect([playFrom(9.95, 10), playFrom(9.8, 10), playFrom(3, 0)]).toEqual([0, 9.8, 3]);
    expect([shownTime(0), shownTime(2)]).toEqual([0.04, 2]);
    expect(timesText(65.9, 600)).toBe('1:05 / 10:00');
    expect(timesText(0, NaN)).toBe('0:00 / 0:00');
  });
});

describe('choices', () => {
  it('each family starts on its first layout, the saved one in its own family', () => {
    expect(startLayouts('side-left')).toEqual({ corner: 'corner-br', beside: 'side-left', tall: 'stack-above' });
    expect(startLayouts('stack-below').tall).toBe('stack-below');
  });

  it('opens on the saved way of keeping, two files where nothing can combine', () => {
    expect(startChoice('combined', 'beside-bl', true)).toBe('beside');
    expect(startChoice('separate', 'beside-bl', true)).toBe('separate');
    expect(startChoice('combined', 'beside-bl', false)).toBe('separate');
  });

  it('orders a family by its labels', () => {
    expect(layoutsOf('corner')).toEqual(['corner-bl', 'corner-br', 'corner-tl', 'corner-tr']);
    expect(layoutsOf('tall')).toEqual(['stack-above', 'stack-below']);
  });
});

describe('settleStoppedTake', () => {
  const V = 'Recordings/Video';
  let t: TestLibrary;
  beforeEach(() => {
    t = testLibrary();
    vi.stubGlobal('localStorage', memoryStorage());
  });
  afterEach(() => t.dispose());
  const names = () => readdirSync(join(t.fs.libraryDir, V)).sort();

  function hidden() {
    const h = hideTakeNames(V, takeFileNames('T'));
    t.disk(`${V}/${h.screen}.mp4`, 's');
    t.disk(`${V}/${h.camera}.mp4`, 'c');
    return { screen: `${V}/${h.screen}.mp4`, camera: `${V}/${h.camera}.mp4` };
  }
  const ok = <T>(value: T): PromiseSettledResult<T> => ({ status: 'fulfilled', value });
  const failed = (why: string): PromiseRejectedResult => ({ status: 'rejected', reason: new Error(why) });

  it('both files make a take for the finish screen, still hidden', async () => {
    const f = hidden();
    const r = await settleStoppedTake(ok({ path: f.screen, durationMs: 5000 }), ok({ filePath: f.camera }), 'T');
    expect(r).toEqual({ take: { screen: f.screen, camera: f.camera, durationMs: 5000, name: 'T' }, saved: null, error: null });
    expect(names()).toEqual(['.T - Camera.mp4', '.T - Screen.mp4']);
  });

  it('a failed camera shows the screen file and says why', async () => {
    const f = hidden();
    const r = await settleStoppedTake(ok({ path: f.screen, durationMs: 5000 }), failed('No frames'), 'T');
    expect(r).toMatchObject({ take: null, saved: `${V}/T - Screen.mp4`, error: 'The camera recording failed: No frames' });
    expect(readPendingTakes()).toEqual([]);
  });

  it('a failed screen shows the camera file and says why', async () => {
    const f = hidden();
    const r = await settleStoppedTake(failed('Capture ended'), ok({ filePath: f.camera }), 'T');
    expect(r).toMatchObject({ take: null, saved: `${V}/T - Camera.mp4`, error: 'Capture ended' });
  });
});
