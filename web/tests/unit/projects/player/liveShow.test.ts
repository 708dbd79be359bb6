import { describe, expect, it } from 'vitest';
import { LiveShow } from '../../../../src/projects/player/liveShow';
import { stageAt, StageCache } from '../../../../src/projects/player/stage';
import type { FlowNode, InteractionNode, SceneNode, StepTransition } from '../../../../src/projects/types';
import { S, clip, project, scene, track } from '../fixtures';

const sceneOf = (id: string, seconds: number, exits: Record<string, string> = {}, extra: Partial<SceneNode> = {}): SceneNode => ({
  ...scene(id, [track(`${id}-v`, [clip(`${id}-c`, 0, seconds * S)])], [], exits),
  ...extra,
});
const prompt = (id: string, exits: Record<string, string>, extra: Partial<InteractionNode> = {}): InteractionNode => ({
  id,
  type: 'interaction',
  interaction: { kind: 'prompt', text: '<img src=x onerror=alert(1)>', button: 'Go' },
  backdrop: 'hold',
  exits,
  ...extra,
});
const dissolve = (seconds: number): StepTransition => ({ kind: 'dissolve', duration: seconds * S });

describe('LiveShow', () => {
  it('a question after a scene with a dissolve starts before the scene ends, by the dissolve (never more than the scene)', () => {
    for (const [len, overlap] of [[3, 1], [0.5, 0.5]]) {
      const show = new LiveShow(project([sceneOf('a', len, { next: 'q' }, { transitionOut: dissolve(1) }), prompt('q', {})] as FlowNode[]));
      show.extend(0);
      expect(show.visits.map((v) => [v.kind, v.start, v.overlapIn])).toEqual([
        ['scene', 0, undefined],
        ['question', (len - overlap) * S, { kind: 'dissolve', duration: overlap * S }],
      ]);
      expect(show.waiting?.id).toBe('q');
    }
  });

  it('a soundtrack ending at a question ends when the question is answered, not when it comes up', () => {
    const p = project([sceneOf('a', 2, { next: 'q' }), prompt('q', { next: 'b' }), sceneOf('b', 1)] as FlowNode[]);
    p.soundtracks = [{ id: 'm', asset: 'A', startWith: 'a', endWith: ['q'], sourceIn: 0, loop: false }];
    const show = new LiveShow(p);
    show.extend(0);
    expect(show.runs).toEqual([{ soundtrack: 'm', start: 0, end: null }]);
    show.extend(5 * S);
    expect(show.runs[0].end).toBeNull();
    show.respond({ kind: 'prompt' }, 7 * S);
    show.extend(7 * S);
    expect(show.runs[0].end).toBe(7 * S);
    expect(show.visits.map((v) => [v.node, v.start])).toEqual([['a', 0], ['q', 2 * S], ['b', 7 * S]]);
    show.extend(9 * S);
    expect(show.duration).toBe(8 * S);
  });

  it('steps that loop without playing end the show with a message', () => {
    const p = project([sceneOf('a', 1, { next: 'z' }), sceneOf('z', 0, { next: 'z2' }), sceneOf('z2', 0, { next: 'z' })] as FlowNode[]);
    const show = new LiveShow(p);
    show.extend(0);
    expect(show.duration).toBe(S);
    expect(show.error).toBe('The steps loop without playing anything.');
  });

  it('a first scene fades in through its transition colour, and the stage shows the open question', () => {
    const p = project([sceneOf('a', 2, { next: 'q' }, { transitionIn: { kind: 'fade', duration: S, color: '#ffffff' } }), prompt('q', {})] as FlowNode[]);
    const show = new LiveShow(p);
    show.extend(0);
    expect(show.visits[0].fadeIn).toEqual({ duration: S, color: '#ffffff' });
    const view = stageAt(p, show, 3 * S, { cache: new StageCache(p), playing: true, captionTrack: 'off' });
    expect(view.visits.map((v) => [v.kind, v.open, v.held])).toEqual([['scene', false, true], ['question', true, false]]);
  });
});
