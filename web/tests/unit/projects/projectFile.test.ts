import { describe, expect, it } from 'vitest';
import {
  DAMAGED,
  FOREIGN,
  NEWER,
  NO_STEPS,
  ProjectFileError,
  assetFilePath,
  isStandInProject,
  nearestShape,
  newProject,
  parseProject,
  projectNameFromPath,
  serializeProject,
  shapeOf,
  shapeSize,
} from '../../../src/projects/projectFile';
import type { InteractionNode, SceneNode } from '../../../src/projects/types';
import { S, clip, project, scene, track } from './fixtures';

const text = (v: unknown) => JSON.stringify(v);
const base = () => JSON.parse(serializeProject(project([scene('s1')]))) as Record<string, unknown>;
const withChange = (f: (p: Record<string, any>) => void) => {
  const p = base();
  f(p);
  return text(p);
};
const refusal = (t: string) => {
  try {
    parseProject(t);
    return null;
  } catch (e) {
    expect(e).toBeInstanceOf(ProjectFileError);
    return (e as Error).message;
  }
};

describe('refusals, in their order', () => {
  it.each([
    ['not JSON', '{"format":', DAMAGED],
    ['a script', text({ version: 1, name: 'x', steps: [], assets: [] }), FOREIGN],
    ['no schema', withChange((p) => delete p.schema), FOREIGN],
    ['schema as text', withChange((p) => (p.schema = '1')), FOREIGN],
    ['a newer schema, otherwise whole', withChange((p) => (p.schema = 2)), NEWER],
    ['a newer schema without steps', withChange((p) => ((p.schema = 2), (p.flow.nodes = []))), NEWER],
    ['no steps', withChange((p) => (p.flow.nodes = [])), NO_STEPS],
    ['no flow', withChange((p) => delete p.flow), NO_STEPS],
    ['JSON null', 'null', FOREIGN],
    ['an array', '[]', FOREIGN],
  ])('%s', (_, t, message) => {
    expect(refusal(t)).toBe(message);
  });
});

describe('members of the wrong type are damage, not crashes later', () => {
  it.each([
    ['a null step', (p: any) => p.flow.nodes.push(null)],
    ['a duration as text', (p: any) => p.flow.nodes[0].timeline.video[0].items.push({ ...clip('c', 0, S), duration: '5' })],
    ['assets as an object', (p: any) => (p.assets = {})],
    ['an exit to a number', (p: any) => (p.flow.nodes[0].exits = { next: 3 })],
    ['a track without items list', (p: any) => (p.flow.nodes[0].timeline.video[0].items = 'x')],
    ['a bake card as text', (p: any) => (p.bakes[0].interactions.card = 'long')],
    ['a branch case without a condition', (p: any) => p.flow.nodes.push({ id: 'b', type: 'branch', cases: [{ id: 'case 1' }], exits: {} })],
    ['a settings width as text', (p: any) => (p.settings.width = '1920')],
    ['an interaction that is a list', (p: any) => p.flow.nodes.push({ id: 'q', type: 'interaction', interaction: [], exits: {} })],
  ])('%s', (_, f) => {
    expect(refusal(withChange(f))).toBe(DAMAGED);
  });

  it('keeps what it does not know: a step type, an interaction kind, item kinds and extra keys', () => {
    const t = withChange((p) => {
      p.extra = { a: [1, 2] };
      p.flow.nodes.push({ id: 'x', type: 'hologram', exits: { next: 's1' }, beam: { power: 3 } });
      p.flow.nodes.push({ id: 'q', type: 'interaction', interaction: { kind: 'poll', bars: 3 }, backdrop: 'hold', exits: {} });
      p.flow.nodes[0].timeline.video[0].items.push({ id: 'w', kind: 'widget', start: 0, duration: S, gadget: true });
      p.assets[0].local.extra = 1;
    });
    const p = parseProject(t);
    const again = serializeProject(p);
    expect(JSON.parse(again).extra).toEqual({ a: [1, 2] });
    expect(p.flow.nodes[1]).toEqual({ id: 'x', type: 'hologram', exits: { next: 's1' }, beam: { power: 3 } });
    expect((p.flow.nodes[2] as InteractionNode).interaction).toEqual({ kind: 'poll', bars: 3 });
    expect((p.assets[0].local as Record<string, unknown>).extra).toBe(1);
    expect(serializeProject(parseProject(again))).toBe(again);
  });
});

describe('migration and defaults', () => {
  it('a schema 1 file without output, soundtracks, variables or viewer', () => {
    const p = parseProject(
      withChange((p) => {
        delete p.output;
        delete p.soundtracks;
        delete p.flow.variables;
        delete p.flow.viewer;
      }),
    );
    expect(p.output).toEqual({ mode: 'both', route: {} });
    expect(p.soundtracks).toEqual([]);
    expect(p.flow.variables).toEqual([]);
    expect(p.flow.viewer).toEqual({ seek: 'free', chapters: true });
  });

  it.each([
    [{ next: 'a', 'case 1': 'b' }, { 'case 1': 'b', else: 'a' }],
    [{ next: 'a', else: 'c' }, { else: 'c' }],
    [{ 'case 1': 'b' }, { 'case 1': 'b' }],
  ])('a branch with exits %j reads as %j', (exits, expected) => {
    const p = parseProject(withChange((p) => p.flow.nodes.push({ id: 'br', type: 'branch', cases: [], exits })));
    expect(p.flow.nodes[1].exits).toEqual(expected);
  });

  it.each([
    ['cardDuration 3 s with showAnswer', { mode: 'card', cardDuration: 3 * S, showAnswer: true }, { mode: 'card', card: { question: 3 * S, answer: 3 * S } }],
    ['cardDuration alone', { mode: 'card', cardDuration: 2 * S }, { mode: 'card', card: { question: 2 * S } }],
    ['showAnswer false alone', { mode: 'skip', showAnswer: false }, { mode: 'skip', card: { question: 5 * S } }],
    ['no interactions at all', undefined, { mode: 'card', card: { question: 5 * S, answer: 4 * S } }],
    ['an empty interactions object', {}, { mode: 'card', card: { question: 5 * S, answer: 4 * S } }],
  ])('a bake with %s', (_, interactions, expected) => {
    const p = parseProject(
      withChange((p) => {
        if (interactions === undefined) delete p.bakes[0].interactions;
        else p.bakes[0].interactions = interactions;
      }),
    );
    expect(p.bakes[0].interactions).toEqual(expected);
  });

  it('fills a missing timeline, tracks lists and step exits; gives an empty bake list the default bake', () => {
    const p = parseProject(
      withChange((p) => {
        p.flow.nodes.push({ id: 's2', type: 'scene' });
        p.flow.nodes[0].timeline = { video: [{ id: 'v' }] };
        p.bakes = [];
      }),
    );
    expect((p.flow.nodes[1] as SceneNode).timeline).toEqual({ video: [], audio: [], markers: [] });
    expect(p.flow.nodes[1].exits).toEqual({});
    expect((p.flow.nodes[0] as SceneNode).timeline.video[0]).toEqual({ id: 'v', name: '', items: [], transitions: [] });
    expect(p.bakes).toHaveLength(1);
    expect(p.bakes[0].video).toMatchObject({ width: 1920, height: 1080, fps: 30, quality: 'standard' });
  });
});

describe('colours reach filters and CSS only in their three forms', () => {
  it.each([
    ['background with a filter tail', (p: any) => (p.settings.background = '#000000,movie=x'), (p: any) => p.settings.background, '#000000'],
    ['background #abc stays', (p: any) => (p.settings.background = '#abc'), (p: any) => p.settings.background, '#abc'],
    ['text colour as a CSS expression', (p: any) => p.flow.nodes[0].timeline.video[0].items.push({ id: 't', kind: 'title', start: 0, duration: S, text: 'x', style: { font: 'system-ui', size: 0.05, weight: 400, align: 'center', color: 'red;x:url(y)', background: '#00000080' } }), (p: any) => p.flow.nodes[0].timeline.video[0].items[0].style, { font: 'system-ui', size: 0.05, weight: 400, align: 'center', background: '#00000080' }],
    ['a question panel colour', (p: any) => p.flow.nodes.push({ id: 'q', type: 'interaction', interaction: { kind: 'prompt', text: 'x', button: 'Go' }, backdrop: { color: 'blue' }, style: { panel: '#12345', color: '#111827' }, exits: {} }), (p: any) => [p.flow.nodes[1].backdrop, p.flow.nodes[1].style], [{ color: '#000000' }, { color: '#111827' }]],
    ['a fade colour', (p: any) => (p.flow.nodes[0].transitionIn = { kind: 'fade', duration: S, color: '#fff:x' }), (p: any) => p.flow.nodes[0].transitionIn, { kind: 'fade', duration: S }],
    ['a caption highlight', (p: any) => p.captions.push({ id: 'c', language: 'en', label: 'English', byAsset: {}, byScene: {}, open: { font: 'system-ui', size: 0.05, weight: 700, align: 'center', position: 'bottom', maxLines: 2, wordHighlight: 'yellow' } }), (p: any) => p.captions[0].open.wordHighlight, undefined],
    ['a screen key colour', (p: any) => p.flow.nodes[0].timeline.video[0].items.push({ ...clip('k', 0, S), look: { key: { color: '0x00ff00' } } }), (p: any) => p.flow.nodes[0].timeline.video[0].items[0].look.key.color, '#00b140'],
  ])('%s', (_, change, read, expected) => {
    const p = parseProject(withChange(change));
    expect(read(p)).toEqual(expected);
  });
});

describe('asset paths from other devices pass the library rule', () => {
  it.each([
    ['Recordings/Video/a.mp4', 'Recordings/Video/a.mp4'],
    ['../../etc/passwd', null],
    ['Recordings/../../x.mp4', null],
    ['/etc/passwd', null],
    ['Recordings\\..\\x.mp4', null],
    ['', null],
  ])('%s → %s', (path, expected) => {
    expect(assetFilePath({ local: { path } })).toBe(expected);
  });

  it('a project with such a path still opens', () => {
    const p = parseProject(withChange((p) => (p.assets[0].local.path = '../../etc/passwd')));
    expect(p.assets[0].local.path).toBe('../../etc/passwd');
  });
});

describe('writing and naming', () => {
  it('serialises with tabs and a final newline, keys in the project order', () => {
    const t = serializeProject(newProject('Demo'));
    expect(t.endsWith('}\n')).toBe(true);
    expect(t.split('\n')[1]).toBe('\t"format": "teleprompter-project",');
    expect(Object.keys(JSON.parse(t))).toEqual(['format', 'schema', 'id', 'revision', 'name', 'updatedAt', 'settings', 'assets', 'captions', 'flow', 'output', 'bakes', 'soundtracks']);
  });

  it('a new project has one empty scene with one video track, the default bake and no route', () => {
    const p = newProject('Demo');
    expect(p.revision).toBe(0);
    expect(p.flow.nodes).toHaveLength(1);
    const s = p.flow.nodes[0] as SceneNode;
    expect(s.name).toBe('Scene 1');
    expect(s.timeline.video.map((t) => t.name)).toEqual(['V1']);
    expect(s.timeline.audio).toEqual([]);
    expect(p.flow.start).toBe(s.id);
    expect(p.output).toEqual({ mode: 'render', route: {} });
    expect(p.bakes[0]).toMatchObject({ name: 'Full video', path: { kind: 'route' }, interactions: { mode: 'card', card: { question: 5 * S, answer: 4 * S } }, fileName: '{project}' });
  });

  it.each([
    ['Projects/Demo.project.json', 'Demo'],
    ['Projects/Sub/My film (2).project.json', 'My film (2)'],
  ])('%s is named %s', (path, name) => expect(projectNameFromPath(path)).toBe(name));

  it.each([
    ['wide', 1920, 1080],
    ['tall', 1080, 1920],
    ['square', 1080, 1080],
    ['portrait', 1080, 1350],
    ['classic', 1440, 1080],
  ] as const)('shape %s is %d × %d', (shape, w, h) => {
    expect(shapeSize(shape)).toEqual({ width: w, height: h });
    expect(shapeOf(w, h)).toBe(shape);
  });

  it.each([
    [1280, 720, 'wide'],
    [1000, 1000, 'square'],
    [2000, 1000, 'wide'],
    [1000, 2000, 'tall'],
    [1300, 1000, 'classic'],
    [1200, 1000, 'wide'],
  ] as const)('a %d × %d file is nearest to %s', (w, h, shape) => expect(nearestShape(w, h)).toBe(shape));
});

describe('the stand-in files of the first "New project"', () => {
  it.each([
    [text({ version: 1, name: 'Old', steps: [], assets: [] }), true],
    [text({ version: 1, name: 'Old', steps: [{}], assets: [] }), false],
    [text({ version: 1, name: 'Old', steps: [], assets: [], more: 1 }), false],
    [text({ version: 2, name: 'Old', steps: [], assets: [] }), false],
    [text({ version: 1, name: 3, steps: [], assets: [] }), false],
    ['{"steps":[]}', false],
    ['nope', false],
  ])('%s is a stand-in: %s', (t, yes) => {
    expect(isStandInProject(t)).toBe(yes);
    expect(refusal(t)).toBe(t === 'nope' ? DAMAGED : FOREIGN);
  });
});

describe('tracks and scenes read back as written', () => {
  it('a scene with items keeps them in order', () => {
    const p = project([scene('s', [track('v', [clip('a', 0, S), clip('b', S, S)])])]);
    const back = parseProject(serializeProject(p));
    expect(back).toEqual(p);
  });
});
