import { describe, expect, it } from 'vitest';
import { scenePlan, showFromPlan } from '../../../../src/projects/compose';
import { soundPlan, stretch } from '../../../../src/projects/render/sound';
import type { SceneNode } from '../../../../src/projects/types';
import { S, clip, project, scene, track } from '../fixtures';

const audioAsset = (id: string) => ({ id, kind: 'audio' as const, name: `${id}.wav`, local: { path: `Recordings/Audio/${id}.wav` }, duration: 60 * S });

/** Scene a: 2 s of clip "A" (with sound) at speed `speed`; scene b: 2 s silent picture; a ducking soundtrack over both. */
function show(speed = 1, duck = 0.25) {
  const a = scene('a', [track('va', [clip('ca', 0, 2 * S, { speed })])], [], { next: 'b' });
  const b = scene('b', [track('vb', [clip('cb', 0, 2 * S, { asset: 'Q' })])]);
  const p = project([a, b]);
  p.assets.push({ ...p.assets[0], id: 'Q', name: 'Q.mp4', hasAudio: false }, audioAsset('M'));
  p.soundtracks = [{ id: 'st', asset: 'M', startWith: 'a', endWith: [], sourceIn: 3 * S, loop: false, duck }];
  const plans = new Map<string, ReturnType<typeof scenePlan>>();
  const planOf = (s: SceneNode) => plans.get(s.id) ?? plans.set(s.id, scenePlan(s, (x) => x === 'Q')).get(s.id)!;
  const sh = showFromPlan({
    pieces: [
      { kind: 'scene', node: 'a', start: 0, duration: 2 * S },
      { kind: 'scene', node: 'b', start: 2 * S, duration: 2 * S },
    ],
    soundtracks: [{ soundtrack: 'st', start: 0, end: 4 * S }],
  });
  return { p, sh, planOf };
}

describe('the sound plan', () => {
  it('gives one entry per file run, with the soundtrack ducked while a scene sounds', () => {
    const { p, sh, planOf } = show();
    const plan = soundPlan(p, sh, planOf, 4 * S);
    expect(plan.map((e) => [e.key, e.asset, e.at, e.offset, e.speed, e.duration, e.gains.length])).toEqual([
      ['0/ca', 'A', 0, 0, 1, 2 * S, 400],
      ['track/st@0', 'M', 0, 3 * S, 1, 4 * S, 800],
    ]);
    const track = plan[1];
    expect([track.gains[0], track.gains[399], track.gains[400], track.gains[799]]).toEqual([0.25, 0.25, 1, 1]);
  });

  it.each([
    { speed: 2, offsets: [0], source: 4 * S },
    { speed: 0.5, offsets: [0], source: 1 * S },
  ])('a clip at speed $speed reads its file at that rate', ({ speed, offsets }) => {
    const { p, sh, planOf } = show(speed);
    const clipEntries = soundPlan(p, sh, planOf, 4 * S).filter((e) => e.asset === 'A');
    expect(clipEntries.map((e) => e.offset)).toEqual(offsets);
    expect(clipEntries.map((e) => e.speed)).toEqual([speed]);
  });

  it('starts a new entry where a file jumps, and drops entries that are silent throughout', () => {
    const { p, sh, planOf } = show(1, 0);
    // The soundtrack is silent under scene a (duck 0) but sounds under b: its entry starts at 0 with gain 0 there.
    const plan = soundPlan(p, sh, planOf, 4 * S);
    const t = plan.find((e) => e.asset === 'M')!;
    expect([t.gains[0], t.gains[400]]).toEqual([0, 1]);
    const muted = show(1, 0);
    muted.p.soundtracks[0].volume = 0;
    expect(soundPlan(muted.p, muted.sh, muted.planOf, 4 * S).map((e) => e.asset)).toEqual(['A']);
  });
});

/** Frequency estimated from rising zero crossings in the middle half. */
function frequency(x: Float32Array, rate: number): number {
  const a = Math.floor(x.length / 4);
  const b = Math.floor((3 * x.length) / 4);
  let first = -1;
  let last = -1;
  let n = 0;
  for (let i = a + 1; i < b; i++)
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (first < 0) first = i;
      else n++;
      last = i;
    }
  return (n * rate) / (last - first);
}
const rms = (x: Float32Array) => Math.sqrt(x.subarray(x.length / 4, (3 * x.length) / 4).reduce((s, v) => s + v * v, 0) / (x.length / 2));

describe('stretching with the pitch kept', () => {
  const rate = 48_000;
  const sine = (hz: number, seconds: number) => Float32Array.from({ length: rate * seconds }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / rate));

  it.each([
    { speed: 2, hz: 440 },
    { speed: 1.5, hz: 300 },
    { speed: 0.5, hz: 440 },
    { speed: 0.75, hz: 1000 },
  ])('at speed $speed a $hz Hz tone keeps its pitch and level, and its length is divided by the speed', ({ speed, hz }) => {
    const [left, right] = stretch([sine(hz, 1), sine(hz, 1)], rate, speed);
    expect(left.length).toBe(Math.round(rate / speed));
    expect(Math.abs(frequency(left, rate) - hz) / hz).toBeLessThan(0.02);
    expect(rms(left) / (0.5 / Math.SQRT2)).toBeGreaterThan(0.9);
    expect(rms(left) / (0.5 / Math.SQRT2)).toBeLessThan(1.1);
    expect(right.every((v, i) => v === left[i])).toBe(true);
  });

  it('handles inputs shorter than a grain', () => {
    expect(stretch([new Float32Array(10)], rate, 2)[0].length).toBe(5);
    expect(stretch([new Float32Array(0)], rate, 0.5)[0].length).toBe(0);
  });
});
