import { describe, expect, it } from 'vitest';
import { frameAt, layersAt, scenePlan, showFromPlan, soundGain, stackAt, visitGain, type Visit } from '../../../src/projects/compose';
import { captionBox, captionTracks, expandTitleAnimations } from '../../../src/projects/titles';
import type { SceneNode, TimelineItem } from '../../../src/projects/types';
import { S, clip, project, scene, track } from './fixtures';

const title = (id: string, duration: number, animate: TimelineItem['animate'], text = 'Hello'): TimelineItem => ({
  id,
  kind: 'title',
  start: 0,
  duration,
  text,
  style: { font: 'system-ui', size: 0.05, weight: 400, align: 'center' },
  transform: { x: 0.1, y: 0.1, width: 0.5, height: 0.2, fit: 'contain' },
  animate,
});
const expanded = (i: TimelineItem) => expandTitleAnimations(scene('s', [track('v', [i])])).timeline.video[0].items;

describe('text animations', () => {
  it('a 2 s item with a 3 s fade in fades in over 1 s', () => {
    const [item] = expanded(title('t', 2 * S, { in: { kind: 'fade', duration: 3 * S } }));
    expect(item.opacity).toBe(0);
    expect(item.keyframes).toEqual([{ at: S, box: { x: 0.1, y: 0.1, width: 0.5, height: 0.2 }, opacity: 1 }]);
    expect(item.animate).toBeUndefined();
  });

  it('a 0.2 s typewriter on 30 letters makes 6 pieces that reveal 5 letters more each', () => {
    const items = expanded(title('t', 2 * S, { in: { kind: 'typewriter', duration: 0.2 * S } }, 'abcde fghij klmno pqrst uvwxy zabcd'));
    const pieces = items.filter((i) => i.id.startsWith('t~in'));
    expect(pieces.map((p) => (p as { reveal?: { count: number } }).reveal?.count)).toEqual([5, 10, 15, 20, 25, 30]);
    expect(items.find((i) => i.id === 't')).toMatchObject({ start: 0.2 * S, duration: 1.8 * S });
  });

  it.each([
    ['rise', { x: 0.1, y: 0.18, width: 0.5, height: 0.2 }, 0],
    ['left', { x: -0.5, y: 0.1, width: 0.5, height: 0.2 }, 1],
    ['pop', { x: 0.225, y: 0.15, width: 0.25, height: 0.1 }, 0],
  ])('%s starts from its own place', (kind, box, opacity) => {
    const [item] = expanded(title('t', 2 * S, { in: { kind: kind as 'rise', duration: 0.5 * S } }));
    expect(item.transform).toMatchObject(Object.fromEntries(Object.entries(box).map(([k, v]) => [k, expect.closeTo(v, 6)])));
    expect(item.opacity).toBe(opacity);
  });

  it('an item a transition leads into keeps no in animation', () => {
    const s = scene('s', [track('v', [{ ...title('a', S, undefined) }, { ...title('b', S, { in: { kind: 'fade', duration: 0.5 * S } }), start: S }])]);
    s.timeline.video[0].transitions = [{ id: 'x', from: 'a', to: 'b', kind: 'dissolve', duration: 0.5 * S }];
    const b = expandTitleAnimations(s).timeline.video[0].items.find((i) => i.id === 'b')!;
    expect(b.keyframes).toBeUndefined();
    expect(b.opacity).toBeUndefined();
  });
});

describe('scene plans', () => {
  const dissolved = (): SceneNode => {
    const s = scene('s', [track('v', [clip('a', 0, 2 * S, { sourceIn: 5 * S }), clip('b', 2 * S, 2 * S, { sourceIn: 5 * S })])]);
    s.timeline.video[0].transitions = [{ id: 'x', from: 'a', to: 'b', kind: 'dissolve', duration: S }];
    return s;
  };

  it('a 1 s dissolve extends both clips by 0.5 s and fades the second in from 0.5 s before the cut', () => {
    const plan = scenePlan(dissolved(), () => false);
    expect(plan.layers.map((l) => [l.item.id, l.start / S, l.end / S, l.sourceIn / S])).toEqual([
      ['a', 0, 2.5, 5],
      ['b', 1.5, 4, 4.5],
    ]);
    const at = layersAt(plan, 2 * S);
    expect(at.map((l) => [l.span.item.id, l.alpha])).toEqual([
      ['a', 1],
      ['b', 0.5],
    ]);
    const [a, b] = plan.sounds;
    expect([soundGain(a, 2 * S), soundGain(b, 2 * S)]).toEqual([0.5, 0.5]);
  });

  it('a dip to black tints the outgoing half; a silent asset adds no sound', () => {
    const s = dissolved();
    s.timeline.video[0].transitions[0].kind = 'dip-black';
    const plan = scenePlan(s, (a) => a === 'A');
    expect(layersAt(plan, 1.75 * S)[0].tint).toEqual({ color: '#000000', amount: 0.5 });
    expect(plan.sounds).toEqual([]);
  });

  it('a wipe gives both sides a sweep', () => {
    const s = dissolved();
    s.timeline.video[0].transitions[0].kind = 'wipe-left';
    const at = layersAt(scenePlan(s, () => false), 2 * S);
    expect(at.map((l) => l.sweep)).toEqual([
      { from: 0, to: 0.5, shift: 0 },
      { from: 0.5, to: 1, shift: 0 },
    ]);
  });

  it('finds layers by time across many items', () => {
    const items = Array.from({ length: 500 }, (_, n) => clip(`c${n}`, n * S, S));
    const plan = scenePlan(scene('s', [track('v', items)]), () => false);
    expect(layersAt(plan, 250.5 * S).map((l) => [l.span.item.id, l.source])).toEqual([['c250', 0.5 * S]]);
  });
});

describe('shows', () => {
  const visit = (key: string, kind: Visit['kind'], start: number, duration: number, extra: Partial<Visit> = {}): Visit => ({ kind, key, node: key, start, duration, ...extra });

  it('two scenes with a 1 s dissolve: half way, the first (gain 0.5) lies under the second (blend 0.5)', () => {
    const show = { visits: [visit('a', 'scene', 0, 4 * S), visit('b', 'scene', 3 * S, 4 * S, { overlapIn: { kind: 'dissolve', duration: S } })], runs: [], duration: 7 * S };
    const t = 3.5 * S;
    const stack = stackAt(show, t, () => false);
    expect(stack.map((e) => [e.visit.key, e.held, e.blend?.progress ?? null, visitGain(show, e, t)])).toEqual([
      ['a', false, null, 0.5],
      ['b', false, 0.5, 0.5],
    ]);
  });

  it('a card whose step holds the frame shows the previous scene held under it', () => {
    const p = project([scene('s'), { id: 'q', type: 'interaction', interaction: { kind: 'prompt', text: 'x', button: 'Go' }, backdrop: 'hold', exits: {} }]);
    const show = showFromPlan({
      pieces: [
        { kind: 'scene', node: 's', start: 0, duration: 2 * S },
        { kind: 'card', node: 'q', start: 2 * S, duration: 5 * S },
      ],
      soundtracks: [],
    });
    const f = frameAt(p, show, 3 * S);
    expect(f.stack.map((e) => [e.node, e.held, e.at, e.gain])).toEqual([
      ['s', true, 2 * S - 1, 0],
      ['q', false, S, 1],
    ]);
  });

  it('a soundtrack that pauses while a question waits resumes where it stopped', () => {
    const p = project([scene('s')]);
    p.soundtracks = [{ id: 'm', asset: 'A', startWith: 's', endWith: [], sourceIn: 0, loop: false, whileWaiting: 'pause' }];
    const show = { visits: [visit('s', 'scene', 0, 2 * S), { kind: 'question' as const, key: 'q', node: 'q', start: 2 * S, end: 5 * S }, visit('s2', 'scene', 5 * S, 2 * S)], runs: [{ soundtrack: 'm', start: 0, end: null }], duration: null };
    const at = (t: number) => frameAt(p, show, t).soundtracks[0];
    expect([at(3 * S).playing, at(3 * S).position]).toEqual([false, 2 * S]);
    expect([at(6 * S).playing, at(6 * S).position]).toEqual([true, 3 * S]);
  });
});

describe('burned-in captions', () => {
  it('cues become text items on a top track, split into screens that fit', () => {
    const p = project([scene('s', [track('v', [clip('a', 0, 10 * S)])])]);
    p.captions = [
      {
        id: 'en',
        language: 'en',
        label: 'English',
        byAsset: { A: [{ id: 'A-c1', start: 0, end: 4 * S, text: 'one two three four five six seven eight' }] },
        byScene: {},
        open: { font: 'system-ui', size: 0.05, weight: 700, align: 'center', position: 'bottom', maxLines: 1 },
      },
    ];
    const measure = (text: string) => text.length * 100;
    const s = captionTracks(p, p.flow.nodes[0] as SceneNode, measure);
    const top = s.timeline.video[1];
    expect(top.id).toBe('cc-s-en');
    expect(top.name).toBe('Captions (English)');
    expect(top.items.map((i) => i.text)).toEqual(['one two three four five six', 'seven eight']);
    expect(top.items[0].start + top.items[0].duration).toBe(top.items[1].start);
    expect(top.items[1].start + top.items[1].duration).toBe(4 * S);
    expect(top.items[0].transform).toMatchObject({ ...captionBox({ size: 0.05, position: 'bottom', maxLines: 1 }, { width: 1920, height: 1080 }) });
  });
});
