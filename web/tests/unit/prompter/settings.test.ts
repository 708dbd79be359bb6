// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  defaultPrompterSettings,
  loadPrompterSettings,
  sanitisePrompterSettings,
  savePrompterSettings,
} from '../../../src/prompter/settings';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('sanitisePrompterSettings', () => {
  it('gives the defaults for anything that is not a record', () => {
    for (const v of [null, undefined, 5, 'text', [1]]) expect(sanitisePrompterSettings(v)).toEqual(defaultPrompterSettings);
  });

  it.each([
    [{ fontSize: 66 }, { textScale: 1.5 }],
    [{ fontSize: 66, textScale: 'big' }, { textScale: 1 }],
    [{ fontSize: 66, textScale: null }, { textScale: 1.5 }],
    [{ textScale: 9 }, { textScale: 2.75 }],
    [{ readingStrip: true }, { readingStrip: 'after' }],
    [{ readingStrip: 'sideways' }, { readingStrip: 'off' }],
    [{ readingStrip: 'line' }, { readingStrip: 'line' }],
    [{ lineLength: null }, { lineLength: null }],
    [{ lineLength: 100 }, { lineLength: 75 }],
    [{ lineLength: 52 }, { lineLength: 52 }],
    [{ lineLength: 47.5 }, { lineLength: 48 }],
    [{}, { lineLength: 60 }],
    [{ lineLength: '50' }, { lineLength: 60 }],
    [{ linesAbove: 2.5 }, { linesAbove: 3 }],
    [{ linesAbove: -1 }, { linesAbove: 0 }],
    [{ wpm: 137 }, { wpm: 137 }],
    [{ wpm: 300 }, { wpm: 260 }],
    [{ wpm: '140' }, { wpm: 140 }],
    [{ wpm: Infinity }, { wpm: 140 }],
    [{ font: 'toString' }, { font: 'standard' }],
    [{ font: 'lexend' }, { font: 'lexend' }],
    [{ mode: 'Timed' }, { mode: 'voice' }],
    [{ mode: 'timed' }, { mode: 'timed' }],
    [{ mirror: 'yes', clickerKeys: false }, { mirror: false, clickerKeys: false }],
    [{ stripDim: 0, stripShade: 1, besideShare: 0.1 }, { stripDim: 0.1, stripShade: 0.3, besideShare: 0.25 }],
    [{ scriptPath: 7 }, { scriptPath: null }],
    [{ scriptPath: 'Scripts/a.md' }, { scriptPath: 'Scripts/a.md' }],
  ])('%j', (stored, expected) => {
    expect(sanitisePrompterSettings(stored)).toMatchObject(expected);
  });

  it('drops keys it does not know', () => {
    expect(Object.keys(sanitisePrompterSettings({ other: 1, fontSize: 44 }))).toEqual(Object.keys(defaultPrompterSettings));
  });
});

describe('stored prompter settings', () => {
  it('reads the defaults without a record or from text that is not JSON', () => {
    expect(loadPrompterSettings()).toEqual(defaultPrompterSettings);
    localStorage.setItem('prompter.settings', '{oops');
    expect(loadPrompterSettings()).toEqual(defaultPrompterSettings);
  });

  it('saves the whole record in table order and ignores a failed write', () => {
    savePrompterSettings({ ...defaultPrompterSettings, wpm: 200, scriptPath: 'Scripts/x.txt' });
    const text = localStorage.getItem('prompter.settings')!;
    expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(defaultPrompterSettings));
    expect(loadPrompterSettings()).toMatchObject({ wpm: 200, scriptPath: 'Scripts/x.txt' });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(() => savePrompterSettings(defaultPrompterSettings)).not.toThrow();
  });

  it('follows a change stored by another window without saving it back', async () => {
    vi.resetModules();
    const live = await import('../../../src/prompter/prompterSettings.svelte');
    live.updatePrompterSettings({ textScale: 1.2 });
    expect(live.prompterSettings.textScale).toBe(1.2);
    localStorage.setItem('prompter.settings', JSON.stringify({ textScale: 2 }));
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    window.dispatchEvent(new StorageEvent('storage', { key: 'prompter.settings' }));
    expect(live.prompterSettings.textScale).toBe(2);
    expect(setItem).not.toHaveBeenCalled();
  }, 30_000);
});
