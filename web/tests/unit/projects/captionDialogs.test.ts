// The captions dialogs' edits, applied through the store's edit function as the editor does.
import { describe, expect, it } from 'vitest';
import { applyEdit } from '../../../src/projects/edit';
import { burnStyle, textLayerTimeline } from '../../../src/projects/editor/captionDialogs';
import { CAPTION_PRESETS } from '../../../src/projects/titles';
import type { SceneNode } from '../../../src/projects/types';
import { clip, project, S, scene, track } from './fixtures';

describe('text layer from captions', () => {
  const captioned = () => {
    // The clip starts 2 s into the scene and 1 s into its file.
    const p = project([scene('s', [track('V1', [clip('a', 2 * S, 5 * S, { sourceIn: S })])])]);
    p.captions = [
      {
        id: 'en',
        language: 'en',
        label: 'English',
        byAsset: { A: [{ id: 'c1', start: S, end: 3 * S, text: '<b>Hello</b>' }, { id: 'c2', start: 10 * S, end: 11 * S, text: 'after the cut' }] },
        byScene: {},
      },
    ];
    return p;
  };

  it('puts each caption the scene plays on a new top track as text, in scene time, in one edit', () => {
    const p = captioned();
    const s = p.flow.nodes[0] as SceneNode;
    const timeline = textLayerTimeline(p, s, 'en')!;
    const after = applyEdit(p, { op: 'update-scene', scene: 's', changes: { timeline } });
    const top = (after.flow.nodes[0] as SceneNode).timeline.video.at(-1)!;
    expect(top.name).toBe('V2');
    expect(top.items.map((i) => [i.kind, i.text, i.start, i.duration])).toEqual([['title', '<b>Hello</b>', 2 * S, 2 * S]]);
    // A copy: the caption set is untouched.
    expect(after.captions).toEqual(p.captions);
  });

  it('has nothing to make for a set with no cues in the scene', () => {
    const p = captioned();
    expect(textLayerTimeline(p, p.flow.nodes[0] as SceneNode, 'missing')).toBeNull();
  });
});

describe('burned-in look', () => {
  it.each([
    ['bottom', 2, false, { position: 'bottom', maxLines: 2, wordHighlight: undefined }],
    ['top', 1, true, { position: 'top', maxLines: 1, wordHighlight: '#ffd60a' }],
  ] as const)('%s, %i line(s), highlight %s', (position, lines, highlight, want) => {
    const style = burnStyle(CAPTION_PRESETS[0].style, position, lines, highlight);
    expect({ position: style.position, maxLines: style.maxLines, wordHighlight: style.wordHighlight }).toEqual(want);
  });

  it('keeps a preset\'s own highlight colour', () => {
    const big = CAPTION_PRESETS.find((p) => p.id === 'big')!;
    expect(burnStyle(big.style, 'bottom', 1, true).wordHighlight).toBe('#32d74b');
  });
});
