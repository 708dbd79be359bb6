import { describe, expect, it } from 'vitest';
import { EditRefused, applyEdit, refitBox, type ProjectEdit } from '../../../src/projects/edit';
import type { Project, SceneNode, TimelineItem } from '../../../src/projects/types';
import { S, clip, deepFreeze, project, scene, track } from './fixtures';

const items = (p: Project, sceneId = 's', n = 0, kind: 'video' | 'audio' = 'video') =>
  (p.flow.nodes.find((x) => x.id === sceneId) as SceneNode).timeline[kind][n].items;
const brief = (list: TimelineItem[]) => list.map((i) => [i.id.length > 8 ? 'new' : i.id, i.start / S, (i.start + i.duration) / S, (i.sourceIn ?? 0) / S]);
const refusal = (p: Project, e: ProjectEdit) => {
  try {
    applyEdit(p, e);
    return null;
  } catch (err) {
    expect(err).toBeInstanceOf(EditRefused);
    return (err as Error).message;
  }
};
const one = (list: TimelineItem[], extra: Partial<Project> = {}) => deepFreeze(project([scene('s', [track('v', list)])], extra));

describe('timeline edits', () => {
  it('placing 2 s at 1 s over a 0–4 s item leaves 0–1, the new item and 3–4 with its source moved', () => {
    const p = applyEdit(one([clip('a', 0, 4 * S)]), { op: 'place', track: 'v', item: clip('n', S, 2 * S) });
    expect(brief(items(p))).toEqual([
      ['a', 0, 1, 0],
      ['n', 1, 3, 0],
      ['new', 3, 4, 3],
    ]);
  });

  it.each([
    ['the start earlier than the source allows stops at the first frame', clip('a', 2 * S, 2 * S, { sourceIn: S }), { edge: 'start', to: 0 }, [['a', 1, 4, 0]]],
    ['the end later than the file stops at its last frame', clip('a', 0, 2 * S, { sourceIn: 58 * S }), { edge: 'end', to: 10 * S }, [['a', 0, 2, 58]]],
    ['the end of a shorter clip grows to the file end', clip('a', 0, 2 * S, { sourceIn: 57 * S }), { edge: 'end', to: 10 * S }, [['a', 0, 3, 57]]],
    ['the start later moves the source', clip('a', 0, 4 * S), { edge: 'start', to: S }, [['a', 1, 4, 1]]],
  ] as const)('trimming %s', (_, item, edge, expected) => {
    const p = applyEdit(one([item]), { op: 'trim', item: 'a', ...edge, ripple: false });
    expect(brief(items(p))).toEqual(expected);
  });

  it('a ripple trim of the start pulls the later items in on every ripple track', () => {
    const p0 = deepFreeze(project([scene('s', [track('v', [clip('a', 0, 4 * S), clip('b', 4 * S, S)]), track('w', [clip('c', 5 * S, S)]), track('x', [clip('d', 5 * S, S)], { ignoreRipple: true })])]));
    const p = applyEdit(p0, { op: 'trim', item: 'a', edge: 'start', to: S, ripple: true });
    expect(brief(items(p))).toEqual([
      ['a', 0, 3, 1],
      ['b', 3, 4, 0],
    ]);
    expect(brief(items(p, 's', 1))).toEqual([['c', 4, 5, 0]]);
    expect(brief(items(p, 's', 2))).toEqual([['d', 5, 6, 0]]);
  });

  it('speed 1 → 2 on a 4 s clip gives 2 s and moves its keyframes to half their times', () => {
    const c = clip('a', 0, 4 * S, { keyframes: [{ at: S, opacity: 0.5 }, { at: 3 * S, opacity: 1 }], volumeChanges: [{ at: 2 * S, volume: 0.5 }] });
    const p = applyEdit(one([c]), { op: 'speed', item: 'a', speed: 2 });
    const a = items(p)[0];
    expect(a.duration).toBe(2 * S);
    expect(a.speed).toBe(2);
    expect(a.keyframes!.map((k) => k.at)).toEqual([0.5 * S, 1.5 * S]);
    expect(a.volumeChanges!.map((k) => k.at)).toEqual([S]);
    expect(items(applyEdit(p, { op: 'speed', item: 'a', speed: 1 }))[0].speed).toBeUndefined();
  });

  it('splitting keeps the left id, gives the right piece the outgoing transition', () => {
    const p0 = one([clip('a', 0, 4 * S, { sourceIn: 10 * S, fadeIn: S, fadeOut: S }), clip('b', 4 * S, 4 * S, { sourceIn: 10 * S })]);
    const withT = applyEdit(p0, { op: 'transition', from: 'a', spec: { kind: 'dissolve', duration: S } });
    const p = applyEdit(withT, { op: 'split', item: 'a', at: 2 * S, id: 'r' } as ProjectEdit);
    const [l, r] = items(p);
    expect([l.id, l.duration, l.fadeIn, l.fadeOut]).toEqual(['a', 2 * S, S, undefined]);
    expect([r.id, r.sourceIn, r.fadeIn, r.fadeOut]).toEqual(['r', 12 * S, undefined, S]);
    expect((p.flow.nodes[0] as SceneNode).timeline.video[0].transitions.map((t) => [t.from, t.to])).toEqual([['r', 'b']]);
  });

  it('removing with ripple closes the merged spans', () => {
    const p = applyEdit(one([clip('a', 0, S), clip('b', S, S), clip('c', 2 * S, S), clip('d', 3 * S, S)]), { op: 'remove', items: ['b', 'c'], ripple: true });
    expect(brief(items(p))).toEqual([
      ['a', 0, 1, 0],
      ['d', 1, 2, 0],
    ]);
  });

  it('a transition is limited by the media on both sides', () => {
    const p0 = one([clip('a', 0, 4 * S, { sourceIn: 55 * S }), clip('b', 4 * S, 4 * S, { sourceIn: 0.2 * S })]);
    expect(refusal(p0, { op: 'transition', from: 'a', spec: { kind: 'dissolve', duration: S } })).toBe("There's only enough media for a 0.4 s transition here.");
    expect(refusal(p0, { op: 'transition', from: 'b', spec: { kind: 'dissolve', duration: S } })).toBe('A transition needs an item right after this one.');
  });

  it('detaching sound moves volume to a new sound on A1 and silences the clip', () => {
    const p = applyEdit(one([clip('a', S, 2 * S, { volume: 0.5, audioOffset: -2 * S, sourceIn: 5 * S })]), { op: 'detach-audio', item: 'a', sound: 'snd' });
    const s = (p.flow.nodes[0] as SceneNode).timeline.audio[0];
    expect(s.name).toBe('A1');
    expect(s.items[0]).toMatchObject({ id: 'snd', kind: 'sound', start: 0, duration: S, sourceIn: 6 * S, volume: 0.5 });
    expect(items(p)[0]).toMatchObject({ volume: 0 });
    expect(items(p)[0].audioOffset).toBeUndefined();
  });

  describe('lowering a sound under speech', () => {
    const music = (extra: Partial<TimelineItem> = {}) => ({ id: 'm', kind: 'sound', asset: 'A', start: S, duration: 10 * S, sourceIn: 0, ...extra });
    const lowered = (video: TimelineItem[], others: TimelineItem[] = [], m = music(), audioExtra = {}) => {
      const p0 = deepFreeze(project([scene('s', [track('v', video)], [track('a', [m]), track('b', others, audioExtra)])]));
      const out = items(applyEdit(p0, { op: 'lower-under-speech', item: 'm' }), 's', 0, 'audio')[0];
      return [out.volume, (out.volumeChanges ?? []).map((c) => [c.at / 1000, c.volume])];
    };
    it.each<[string, TimelineItem[], TimelineItem[], ReturnType<typeof lowered>]>([
      // A clip from 3 s to 5 s is 2–4 s in the sound's time: down 0.3 s before, up 0.3 s after.
      ['a clip in the middle', [clip('c', 3 * S, 2 * S)], [], [undefined, [[1700, 1], [2000, 0.25], [4000, 0.25], [4300, 1]]]],
      ['speech at its start lowers the base volume', [clip('c', S, S)], [], [0.25, [[1000, 0.25], [1300, 1]]]],
      ['gaps up to 0.616 s are bridged', [clip('c', 3 * S, S), clip('d', 4.6 * S, S)], [], [undefined, [[1700, 1], [2000, 0.25], [4600, 0.25], [4900, 1]]]],
      ['speech running past its end stays low', [clip('c', 9 * S, 5 * S)], [], [undefined, [[7700, 1], [8000, 0.25]]]],
      ['a silent clip and a held frame are not speech', [clip('c', 3 * S, S, { volume: 0 }), clip('h', 5 * S, S, { speed: 0 })], [], [undefined, []]],
      ['sound moved by its offset', [clip('c', 3 * S, S, { audioOffset: S })], [], [undefined, [[2700, 1], [3000, 0.25], [4000, 0.25], [4300, 1]]]],
      ['another sound counts', [], [{ id: 'o', kind: 'sound', asset: 'A', start: 5 * S, duration: S }], [undefined, [[3700, 1], [4000, 0.25], [5000, 0.25], [5300, 1]]]],
    ])('%s', (_, video, others, expected) => {
      expect(lowered(video, others)).toEqual(expected);
    });
    it('starts from the sound\'s own volume, replaces its points, and ignores muted tracks', () => {
      const m = music({ volume: 0.8, volumeChanges: [{ at: 5 * S, volume: 2 }] });
      expect(lowered([clip('c', 3 * S, S)], [], m)).toEqual([0.8, [[1700, 0.8], [2000, 0.2], [3000, 0.2], [3300, 0.8]]]);
      expect(lowered([], [{ id: 'o', kind: 'sound', asset: 'A', start: 5 * S, duration: S }], music(), { muted: true })).toEqual([undefined, []]);
    });
    it('refuses anything but a sound', () => {
      expect(refusal(one([clip('a', 0, S)]), { op: 'lower-under-speech', item: 'a' })).toBe('Only sounds can be lowered under speech.');
    });
  });

  it('images that fit the scene last until the other media end', () => {
    const p0 = deepFreeze(project([scene('s', [track('v', [clip('a', 0, 7 * S)]), track('w', [{ id: 'i', kind: 'image', asset: 'A', start: S, duration: S, fitScene: true }])])]));
    const p = applyEdit(p0, { op: 'put-marker', scene: 's', marker: { id: 'm', at: -5, name: 'x' } });
    expect(items(p, 's', 1)[0].duration).toBe(6 * S);
    expect((p.flow.nodes[0] as SceneNode).timeline.markers[0].at).toBe(0);
  });

  it.each<[string, ProjectEdit, string]>([
    ['a locked track', { op: 'split', item: 'l', at: S / 2 }, 'L is locked.'],
    ['an unknown item', { op: 'split', item: 'zz', at: 1 }, "That item doesn't exist."],
    ['a split outside the item', { op: 'split', item: 'a', at: 0 }, 'Split somewhere inside the item.'],
    ['a sound on a video track', { op: 'place', track: 'v', item: { id: 'n', kind: 'sound', asset: 'A', start: 0, duration: S } }, 'Audio goes on audio tracks.'],
    ['media not in the project', { op: 'place', track: 'v', item: { ...clip('n', 0, S), asset: 'X' } }, "That media isn't in the project."],
    ['an item without length', { op: 'place', track: 'v', item: clip('n', 0, 0) }, 'An item needs a length.'],
    ['speed out of range', { op: 'speed', item: 'a', speed: 8 }, 'The speed must be between 0.25× and 4×.'],
    ['speed of a held frame', { op: 'speed', item: 'h', speed: 2 }, "A held frame doesn't play. Change its length instead."],
    ['no gap', { op: 'close-gap', track: 'v', at: S / 2 }, "There's no gap there to close."],
    ['a roll with nothing after', { op: 'roll', item: 'h', to: 0 }, 'A roll needs an item right after this one.'],
    ['muting a video track', { op: 'update-track', track: 'v', changes: { muted: true } }, 'Video tracks are hidden, not muted.'],
    ['the only step', { op: 'remove-node', node: 's' }, 'A project needs at least one step.'],
    ['a route to no exit', { op: 'set-route', node: 's', outcome: 'next' }, "That exit isn't connected to anything."],
    ['an unknown op', { op: 'teleport' } as unknown as ProjectEdit, "This change isn't known to this version of the app."],
    ['a batch with one refusal', { op: 'batch', edits: [{ op: 'set-output', mode: 'both' }, { op: 'set-start', node: 'gone' }] }, "That step doesn't exist."],
  ])('refuses %s', (_, e, message) => {
    const p = deepFreeze(project([scene('s', [track('v', [clip('a', 0, S), clip('h', 3 * S, S, { speed: 0 })]), track('L', [clip('l', 0, S)], { locked: true })])]));
    expect(refusal(p, e)).toBe(message);
  });
});

describe('steps', () => {
  const chain = () =>
    deepFreeze(
      project([scene('s1', undefined, [], { next: 's2' }), scene('s2', undefined, [], { next: 's3' }), scene('s3')], {
        soundtracks: [{ id: 't', asset: 'A', startWith: 's1', endWith: ['s2'], sourceIn: 0, loop: false }],
      }),
    );

  it('removing the start makes its next step the start and relinks soundtracks', () => {
    const p = applyEdit(chain(), { op: 'remove-node', node: 's1' });
    expect(p.flow.start).toBe('s2');
    expect(p.soundtracks[0].startWith).toBe('s2');
    const q = applyEdit(chain(), { op: 'remove-node', node: 's2' });
    expect(q.flow.nodes[0].exits).toEqual({ next: 's3' });
    expect(q.soundtracks[0].endWith).toEqual(['s1']);
  });

  it.each([
    ['after a scene, taking over its exit', 's1', undefined, { next: 'n' }, { next: 's2' }],
    ['at the front', null, undefined, null, { next: 's1' }],
  ])('adding a step %s', (_, after, outcome, parentExits, ownExits) => {
    const p = applyEdit(chain(), { op: 'add-step', node: { id: 'n', type: 'scene', exits: {}, timeline: { video: [track('x')], audio: [], markers: [] } } as SceneNode, after, outcome });
    if (parentExits) expect(p.flow.nodes[0].exits).toEqual(parentExits);
    else expect(p.flow.start).toBe('n');
    expect(p.flow.nodes.find((n) => n.id === 'n')!.exits).toEqual(ownExits);
  });

  it('a branch gets its first free case, then "else", then a new case', () => {
    let p = deepFreeze(project([scene('s1'), { id: 'b', type: 'branch', cases: [{ id: 'case 1', when: { value: true } }], exits: {} }]));
    const add = (id: string) => (p = applyEdit(p, { op: 'add-step', node: { id, type: 'end', exits: {} }, after: 'b', outcome: 'next' }));
    add('e1');
    add('e2');
    add('e3');
    expect(p.flow.nodes[1].exits).toEqual({ 'case 1': 'e1', else: 'e2', 'case 2': 'e3' });
  });

  it('splitting a scene moves items, markers and typed captions to the new step', () => {
    const p0 = project([scene('s', [track('v', [clip('a', 0, 4 * S)])], [], { next: 'e' }), { id: 'e', type: 'end', exits: {} }]);
    (p0.flow.nodes[0] as SceneNode).timeline.markers = [{ id: 'm', at: 3 * S, name: 'M' }];
    p0.captions = [{ id: 'c', language: 'en', label: 'English', byAsset: {}, byScene: { s: [{ id: 'q', start: S, end: 3 * S, text: 'hi' }] } }];
    const p = applyEdit(deepFreeze(p0), { op: 'split-scene', scene: 's', at: 2 * S, id: 's2' });
    expect(p.flow.nodes.map((n) => n.id)).toEqual(['s', 's2', 'e']);
    expect(p.flow.nodes[0].exits).toEqual({ next: 's2' });
    expect(p.flow.nodes[1].exits).toEqual({ next: 'e' });
    expect(brief(items(p, 's2'))).toEqual([['new', 0, 2, 2]]);
    expect((p.flow.nodes[1] as SceneNode).timeline.markers[0].at).toBe(S);
    expect(p.captions[0].byScene.s).toEqual([{ id: 'q', start: S, end: 2 * S, text: 'hi' }]);
    expect(p.captions[0].byScene.s2).toMatchObject([{ start: 0, end: S, text: 'hi' }]);
  });
});

describe('project-wide edits', () => {
  it('caption cues go to the set of the primary language, one set per asset', () => {
    let p = deepFreeze(project([scene('s')]));
    p = applyEdit(p, { op: 'asset-captions', asset: 'A', language: 'en-GB', cues: [{ id: 'A-c1', start: 0, end: S, text: 'hi' }] });
    p = applyEdit(p, { op: 'asset-captions', asset: 'A', language: 'fr_FR', cues: [{ id: 'A-c1', start: 0, end: S, text: 'salut' }] });
    expect(p.captions.map((c) => [c.language, c.label, Object.keys(c.byAsset)])).toEqual([
      ['en', 'English', []],
      ['fr', 'French', ['A']],
    ]);
    p = applyEdit(p, { op: 'asset-captions', asset: 'A', language: 'fr', cues: [] });
    expect(p.captions[1].byAsset).toEqual({});
  });

  it('a colour given by an edit falls back like one read from a file', () => {
    const p0 = one([{ id: 't', kind: 'title', start: 0, duration: S, text: 'x', style: { font: 'system-ui', size: 0.05, weight: 400, align: 'center' } }]);
    const p = applyEdit(p0, { op: 'update', item: 't', changes: { style: { font: 'system-ui', size: 0.05, weight: 400, align: 'center', color: '#fff', background: '#000000,movie=x' } } });
    expect(items(p)[0].style).toEqual({ font: 'system-ui', size: 0.05, weight: 400, align: 'center', color: '#fff' });
  });

  it('changing the shape resizes the project, refits boxes and keeps each bake short side', () => {
    const p = applyEdit(one([clip('a', 0, S, { transform: { x: 0.7, y: 0.7, width: 0.25, height: 0.25, fit: 'cover' } })]), { op: 'set-shape', shape: 'tall' });
    expect([p.settings.width, p.settings.height]).toEqual([1080, 1920]);
    expect([p.bakes[0].video.width, p.bakes[0].video.height]).toEqual([1080, 1920]);
    const box = items(p)[0].transform!;
    expect(box.x + box.width).toBeCloseTo(0.95, 2);
    expect(box.y + box.height).toBeCloseTo(0.95, 2);
  });

  it('a scene keeps its last video track', () => {
    expect(refusal(one([]), { op: 'remove-track', track: 'v' })).toBe('A scene needs a video track.');
  });

  it('a full-frame box stays full frame', () => {
    expect(refitBox({ x: 0, y: 0, width: 1, height: 1 }, { width: 1920, height: 1080 }, { width: 1080, height: 1920 }, 'picture')).toEqual({ x: 0, y: 0, width: 1, height: 1 });
  });

  it('a soundtrack needs sound, or a picture when it shows one', () => {
    const p = deepFreeze(project([scene('s')], { assets: [{ id: 'I', kind: 'image', name: 'i.png', local: { path: 'Recordings/Images/i.png' } }] }));
    expect(refusal(p, { op: 'put-soundtrack', soundtrack: { id: 't', asset: 'I', startWith: 's', endWith: [], sourceIn: 0, loop: false } })).toBe('"i.png" has no sound.');
  });
});
