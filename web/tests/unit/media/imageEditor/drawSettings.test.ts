import { describe, expect, it } from 'vitest';
import { defaultDrawSettings, parseDrawSettings, withRecent } from '../../../../src/media/imageEditor/drawSettings';

describe('draw settings', () => {
  it.each([
    ['nothing stored', null, {}],
    ['not JSON', '{', {}],
    ['one field of one tool', '{"brush":{"size":30}}', { brush: { ...defaultDrawSettings().brush, size: 30 } }],
    ['wrong types and unknown keys', '{"brush":{"size":"big","hardness":null},"fill":7,"extra":1,"color":"red"}', {}],
    ['recent colours, cleaned and capped', JSON.stringify({ recent: ['#000000', 'x', ...Array(20).fill('#123456')] }),
      { recent: ['#000000', ...Array(11).fill('#123456')] }],
  ])('merges %s over the defaults', (_, text, changed) => {
    expect(parseDrawSettings(text)).toEqual({ ...defaultDrawSettings(), ...changed });
  });

  it('puts a picked colour at the head of the recent ones, once', () => {
    expect(withRecent(['#000000', '#ffffff', '#e5484d'], '#E5484D')).toEqual(['#E5484D', '#000000', '#ffffff']);
    expect(withRecent(Array.from({ length: 12 }, (_, i) => `#0000${String(i).padStart(2, '0')}`), '#abcdef')).toHaveLength(12);
  });
});
