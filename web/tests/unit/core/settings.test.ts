// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { defaultSettings, sanitizeSettings } from '../../../src/core/settings.svelte';

// Loading the store afresh re-evaluates Svelte's runtime too; give it room on a busy machine.
const fresh = { timeout: 30_000 };

type Store = typeof import('../../../src/core/settings.svelte') & {
  flushSync: () => void;
  FakeHost: typeof import('../../support/fakeHost').FakeHost;
};

async function freshStore(stored?: string): Promise<Store> {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('app.settings', stored);
  vi.resetModules();
  // The store and the test must share one Svelte runtime, so both load after the reset.
  const { flushSync } = await import('svelte');
  const { FakeHost } = await import('../../support/fakeHost');
  return { ...(await import('../../../src/core/settings.svelte')), flushSync, FakeHost };
}

beforeEach(() => {
  document.documentElement.style.fontSize = '';
});

afterEach(() => {
  delete (window as { __webhost?: unknown }).__webhost;
  vi.restoreAllMocks();
});

describe('sanitizeSettings', () => {
  it('keeps each valid key and drops each broken one to its default', () => {
    const out = sanitizeSettings({
      countdownSeconds: '5',
      cameraFps: 29.6,
      deviceName: '   Studio   ',
      speechEngine: '',
      language: '',
      trashDays: 90,
      unknownKey: 1,
    });
    expect(out).toEqual({
      ...defaultSettings,
      countdownSeconds: 5,
      cameraFps: 30,
      deviceName: 'Studio',
      speechEngine: null,
      language: 'auto',
      trashDays: 90,
    });
    expect(Object.keys(out)).toHaveLength(34);
    expect(Object.keys(out)[0]).toBe('prompterWindow');
    expect(Object.keys(out)[33]).toBe('language');
  });

  it.each([
    ['cameraFps', 0.5, 30],
    ['cameraFps', 61, 30],
    ['cameraFps', 60.4, 30],
    ['cameraFps', 60, 60],
    ['cameraFps', 1.4, 1],
    ['cameraFps', 1.5, 2],
    ['cameraFps', Number.NaN, 30],
    ['cameraFps', Infinity, 30],
    ['cameraFps', '30', 30],
    ['countdownSeconds', 4, 5],
    ['countdownSeconds', 0, 0],
    ['videoMbps', 2.5, 2.5],
    ['videoMbps', '8', 8],
    ['followNextLineAt', 0.9, 0.9],
    ['followSettleMs', 0, 0],
    ['textSize', 1.15, 1.15],
    ['textSize', 1.2, 1],
    ['prompterOnTop', 'false', true],
    ['prompterOnTop', false, false],
    ['prompterDisplay', 7, ''],
    ['speechEngine', 'whisper', 'whisper'],
    ['language', 'xx', 'xx'],
    ['recordSource', 'Camera', 'camera'],
    ['takeLayout', 'stack-below', 'stack-below'],
  ])('%s = %j reads as %j', (key, value, expected) => {
    expect(sanitizeSettings({ [key]: value })[key as keyof ReturnType<typeof sanitizeSettings>]).toEqual(expected);
  });

  it('cuts the device name to 40 UTF-16 units without splitting a surrogate pair', () => {
    const fifty = 'abcdefghij'.repeat(5);
    expect(sanitizeSettings({ deviceName: fifty }).deviceName).toBe(fifty.slice(0, 40));
    // 39 plain units, then an emoji whose pair would straddle the cut.
    const straddling = 'x'.repeat(39) + '🎙️ studio';
    expect(sanitizeSettings({ deviceName: straddling }).deviceName).toBe('x'.repeat(39));
    const fits = 'x'.repeat(38) + '🎙';
    expect(sanitizeSettings({ deviceName: fits + 'more' }).deviceName).toBe(fits);
  });

  it.each([null, 42, '"text"', [1, 2], undefined])('turns %j into the defaults', (value) => {
    expect(sanitizeSettings(value)).toEqual(defaultSettings);
  });
});

describe('the stored object', fresh, () => {
  it.each([
    ['nothing stored', undefined],
    ['not JSON', '{countdownSeconds: 3'],
    ['a JSON number', '12'],
    ['JSON null', 'null'],
  ])('%s gives the defaults and writes nothing', async (_name, stored) => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const { appSettings, defaultSettings } = await freshStore(stored);
    setItem.mockClear();
    expect({ ...appSettings }).toEqual(defaultSettings);
    expect(setItem).not.toHaveBeenCalled();
    expect(localStorage.getItem('app.settings')).toBe(stored ?? null);
  });

  it('loads the example object with each key by its own rule', async () => {
    const { appSettings } = await freshStore(
      JSON.stringify({ countdownSeconds: '5', cameraFps: 29.6, deviceName: '   Studio   ', speechEngine: '', language: '' }),
    );
    expect([
      appSettings.countdownSeconds,
      appSettings.cameraFps,
      appSettings.deviceName,
      appSettings.speechEngine,
      appSettings.language,
    ]).toEqual([5, 30, 'Studio', null, 'auto']);
  });

  it('writes the whole sanitised object on a change and stores no foreign keys', async () => {
    const { appSettings, setSettings, settingsKeys } = await freshStore(JSON.stringify({ countdownSeconds: 10 }));
    setSettings({ trashDays: 90, notASetting: 'x' } as Record<string, unknown>);
    setSettings({ countdownSeconds: 4 });
    const stored = JSON.parse(localStorage.getItem('app.settings')!);
    expect(Object.keys(stored)).toEqual([...settingsKeys]);
    expect(stored.trashDays).toBe(90);
    expect(stored.countdownSeconds).toBe(5);
    expect(appSettings.countdownSeconds).toBe(5);
    expect('notASetting' in stored).toBe(false);
  });

  it('keeps the change in the page when storage refuses the write', async () => {
    const { appSettings, setSettings } = await freshStore();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => setSettings({ textSize: 1.5 })).not.toThrow();
    expect(appSettings.textSize).toBe(1.5);
  });

  it("follows another window's writes and removal of the key, ignoring other keys", async () => {
    const { appSettings } = await freshStore(JSON.stringify({ trashDays: 7 }));
    expect(appSettings.trashDays).toBe(7);
    localStorage.setItem('app.settings', JSON.stringify({ trashDays: 90, textSize: 2 }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'other' }));
    expect(appSettings.trashDays).toBe(7);
    window.dispatchEvent(new StorageEvent('storage', { key: 'app.settings' }));
    expect([appSettings.trashDays, appSettings.textSize]).toEqual([90, 2]);
    localStorage.removeItem('app.settings');
    window.dispatchEvent(new StorageEvent('storage', { key: null }));
    expect(appSettings.trashDays).toBe(90);
    window.dispatchEvent(new StorageEvent('storage', { key: 'app.settings' }));
    expect(appSettings.trashDays).toBe(30);
  });
});

describe('text size', fresh, () => {
  it('scales the root font in a browser and follows changes', async () => {
    const { applyTextSize, setSettings, isNarrower, flushSync } = await freshStore();
    const stop = applyTextSize();
    flushSync();
    expect(document.documentElement.style.fontSize).toBe('');
    expect(isNarrower(900, 768)).toBe(false);
    setSettings({ textSize: 1.3 });
    flushSync();
    expect(document.documentElement.style.fontSize).toBe('130%');
    expect(isNarrower(900, 768)).toBe(true);
    setSettings({ textSize: 1.15 });
    flushSync();
    expect(document.documentElement.style.fontSize).toBe('115%');
    setSettings({ textSize: 1 });
    flushSync();
    expect(document.documentElement.style.fontSize).toBe('');
    stop();
  });

  it('zooms the webview in the desktop app and leaves the root font alone', async () => {
    const { applyTextSize, setSettings, isNarrower, flushSync, FakeHost } = await freshStore();
    (window as { __webhost?: unknown }).__webhost = {};
    const host = new FakeHost().install('main');
    const zooms: number[] = [];
    host.handle('plugin:webview|set_webview_zoom', ({ value }) => {
      zooms.push(value);
      if (value === 2) throw new Error('no webview');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stop = applyTextSize();
    flushSync();
    setSettings({ textSize: 1.3 });
    flushSync();
    setSettings({ textSize: 2 });
    flushSync();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Text size: no zoom', expect.anything()));
    expect(zooms).toEqual([1, 1.3, 2]);
    expect(document.documentElement.style.fontSize).toBe('');
    expect(isNarrower(900, 768)).toBe(false);
    stop();
  });
});
