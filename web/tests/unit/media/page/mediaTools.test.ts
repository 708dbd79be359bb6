// The media page's tool tabs and their locks, the quality tool's conversion options, and the
// picture tool's preview styles.
import { describe, expect, it } from 'vitest';
import { tabLock, toolTabs, type TabFacts } from '../../../../src/media/page/tabs';
import { qualityOptions, canSaveQualityOver } from '../../../../src/media/page/quality';
import { pictureCss, DEFAULT_PICTURE } from '../../../../src/media/tools/picture';

describe('tool tabs', () => {
  const base: TabFacts = { kind: 'video', hasPicture: true, canCut: true, canConvert: true };
  it.each<[string, Partial<TabFacts>, string[]]>([
    ['a video in the app', {}, ['cut', 'speed', 'sound', 'picture', 'captions', 'chapters', 'quality']],
    ['a video in a browser', { canConvert: false }, ['cut', 'speed', 'sound', 'picture', 'captions', 'chapters']],
    ['a video without a picture', { hasPicture: false }, ['cut', 'speed', 'sound', 'captions', 'chapters']],
    ['a sound', { kind: 'audio' }, ['cut', 'speed', 'sound', 'captions', 'chapters']],
    ['a file that cannot be cut here', { canCut: false }, ['captions', 'chapters', 'quality']],
    ['a picture', { kind: 'image' }, []],
  ])('%s', (_, facts, ids) => {
    expect(toolTabs({ ...base, ...facts }).map((t) => t.id)).toEqual(ids);
  });

  it('call captions a transcript for sound, and carry their tips', () => {
    expect(toolTabs({ ...base, kind: 'audio' }).find((t) => t.id === 'captions')?.label).toBe('Transcript');
    expect(toolTabs(base).find((t) => t.id === 'captions')?.label).toBe('Captions');
    expect(toolTabs(base).find((t) => t.id === 'quality')?.tip).toBe('Lower the size, quality or frame rate for a smaller file');
  });

  it('are locked by an open editor or a running conversion', () => {
    expect(tabLock({ editing: null, converting: false })).toBeNull();
    expect(tabLock({ editing: 'chapters', converting: false })).toBe("Save or cancel what's open first");
    expect(tabLock({ editing: 'captions', converting: true })).toBe("Save or cancel what's open first");
    expect(tabLock({ editing: null, converting: true })).toBe('Wait for the quality changes to finish, or stop them');
  });
});

describe('quality conversion', () => {
  const hd = { width: 1920, height: 1080, fps: 30 };
  it.each([
    ['720p standard from 1080p30', hd, { height: 720, fps: 30, quality: 'standard' as const }, { videoKbps: 2765, audioKbps: 160, height: 720 }],
    ['the source size and rate ask for neither', hd, { height: 1080, fps: 30, quality: 'high' as const }, { videoKbps: 9953, audioKbps: 192 }],
    ['a lower rate is asked for', hd, { height: 1080, fps: 24, quality: 'draft' as const }, { videoKbps: 2488, audioKbps: 96, fps: 24 }],
    ['29.97 at 30 is no change', { ...hd, fps: 29.97 }, { height: 1080, fps: 30, quality: 'standard' as const }, { videoKbps: 6221, audioKbps: 160 }],
    ['never below 150 kbit/s', { width: 320, height: 240, fps: 10 }, { height: 240, fps: 10, quality: 'draft' as const }, { videoKbps: 150, audioKbps: 96 }],
  ])('%s', (_, source, choice, want) => {
    expect(qualityOptions(source, choice)).toEqual(want);
  });

  it('saves over only MP4 and MOV files', () => {
    expect(['a.mp4', 'a.MOV', 'a.m4v', 'a.webm', 'a.mkv'].map(canSaveQualityOver)).toEqual([true, true, true, false, false]);
  });
});

describe('picture preview', () => {
  it('shows nothing for unchanged settings, and the filters, turn and mirror otherwise', () => {
    expect(pictureCss(DEFAULT_PICTURE)).toEqual({ filter: '', transform: '', clipPath: '' });
    const css = pictureCss({ turns: 1, mirrored: true, adjust: { brightness: 100, contrast: -50, saturation: 0 } });
    expect(css.filter).toBe('brightness(2) contrast(0.5) saturate(1)');
    expect(css.transform).toBe('rotate(90deg) scaleX(-1)');
  });
});
