// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { AppUpdate } from '../../../src/core/updates/appUpdate.svelte';
import { noticeShown, noticeText, versionStatus, type UpdateState } from '../../../src/core/updates/texts';
import { versionLabel } from '../../../src/core/updates/version';
import { recordingActivity } from '../../../src/shell/recordingActivity.svelte';

afterEach(() => {
  uninstallFakeHost();
  recordingActivity.set('camera', false);
  vi.restoreAllMocks();
});

describe('version label', () => {
  it.each([
    ['1.4.0', '1.4'],
    ['2.0.0', '2.0'],
    ['2.0.1', '2.0.1'],
    [' 0.1.16 ', '0.1.16'],
    ['3.0.0-beta', '3.0.0-beta'],
  ])('%s shows as %s', (v, label) => expect(versionLabel(v)).toBe(label));
});

describe('status texts', () => {
  const s = (phase: UpdateState['phase'], over: Partial<UpdateState> = {}): UpdateState => ({
    phase,
    version: '2.0.0',
    progress: null,
    failedStep: null,
    ...over,
  });
  it.each([
    [s('idle'), false, ''],
    [s('checking'), false, 'Checking…'],
    [s('current'), false, "You're up to date."],
    [s('downloading'), false, 'Downloading Quorvel 2.0…'],
    [s('downloading', { progress: 0.426 }), false, 'Downloading Quorvel 2.0: 43%'],
    [s('ready'), false, 'Quorvel 2.0 is ready.'],
    [s('ready'), true, "Quorvel 2.0 is ready. You can restart to update once you've finished recording."],
    [s('installing'), false, 'Installing Quorvel 2.0…'],
    [s('failed', { failedStep: 'install' }), false, "The update didn't install. Quorvel will try again later."],
    [s('failed', { failedStep: 'check' }), false, "Couldn't check for updates. Quorvel will try again later."],
  ])('%o (recording %s)', (state, recording, text) => expect(versionStatus(state, recording)).toBe(text));

  it('shows the notice for a ready update until closed, and for an install failure', () => {
    expect(noticeShown(s('ready'), false)).toBe(true);
    expect(noticeShown(s('ready'), true)).toBe(false);
    expect(noticeShown(s('failed', { failedStep: 'check' }), false)).toBe(false);
    expect(noticeShown(s('failed', { failedStep: 'install' }), true)).toBe(true);
    expect(noticeText(s('ready', { version: '<b>2</b>' }), true).html).toBe(
      "<strong>Quorvel &lt;b&gt;2&lt;/b&gt; is ready.</strong> You can restart to update once you&#39;ve finished recording.",
    );
  });
});

interface Script {
  found?: Record<string, unknown> | null;
  checkFails?: string;
  events?: unknown[];
  downloadFails?: string;
  installFails?: string;
}

function updaterHost(script: Script) {
  const host = new FakeHost();
  let release!: () => void;
  const downloadGate = new Promise<void>((done) => (release = done));
  host.handle('plugin:updater|check', () => {
    if (script.checkFails) throw new Error(script.checkFails);
    return script.found === undefined ? { rid: 7, version: '2.0.0', currentVersion: __QUORVEL_VERSION__ } : script.found;
  });
  host.handle('plugin:updater|download', async (args, call) => {
    const send = call.channel(args.onEvent);
    for (const e of script.events ?? []) send(e);
    await downloadGate;
    if (script.downloadFails) throw new Error(script.downloadFails);
    send({ event: 'Finished' });
    return 8;
  });
  host.handle('plugin:updater|install', () => {
    if (script.installFails) throw new Error(script.installFails);
    return null;
  });
  host.handle('plugin:process|restart', () => null);
  host.handle('plugin:resources|close', () => null);
  host.install();
  const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
  return { host, release, calls };
}

describe('checking and downloading', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it('downloads with progress and becomes ready; a second click makes no second check', async () => {
    const { release, calls } = updaterHost({
      events: [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 250 } },
        { event: 'Progress', data: { chunkLength: 250 } },
      ],
    });
    const u = new AppUpdate(true);
    const first = u.check();
    const second = u.check();
    expect(second).toBe(first);
    await vi.waitFor(() => expect(u.progress).toBe(0.5));
    expect(u.phase).toBe('downloading');
    expect(u.version).toBe('2.0.0');
    release();
    await first;
    expect(u.phase).toBe('ready');
    expect(calls('plugin:updater|check')).toHaveLength(1);
    await u.check();
    expect(calls('plugin:updater|check')).toHaveLength(1);
  });

  it('has no progress while the length is unknown', async () => {
    const { release } = updaterHost({
      events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 250 } }],
    });
    const u = new AppUpdate(true);
    const done = u.check();
    await vi.waitFor(() => expect(u.phase).toBe('downloading'));
    expect(u.progress).toBeNull();
    release();
    await done;
    expect(u.phase).toBe('ready');
  });

  it.each([
    ['no update', { found: null }, 'current', null, null],
    ['a failing check', { checkFails: 'The updater is not configured.' }, 'failed', 'check', 'The updater is not configured.'],
    ['a failing download', { downloadFails: 'Connection reset.' }, 'failed', 'check', 'Connection reset.'],
  ])('%s ends %s', async (_, script, phase, step, error) => {
    const { release } = updaterHost(script as Script);
    release();
    const u = new AppUpdate(true);
    await u.check();
    expect([u.phase, u.failedStep, u.error]).toEqual([phase, step, error]);
  });

  it('does nothing where updates are not supported', async () => {
    const { calls } = updaterHost({});
    const u = new AppUpdate(false);
    await u.check();
    expect(u.phase).toBe('idle');
    expect(calls('plugin:updater|check')).toHaveLength(0);
  });
});

describe('installing', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

  async function ready(script: Script = {}) {
    const h = updaterHost(script);
    h.release();
    const u = new AppUpdate(true);
    await u.check();
    return { u, ...h };
  }

  it('installs the held update and restarts', async () => {
    const { u, calls } = await ready();
    await u.restart();
    expect(calls('plugin:updater|install')[0].args).toEqual({ updateRid: 7, bytesRid: 8 });
    expect(calls('plugin:process|restart')).toHaveLength(1);
  });

  it('waits while something records', async () => {
    const { u, calls } = await ready();
    recordingActivity.set('camera', true);
    await u.restart();
    expect(u.phase).toBe('ready');
    expect(calls('plugin:updater|install')).toHaveLength(0);
  });

  it('drops the update when the install fails, so the next check downloads it again', async () => {
    const { u, calls } = await ready({ installFails: 'Bad signature.' });
    await u.restart();
    expect([u.phase, u.failedStep, u.error]).toEqual(['failed', 'install', 'Bad signature.']);
    expect(calls('plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 7 }, { rid: 8 }]);
    await u.restart();
    expect(calls('plugin:updater|install')).toHaveLength(1);
    await u.check();
    expect(u.phase).toBe('ready');
    expect(calls('plugin:updater|check')).toHaveLength(2);
  });
});
