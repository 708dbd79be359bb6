// Detaching a clip's sound, applied through the store's edit function as the editor does.
import { describe, expect, it } from 'vitest';
import { applyEdit, type ProjectEdit } from '../../../src/projects/edit';
import { detachAudio } from '../../../src/projects/editor/actions';
import type { Project, SceneNode } from '../../../src/projects/types';
import { clip, project, S, scene, track } from './fixtures';

function storeOf(p: Project) {
  const store = {
    project: p,
    error: null as string | null,
    edits: 0,
    apply(e: ProjectEdit) {
      store.project = applyEdit(store.project, e);
      store.edits++;
      return true;
    },
  };
  return store;
}
const first = (p: Project) => p.flow.nodes[0] as SceneNode;

describe('detaching a clip\'s sound', () => {
  it('puts the sound on a free audio track with the clip\'s timing and speed, and silences the clip, in one edit', () => {
    const s = scene('s', [track('V1', [clip('c', 2 * S, 4 * S, { sourceIn: S, speed: 2, volume: 0.5, fadeIn: S })])], [track('A1', [clip('m', 0, S, { kind: 'sound' })])]);
    const store = storeOf(project([s]));
    const id = detachAudio(store as never, s, 'c')!;
    expect(store.edits).toBe(1);
    const after = first(store.project);
    const sound = after.timeline.audio[0].items.find((i) => i.id === id)!;
    expect(sound).toMatchObject({ kind: 'sound', asset: 'A', start: 2 * S, duration: 4 * S, sourceIn: S, speed: 2, volume: 0.5, fadeIn: S });
    expect(after.timeline.video[0].items[0].volume).toBe(0);
  });

  it('adds an audio track when none is free, and refuses a locked clip with its sentence', () => {
    const busy = scene('s', [track('V1', [clip('c', 0, 4 * S)])], [track('A1', [clip('m', 0, 10 * S, { kind: 'sound' })])]);
    const store = storeOf(project([busy]));
    expect(detachAudio(store as never, busy, 'c')).not.toBeNull();
    expect(first(store.project).timeline.audio.map((t) => t.items.length)).toEqual([1, 1]);

    const locked = scene('s', [track('V1', [clip('c', 0, 4 * S)], { locked: true })]);
    const refused = storeOf(project([locked]));
    expect(detachAudio(refused as never, locked, 'c')).toBeNull();
    expect(refused.error).toBe('That item is on a locked track. Unlock the track to change it.');
    expect(refused.edits).toBe(0);
  });
});

describe('volume points', () => {
  it('keeps one point per time, in time order, and drops the list when the last goes', async () => {
    const { withVolumePoint, withoutVolumePoint } = await import('../../../src/projects/editor/inspector');
    let points = withVolumePoint(undefined, 2 * S, 0.5);
    points = withVolumePoint(points, S, 1);
    points = withVolumePoint(points, 2 * S, 0.2);
    expect(points).toEqual([{ at: S, volume: 1 }, { at: 2 * S, volume: 0.2 }]);
    expect(withoutVolumePoint(points, S)).toEqual([{ at: 2 * S, volume: 0.2 }]);
    expect(withoutVolumePoint([{ at: S, volume: 1 }], S)).toBeUndefined();
  });
});
