import { describe, expect, it, vi } from 'vitest';
import {
  closeRequest,
  createNavigation,
  fullscreenPosition,
  streamReturn,
  viewLabel,
  windowTitle,
  withoutInvite,
} from '../../../src/shell/main/navigation.svelte';

describe('navigation store', () => {
  it('starts on Create and runs leave at once without a guard', async () => {
    const nav = createNavigation();
    expect(nav.mainView).toBe('record');
    const next = vi.fn();
    expect(await nav.leave(next)).toBe(true);
    expect(next).toHaveBeenCalledOnce();
  });

  it.each([
    ['answers false', () => false, false],
    ['answers true', () => true, true],
    ['answers later', () => Promise.resolve(true), true],
    ['rejects', () => Promise.reject(new Error('x')), false],
  ])('a guard that %s decides the step', async (_, guard, taken) => {
    const nav = createNavigation();
    nav.leaveGuard = guard;
    await nav.go('publish');
    expect(nav.mainView).toBe(taken ? 'publish' : 'record');
  });

  it('switching organisations asks no guard', async () => {
    const nav = createNavigation();
    await nav.open('org', 'o2');
    const guard = vi.fn(() => false);
    nav.leaveGuard = guard;
    await nav.open('org', 'o1');
    expect(guard).not.toHaveBeenCalled();
    expect(nav.orgId).toBe('o1');
    expect(nav.extra).toBe('org');
  });

  it('opens the account on its default tab or the given one, and closes the extra tab', async () => {
    const nav = createNavigation();
    await nav.open('account');
    expect([nav.mainView, nav.accountTab]).toEqual(['account', 'profile']);
    await nav.open('account', 'orgs');
    expect(nav.accountTab).toBe('orgs');
    nav.closeExtra();
    expect([nav.mainView, nav.extra]).toEqual(['record', null]);
  });

  it('going to the current view asks no guard', async () => {
    const nav = createNavigation();
    const guard = vi.fn(() => false);
    nav.leaveGuard = guard;
    expect(await nav.go('record')).toBe(true);
    expect(guard).not.toHaveBeenCalled();
  });

  it('a guard holder clears only its own guard', () => {
    const nav = createNavigation();
    const release = nav.hold(() => false);
    const other = () => true;
    nav.leaveGuard = other;
    release();
    expect(nav.leaveGuard).toBe(other);
  });

  it('publishes the media that the page moved on to while the guard asked', async () => {
    const nav = createNavigation();
    nav.picked = { kind: 'media', path: 'Recordings/Video/a.mp4' };
    let answer!: (ok: boolean) => void;
    nav.leaveGuard = () => new Promise<boolean>((r) => (answer = r));
    const done = nav.publish('Recordings/Video/a.mp4');
    nav.picked = { kind: 'media', path: 'Recordings/Video/a (2).mp4' };
    answer(true);
    await done;
    expect(nav.publishing).toEqual({ kind: 'media', path: 'Recordings/Video/a (2).mp4' });
    expect(nav.mainView).toBe('publish');
  });

  it('checks captions in the mounted view or remembers the path', () => {
    const nav = createNavigation();
    const run = vi.fn();
    nav.captionCheck = { path: 'Recordings/Video/a.mp4', run };
    nav.checkCaptions('Recordings/Video/a.mp4');
    expect(run).toHaveBeenCalledOnce();
    nav.mainView = 'publish';
    nav.checkCaptions('Recordings/Video/b.mp4');
    expect(nav.captionCheckWanted).toBe('Recordings/Video/b.mp4');
    expect(nav.picked).toEqual({ kind: 'media', path: 'Recordings/Video/b.mp4' });
    expect(nav.mainView).toBe('record');
  });
});

describe('shell helpers', () => {
  it('titles the window with the view label', () => {
    expect(windowTitle(viewLabel('record'))).toBe('Create · Quorvel');
    expect(windowTitle(viewLabel('org', 'Acme'))).toBe('Acme · Quorvel');
    expect(viewLabel('org')).toBe('Organization');
    expect(viewLabel('admin')).toBe('Owner');
  });

  it('removes the invitation from the address', () => {
    expect(withoutInvite('https://x.test/app?invite=ABC&x=1#h')).toEqual({ code: 'ABC', href: '/app?x=1#h' });
    expect(withoutInvite('https://x.test/app?x=1').code).toBeNull();
  });

  it.each([
    ['?next=/w/abcdefghijklmnop?t=1', false, '/w/abcdefghijklmnop?t=1'],
    ['?next=https://evil.test/w/abcdefghijklmnop', false, null],
    ['?next=/w/abcde', false, null],
    ['?next=/w/abcdefghijklmnop', true, null],
  ])('follows "next" %s (in app %s)', (search, inApp, expected) => {
    expect(streamReturn(search, inApp)).toBe(expected);
  });

  it.each([
    ['1920,0', { x: 1920, y: 0 }],
    ['a,b', null],
    ['1920', null],
    [null, null],
  ])('reads the full-screen position %s', (value, expected) => {
    expect(fullscreenPosition(value)).toEqual(expected);
  });
});

describe('close request', () => {
  it('keeps the window and saves nothing when the guard says no', async () => {
    const save = vi.fn(() => Promise.resolve());
    expect(await closeRequest({ leaveGuard: () => false }, save)).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });

  it('closes after at most the wait even when the save hangs or fails', async () => {
    vi.useFakeTimers();
    try {
      const closing = closeRequest({ leaveGuard: null }, () => new Promise(() => {}), 5000);
      await vi.advanceTimersByTimeAsync(5000);
      expect(await closing).toBe(true);
      expect(await closeRequest({ leaveGuard: null }, () => Promise.reject(new Error('disk')))).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
