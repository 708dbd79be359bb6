// @vitest-environment jsdom
// The main window's recording state and countdown reaching the prompter window, and the
// prompter window's cancel reaching the countdown.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { startRecordingBridge } from '../../../src/media/recorder/bridgeSync.svelte';
import { recordingCountdown, isCancelled } from '../../../src/media/recorder/countdown.svelte';
import { recordingActivity } from '../../../src/shell/recordingActivity.svelte';

afterEach(() => {
  uninstallFakeHost();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('recording bridge', () => {
  it('tells the prompter window the recording state and each second of the countdown, and takes its cancel', async () => {
    vi.useFakeTimers();
    Object.assign(window, { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
    const host = new FakeHost().install('main');
    const prompter = host.transport('prompter');
    const seen: string[] = [];
    prompter.subscribe((event, payload) => {
      if (event === 'bridge:recording-status' || event === 'bridge:countdown')
        seen.push(`${event.slice(7)} ${JSON.stringify((payload as { payload: unknown }).payload)}`);
    });
    const stop = startRecordingBridge();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.splice(0)).toEqual(['recording-status false', 'countdown 0']);

    const run = recordingCountdown.run(2).then(() => 'done');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await run).toBe('done');
    recordingActivity.set('remote', true);
    flushSync();
    recordingActivity.set('camera', true);
    flushSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.splice(0)).toEqual(['countdown 2', 'countdown 1', 'countdown 0', 'recording-status true']);

    await prompter.invoke({ cmd: 'plugin:event|emit', args: { event: 'bridge:prompter-ready', payload: { from: 'prompter', payload: null } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.splice(0)).toEqual(['recording-status true', 'countdown 0']);

    const cancelled = recordingCountdown.run(5).catch((e) => e);
    await prompter.invoke({ cmd: 'plugin:event|emit', args: { event: 'bridge:countdown-cancel', payload: { from: 'prompter', payload: null } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(isCancelled(await cancelled)).toBe(true);
    recordingActivity.set('camera', false);
    recordingActivity.set('remote', false);
    stop();
  });
});
