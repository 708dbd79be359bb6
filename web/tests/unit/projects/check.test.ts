import { describe, expect, it } from 'vitest';
import { captionWarnings, checkProject, sharedLinkWarnings } from '../../../src/projects/check';
import { sceneCaptions } from '../../../src/projects/captions';
import type { FlowNode, Project } from '../../../src/projects/types';
import { S, clip, project, scene, track, video } from './fixtures';

const sc = (id: string, exits: Record<string, string> = {}) => scene(id, [track(`${id}v`, [clip(`${id}c`, 0, S)])], [], exits);
const messages = (p: Project) => checkProject(p).map((i) => `${i.severity[0].toUpperCase()} ${i.message}`);

describe('the project check', () => {
  it('a clean project has no issues', () => {
    expect(messages(project([sc('s', { next: 'e' }), { id: 'e', type: 'end', exits: {} }]))).toEqual([]);
  });

  it.each<[string, (p: Project) => void, string[]]>([
    ['an empty scene', (p) => ((p.flow.nodes[0] as any).timeline.video[0].items = []), ['W "s" is empty.']],
    ['overlapping items and a missing asset', (p) => (p.flow.nodes[0] as any).timeline.video[0].items.push(clip('x', S / 2, S, { asset: 'gone' })), ['E An item in "s" uses media that isn\'t in the project.', 'E Items overlap on sv in "s".'].reverse()],
    ['a clip past the file end', (p) => ((p.flow.nodes[0] as any).timeline.video[0].items[0].sourceIn = 59.5 * S), ['E An item in "s" runs past the end of "A.mp4".']],
    ['an exit to a deleted step', (p) => (p.flow.nodes[0].exits = { next: 'gone' }), ['E "s" has an exit (Next) to a deleted step.']],
    ['a step nothing leads to', (p) => p.flow.nodes.push(sc('lonely')), ['W Nothing leads to "lonely".']],
    ['a limit', (p) => (p.settings.limit = { seconds: 0.5, name: 'TikTok' }), ['W This video is longer than TikTok allows (0.5 seconds). Shorten it, or change the limit in Project settings.']],
    ['no bakes', (p) => (p.bakes = []), ["W This project isn't set up to export a video."]],
    ['a branch in a rendered video', (p) => {
      p.output.mode = 'render';
      p.flow.nodes[0].exits = { next: 'b' };
      p.flow.nodes.push({ id: 'b', type: 'branch', cases: [], exits: { else: 'e' } } as FlowNode, { id: 'e', type: 'end', exits: {} });
    }, ['W "Branch" has no cases yet, so it always takes the Otherwise exit.', '"Branch" chooses the next step while the project plays, so a rendered video can\'t use it. Set Output to Interactive or Both, or remove the step.'].map((m, n) => (n === 1 ? `E ${m}` : m))],
    ['a video route that loops', (p) => (p.flow.nodes[0].exits = { next: 's' }), ['E The steps loop back to "s", so the video would never end.']],
    ['a soundtrack from a deleted step', (p) => (p.soundtracks = [{ id: 't', asset: 'A', startWith: 'gone', endWith: [], sourceIn: 0, loop: false }]), ['E "A.mp4" starts at a deleted step.']],
    ['a soundtrack that never ends', (p) => (p.soundtracks = [{ id: 't', name: 'Music', asset: 'A', startWith: 's', endWith: [], sourceIn: 0, loop: false }]), ['W "Music" never ends on the path "s", so it plays until the project ends. Add a step on that path to Ends after.']],
  ])('%s', (_, change, expected) => {
    const p = project([sc('s')]);
    p.output.mode = 'render';
    change(p);
    expect(messages(p)).toEqual(expected);
  });

  it('names a long open path by its ends and counts the others', () => {
    const p = project([sc('a', { next: 'r' }), { id: 'r', type: 'random', exits: { 'path 1': 'b', 'path 2': 'c' } }, sc('b', { next: 'd' }), sc('c', { next: 'f' }), sc('d'), sc('f')]);
    p.output.mode = 'both';
    p.soundtracks = [{ id: 't', name: 'M', asset: 'A', startWith: 'a', endWith: [], sourceIn: 0, loop: false }];
    expect(messages(p)).toContain('W "M" never ends on the path "a" → … → "d" (and 1 more paths), so it plays until the project ends. Add a step on that path to Ends after.');
  });
});

describe('captions of a scene', () => {
  const p = () => {
    const q = project([scene('s', [track('v1', [clip('x', 0, 4 * S, { sourceIn: 10 * S })]), track('v2', [clip('y', S, 2 * S, { asset: 'B' })])])], {});
    q.assets.push(video('B', 10 * S));
    q.captions = [
      {
        id: 'en',
        language: 'en',
        label: 'English',
        byAsset: {
          A: [{ id: 'A-c1', start: 10 * S, end: 12 * S, text: 'from A' }],
          B: [{ id: 'B-c1', start: 0, end: S, text: 'from B' }],
        },
        byScene: { s: [{ id: 't', start: 3 * S, end: 4 * S, text: 'typed' }] },
      },
    ];
    return q;
  };

  it('the lower track wins where two captioned recordings play together', () => {
    expect(sceneCaptions(p(), 'en', 's').map((c) => [c.text, c.start / S, c.end / S])).toEqual([
      ['from A', 0, 2],
      ['typed', 3, 4],
    ]);
  });

  it('"Captions from" turns the order round, and the warning names both files', () => {
    const q = p();
    (q.flow.nodes[0] as any).captionsFrom = 'B';
    expect(sceneCaptions(q, 'en', 's').map((c) => c.text)).toEqual(['from B', 'typed']);
    expect(captionWarnings(q).map((i) => i.message)).toEqual([
      '"s" plays more than one captioned recording at the same time, so only B.mp4\'s captions show, not A.mp4\'s. To change which captions show, use Captions from in the step\'s settings.',
    ]);
  });

  it('a project with sound and no captions is warned about; a picture soundtrack that plays on during questions too', () => {
    const q = project([sc('s', { next: 'q' }), { id: 'q', type: 'interaction', interaction: { kind: 'prompt', text: 'x', button: 'Go' }, backdrop: 'hold', exits: {} }]);
    q.soundtracks = [{ id: 't', name: 'Loop', asset: 'A', startWith: 's', endWith: [], sourceIn: 0, loop: true, picture: { fit: 'cover' } }];
    expect(captionWarnings(q)).toHaveLength(1);
    expect(sharedLinkWarnings(q)[0].message).toContain('"Loop" behind its steps');
  });
});
