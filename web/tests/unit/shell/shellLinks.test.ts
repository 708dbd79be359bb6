// @vitest-environment jsdom
// What the main shell connects while it lives: the recording state sent to the prompter
// window at once and at every change, the update restart through the leave guard, and the
// tidy pass keeping the Create view's item chosen when it moves.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createNavigation } from '../../../src/shell/main/navigation.svelte';
import { linkShell } from '../../../src/shell/main/shellLinks.svelte';
import { appUpdate, restartAfterLeave } from '../../../src/core/updates/appUpdate.svelte';
import { createLibraryIndex } from '../../../src/library/index.svelte';
import { tidyHooks } from '../../../src/library/tidy';
import { testLibrary } from '../../support/libraryHost';

vi.setConfig({ testTimeout: 30_000 });

let unlink: (() => void) | null = null;
afterEach(() => {
  unlink?.();
  unlink = null;
  vi.restoreAllMocks();
});

describe('main shell links', () => {
  it('sends "recording-status" on mount and whenever recording starts or stops, until unlinked', async () => {
    // The effect and the test must share one Svelte runtime, so all of it loads afresh.
    vi.resetModules();
    const { flushSync } = await import('svelte');
    const { linkShell } = await import('../../../src/shell/main/shellLinks.svelte');
    const { createNavigation } = await import('../../../src/shell/main/navigation.svelte');
    const { recordingActivity } = await import('../../../src/shell/recordingActivity.svelte');
    const emit = vi.fn(() => Promise.resolve());
    unlink = linkShell(createNavigation(), emit);
    flushSync();
    expect(emit.mock.calls).toEqual([['recording-status', false]]);
    recordingActivity.set('camera', true);
    flushSync();
    recordingActivity.set('camera', false);
    flushSync();
    expect(emit.mock.calls.map((c) => (c as unknown[])[1])).toEqual([false, true, false]);
    unlink();
    unlink = null;
    recordingActivity.set('camera', true);
    flushSync();
    expect(emit).toHaveBeenCalledTimes(3);
    recordingActivity.set('camera', false);
  });

  it.each([
    [false, 0],
    [true, 1],
  ])('"Restart to update" asks the leave guard first (guard answers %s)', async (answer, restarts) => {
    const restart = vi.spyOn(appUpdate, 'restart').mockResolvedValue(undefined as never);
    const nav = createNavigation();
    const guard = vi.fn(() => Promise.resolve(answer));
    nav.leaveGuard = guard;
    unlink = linkShell(nav, () => Promise.resolve());
    restartAfterLeave();
    await vi.waitFor(() => expect(guard).toHaveBeenCalledOnce());
    await new Promise((r) => setTimeout(r, 0));
    expect(restart).toHaveBeenCalledTimes(restarts);
  });

  it('keeps the moved item chosen when a tidy pass moves it', async () => {
    const t = testLibrary();
    try {
      tidyHooks.store = t.store;
      t.disk('Recordings/Trip/a.mp4', 'x');
      const nav = createNavigation();
      nav.picked = { kind: 'media', path: 'Recordings/Trip/a.mp4' };
      unlink = linkShell(nav, () => Promise.resolve());
      const index = createLibraryIndex(t.store);
      await index.refresh();
      await index.tidy();
      expect(nav.picked).toEqual({ kind: 'media', path: 'Recordings/Video/Trip/a.mp4' });
      unlink();
      unlink = null;
      expect(tidyHooks.picked).toBeNull();
    } finally {
      t.dispose();
    }
  });
});
