// Where a voiceover take is saved and how it is placed, applied through the store's edit
// function as the dialog does.
import { describe, expect, it } from 'vitest';
import { applyEdit } from '../../../src/projects/edit';
import { mediaHome, placeVoiceover, sceneExplanation, snapToFrame, voiceoverName } from '../../../src/projects/editor/voiceover';
import type { ProjectAsset, SceneNode } from '../../../src/projects/types';
import { clip, project, S, scene, track, video } from './fixtures';

const take: ProjectAsset = { id: 'T', kind: 'audio', name: 'Talk voiceover 1.webm', local: { path: 'Recordings/Audio/Talk voiceover 1.webm' }, duration: 4 * S };
const sound = (id: string, start: number, duration: number) => clip(id, start, duration, { kind: 'sound' });

describe('the take', () => {
  it.each([
    [[], 'Talk voiceover 1'],
    [['Recordings/Audio/Talk voiceover 1.webm', 'Recordings/Audio/sub/Talk voiceover 7.ogg'], 'Talk voiceover 8'],
    // Other projects' takes, and names that only look alike, don't count.
    [['Recordings/Audio/Talks voiceover 9.webm', 'Recordings/Audio/Talk voiceover 2b.webm', 'Recordings/Audio/Talk (1) voiceover 5.webm'], 'Talk voiceover 1'],
  ])('is named one above the highest existing: %j', (paths, name) => {
    expect(voiceoverName('Talk', paths)).toBe(name);
  });

  it('is a name with pattern characters taken as they are', () => {
    expect(voiceoverName('Q+A (v2)', ['Recordings/Audio/Q+A (v2) voiceover 3.webm'])).toBe('Q+A (v2) voiceover 4');
  });

  it('goes to the folder most of the project lives in', () => {
    const p = project([scene('s')]);
    p.assets = [video('a', S, { local: { path: 'Recordings/Video/Trip/a.mp4' } }), video('b', S, { local: { path: 'Recordings/Video/Trip/b.mp4' } }), video('c', S)];
    expect(mediaHome(p)).toBe('Recordings/Video/Trip');
    expect(mediaHome({ ...p, assets: [] })).toBe('');
  });
});

describe('what the dialog says', () => {
  it.each([
    [S, 6 * S, false, 'Recording starts at 0:01.0 and the scene plays without its sound so you can talk over it. Recording stops at the end of the scene, or when you press Stop.'],
    [S, 6 * S, true, 'Recording starts at 0:01.0 and the scene plays so you can talk over it. Recording stops at the end of the scene, or when you press Stop.'],
    [6 * S, 6 * S, false, 'Recording starts at 0:06.0, after the end of the scene, and continues until you press Stop.'],
  ])('from %d in a scene %d long (sound %s)', (at, length, soundOn, text) => {
    expect(sceneExplanation(at, length, soundOn)).toBe(text);
  });

  it('starts on a frame', () => {
    expect(snapToFrame(1_020_000, 25)).toBe(1_040_000);
    expect(snapToFrame(-5, 30)).toBe(0);
  });
});

describe('placing the take', () => {
  it('puts one sound item at the start point on the first free audio track, its early part left out, in one edit', () => {
    const s = scene('s', [track('V1', [clip('c', 0, 6 * S)])], [track('A1', [sound('m', 0, 2 * S)]), track('A2')]);
    const p = project([s]);
    const placed = placeVoiceover(s, take, S, 4 * S, 300_000)!;
    expect(placed.where).toBe('on Audio track 2 at 0:01.0');
    const after = applyEdit(p, placed.edit);
    const a2 = (after.flow.nodes[0] as SceneNode).timeline.audio[1];
    expect(a2.items.map((i) => [i.kind, i.asset, i.start, i.duration, i.sourceIn])).toEqual([['sound', 'T', S, 3_700_000, 300_000]]);
    expect(after.assets.map((a) => a.id)).toEqual(['A', 'T']);
  });

  it('adds an audio track when none is free, and names the only one without a number', () => {
    const busy = scene('s', [track('V1')], [track('A1', [sound('m', 0, 10 * S)])]);
    const placed = placeVoiceover(busy, take, 2 * S, 4 * S, 0)!;
    expect(placed.where).toBe('on Audio track 2 at 0:02.0');
    expect((applyEdit(project([busy]), placed.edit).flow.nodes[0] as SceneNode).timeline.audio.map((t) => t.items.length)).toEqual([1, 1]);

    const bare = scene('s', [track('V1')], []);
    const first = placeVoiceover(bare, take, 0, 4 * S, 0)!;
    expect(first.where).toBe('on Audio track at 0:00.0');
    expect((applyEdit(project([bare]), first.edit).flow.nodes[0] as SceneNode).timeline.audio).toHaveLength(1);
  });

  it('has nothing to place when the whole take came before the start point', () => {
    expect(placeVoiceover(scene('s'), take, 0, 4 * S, 4 * S)).toBeNull();
  });
});
