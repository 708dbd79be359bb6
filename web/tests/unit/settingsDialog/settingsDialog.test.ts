// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import {
  engineHelp,
  followAtDefaults,
  followLeadList,
  headStartList,
  languageChoices,
  settleList,
  syncErrorLine,
  syncNewHelp,
  textSizeChoices,
} from '../../../src/core/settingsDialog/choices';
import {
  clearDeviceReports,
  deviceReportsKey,
  readDeviceReports,
  recordDeviceReport,
  type DeviceReport,
} from '../../../src/core/settingsDialog/deviceReports';
import { answerOpenSettings, openSettings, registerSettingsOpener } from '../../../src/core/settingsDialog/opener';
import { defaultSettings, followDefaults } from '../../../src/core/settings.svelte';

afterEach(() => {
  localStorage.clear();
  uninstallFakeHost();
  delete (window as unknown as Record<string, unknown>).__webhost;
});

const camera = (at: string, over: Partial<DeviceReport> = {}): DeviceReport => ({
  kind: 'videoinput',
  deviceId: 'cam-1',
  firstSeenAt: at,
  lastSeenAt: at,
  userAgent: 'test',
  platform: 'Linux',
  supportedConstraints: { width: true },
  appNotes: 'preset=1080p, fps=30',
  ...over,
});

describe('device reports', () => {
  it('keeps one entry per device with the first and the latest time', () => {
    recordDeviceReport(camera('2026-01-01T10:00:00.000Z', { settings: { width: 1280 } }));
    recordDeviceReport(camera('2026-01-02T10:00:00.000Z', { appNotes: 'preset=720p, fps=30' }));
    recordDeviceReport(camera('2026-01-03T10:00:00.000Z', { kind: 'audioinput', appNotes: 'audioBitsPerSecond=128000' }));
    const list = readDeviceReports();
    expect(list).toHaveLength(2);
    expect(list[0]).toMatchObject({
      firstSeenAt: '2026-01-01T10:00:00.000Z',
      lastSeenAt: '2026-01-02T10:00:00.000Z',
      appNotes: 'preset=720p, fps=30',
      settings: { width: 1280 },
    });
  });

  it('takes the new first time when the old entry has none', () => {
    recordDeviceReport(camera('', { lastSeenAt: '2026-01-01T00:00:00.000Z' }));
    recordDeviceReport(camera('2026-01-05T00:00:00.000Z'));
    expect(readDeviceReports()[0].firstSeenAt).toBe('2026-01-05T00:00:00.000Z');
  });

  it.each([
    ['nothing', null],
    ['text that is not JSON', '{oops'],
    ['JSON that is no array', '{"kind":"videoinput"}'],
  ])('reads %s as an empty list', (_, stored) => {
    if (stored !== null) localStorage.setItem(deviceReportsKey, stored);
    expect(readDeviceReports()).toEqual([]);
  });

  it('clears the stored list', () => {
    recordDeviceReport(camera('2026-01-01T10:00:00.000Z'));
    clearDeviceReports();
    expect(localStorage.getItem(deviceReportsKey)).toBeNull();
  });
});

describe('the opener', () => {
  it('opens through the recorded opener and removes only its own', () => {
    expect(openSettings('speech')).toBe(false);
    const first = vi.fn();
    const second = vi.fn();
    const removeFirst = registerSettingsOpener(first);
    const removeSecond = registerSettingsOpener(second);
    removeFirst();
    expect(openSettings('prompter')).toBe(true);
    expect(second).toHaveBeenCalledWith('prompter');
    removeSecond();
    expect(openSettings()).toBe(false);
  });

  it("answers the prompter window's request and brings the main window forward", async () => {
    (window as unknown as Record<string, unknown>).__webhost = { label: 'main' };
    const host = new FakeHost();
    for (const cmd of ['plugin:window|unminimize', 'plugin:window|set_focus']) host.handle(cmd, () => null);
    host.install('main');
    const prompter = host.transport('prompter');
    const show = vi.fn();
    const remove = registerSettingsOpener(show);
    const stop = answerOpenSettings();
    await prompter.invoke({ cmd: 'plugin:event|emit', args: { event: 'bridge:open-settings', payload: { from: 'prompter', payload: 'prompter' } } });
    expect(show).toHaveBeenCalledWith('prompter');
    await vi.waitFor(() =>
      expect(host.calls.filter((c) => c.window === 'main').map((c) => c.cmd)).toEqual(['plugin:window|unminimize', 'plugin:window|set_focus']),
    );
    stop();
    remove();
  });
});

describe('choices and texts', () => {
  it('labels milliseconds in seconds and 0 as never', () => {
    expect(headStartList().map((c) => c.label)).toEqual(['0 s', '0.2 s', '0.35 s', '0.5 s', '0.7 s', '0.9 s', '1.2 s', '1.5 s']);
    expect(settleList().map((c) => c.label)).toEqual(['2 s', '3 s', '5 s', '10 s', 'Never']);
    expect(followLeadList().map((c) => c.label)).toEqual(['Not at all', 'Up to 1 word', 'Up to 2 words', 'Up to 3 words']);
    expect(textSizeChoices().map((c) => c.label)).toEqual(['Standard (100%)', '115%', '130%', '150%', '175%', '200%']);
  });

  it('offers automatic with the detected language first', () => {
    expect(languageChoices(['de-CH']).map((c) => c.label)).toEqual([
      'Automatic (Deutsch)',
      'English',
      'Español',
      'Français',
      'Português (Brasil)',
      'Deutsch',
    ]);
  });

  it('tells when the follow keys hold their defaults', () => {
    expect(followAtDefaults({ ...defaultSettings }, followDefaults)).toBe(true);
    expect(followAtDefaults({ ...defaultSettings, followSettleMs: 0 }, followDefaults)).toBe(false);
  });

  it('explains the engine by where it runs and which microphone it hears', () => {
    const win = { id: 'windows', name: 'Windows speech recognition', defaultMicOnly: true };
    expect(engineHelp(win, false, 'in page')).toMatch(/^Used by voice follow and dictation\. Windows speech recognition only uses/);
    expect(engineHelp({ ...win, defaultMicOnly: false }, false, 'in page')).toBe('Used by voice follow and dictation.');
    expect(engineHelp(win, true, 'in page')).toBe('in page');
  });

  it.each([
    [{ on: true, sharingOff: true, clouds: 2, error: null }, /^Your organization has turned off sharing/],
    [{ on: true, sharingOff: false, clouds: 2, error: null }, /^New recordings start with Sync to the cloud on\./],
    [{ on: true, sharingOff: false, clouds: 1, error: null }, /^New recordings, scripts and projects go to the cloud/],
    [{ on: false, sharingOff: false, clouds: 0, error: null }, /^With an account and storage/],
  ])('sync help for %o', (s, text) => expect(syncNewHelp(s)).toMatch(text));

  it('shows the sync error without its final full stop, only while sync is on', () => {
    const s = { on: true, sharingOff: false, clouds: 1, error: 'The cloud is full.' };
    expect(syncErrorLine(s)).toBe("Sync couldn't finish (The cloud is full). Quorvel will try again in a few minutes.");
    expect(syncErrorLine({ ...s, on: false })).toBeNull();
  });
});
