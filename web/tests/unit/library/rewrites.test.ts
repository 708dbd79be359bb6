import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { rewriteThroughMain, REWRITE_WAIT_MS } from '../../../src/library/rewrites';

afterEach(() => {
  uninstallFakeHost();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// "main" as the prompter sees it: it answers each rewrite ask with `answer(ask)`.
function fakeMain(host: FakeHost, answer: (ask: { id: string; path: string; text: string }) => string | null | undefined) {
  const main = host.transport('main');
  const asks: { path: string; text: string }[] = [];
  main.subscribe((event, payload) => {
    if (event !== 'bridge:library-rewrite') return;
    const ask = (payload as { payload: { id: string; path: string; text: string } }).payload;
    asks.push({ path: ask.path, text: ask.text });
    const error = answer(ask);
    if (error === undefined) return;
    void main.invoke({
      cmd: 'plugin:event|emit',
      args: { event: 'bridge:library-rewritten', payload: { from: 'main', payload: { id: ask.id, error } } },
    });
  });
  return asks;
}

describe('rewrites handed to main', () => {
  it('resolves on main\'s answer to its own ask, and fails with main\'s reason', async () => {
    vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
    const host = new FakeHost().install('prompter');
    let fail: string | null = null;
    const asks = fakeMain(host, () => fail);
    await rewriteThroughMain('Scripts/./a.md', '# A');
    fail = "Couldn't write \"a.md\": No space left on device.";
    await expect(rewriteThroughMain('Scripts/a.md', '# B')).rejects.toThrow('No space left on device.');
    expect(asks).toEqual([
      { path: 'Scripts/a.md', text: '# A' },
      { path: 'Scripts/a.md', text: '# B' },
    ]);
  });

  it('fails when main never answers, and ignores answers to other asks', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
    const host = new FakeHost().install('prompter');
    fakeMain(host, (ask) => {
      ask.id = 'someone-else';
      return null;
    });
    const saving = rewriteThroughMain('Scripts/a.md', 'x');
    const outcome = saving.then(
      () => 'saved',
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(REWRITE_WAIT_MS);
    expect(await outcome).toBe("The main window didn't take the save. Try again.");
  });
});
