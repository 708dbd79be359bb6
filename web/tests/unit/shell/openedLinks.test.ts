// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import {
  appServerHost,
  firstJoinLink,
  follow,
  holdForApp,
  joinLinkPage,
  joinPagePath,
  joinsHere,
  linkServerHost,
  onJoinLink,
  openedWith,
  parseJoinLink,
  sameServer,
  takeHeldLink,
} from '../../../src/shell/openedLinks';
import { openLink } from '../../../src/shell/links';

const room = 'abcdefghijklmnop';

function inTheApp(): FakeHost {
  (window as { __webhost?: unknown }).__webhost = {};
  return new FakeHost().install('main');
}

afterEach(() => {
  uninstallFakeHost();
  delete (window as { __webhost?: unknown }).__webhost;
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe('parseJoinLink', () => {
  it.each([
    [`quorvel://j/${room}`, { room, cloud: null }],
    [`quorvel://j/${room}/`, { room, cloud: null }],
    [`quorvel://j/${room}?cloud=https://other.example:8443/x/y`, { room, cloud: 'https://other.example:8443' }],
    [`quorvel://j/${room}?cloud=ftp://other.example`, { room, cloud: null }],
    [`quorvel://j/${room}?cloud=javascript:alert(1)`, { room, cloud: null }],
    [`https://srv.example/j/${room}`, { room, cloud: 'https://srv.example' }],
    [`http://127.0.0.1:8080/j/${room}/?x=1`, { room, cloud: 'http://127.0.0.1:8080' }],
    [`quorvel://j/short`, null],
    [`quorvel://x/${room}`, null],
    [`quorvel:j/${room}`, null],
    [`https://srv.example/j/${room}/more`, null],
    [`https://srv.example/s/${room}`, null],
    [`file:///j/${room}`, null],
    [`quorvel://j/${'a'.repeat(65)}`, null],
    [`quorvel://j/abc%20defghijklmnop`, null],
    ['not a link', null],
  ])('%s', (address, link) => {
    expect(parseJoinLink(address)).toEqual(link);
  });

  it('builds the join page path and the link page', () => {
    expect(joinPagePath(room)).toBe(`/?join=${room}`);
    expect(joinLinkPage({ room, cloud: 'https://o.example' }, 'https://me.example/api')).toBe(`https://o.example/j/${room}`);
    expect(joinLinkPage({ room, cloud: null }, 'https://me.example/api')).toBe(`https://me.example/j/${room}`);
    expect(sameServer({ room, cloud: 'https://me.example' }, 'https://me.example/api/')).toBe(true);
    expect(sameServer({ room, cloud: 'https://o.example' }, 'https://me.example')).toBe(false);
  });

  it('finds the first join link of a batch', () => {
    expect(firstJoinLink(['file:///a.mp4', `quorvel://j/${room}`, `https://x.example/j/${room}`])).toEqual({
      address: `quorvel://j/${room}`,
      link: { room, cloud: null },
    });
    expect(firstJoinLink(null)).toBeNull();
    expect(firstJoinLink([3, 'nothing'])).toBeNull();
  });
});

describe('links the app is opened with', () => {
  it('acts on a link once per browsing session; a different link acts again', async () => {
    const host = inTheApp();
    let current: string[] | null = [`quorvel://j/${room}`];
    host.handle('plugin:deep-link|get_current', () => current);
    expect(await openedWith()).toEqual({ room, cloud: null });
    expect(await openedWith()).toBeNull(); // a reload of the same window
    current = [`quorvel://j/${room}x`];
    expect(await openedWith()).toEqual({ room: `${room}x`, cloud: null });
    current = null;
    expect(await openedWith()).toBeNull();
  });

  it('answers null when asking fails or outside the app', async () => {
    inTheApp().handle('plugin:deep-link|get_current', () => {
      throw new Error('no deep links');
    });
    expect(await openedWith()).toBeNull();
    delete (window as { __webhost?: unknown }).__webhost;
    expect(await openedWith()).toBeNull();
  });

  it('reports the first join link of every later batch and marks it taken', () => {
    const host = inTheApp();
    const seen: unknown[] = [];
    const stop = onJoinLink((link) => seen.push(link));
    host.emit('deep-link://new-url', ['file:///x.mp4']);
    host.emit('deep-link://new-url', [`https://o.example/j/${room}`, `quorvel://j/${room}`]);
    stop();
    host.emit('deep-link://new-url', [`quorvel://j/${room}`]);
    expect(seen).toEqual([{ room, cloud: 'https://o.example' }]);
    expect(sessionStorage.getItem('quorvel.joinLinkTaken')).toBe(`https://o.example/j/${room}`);
  });

  it('holds one link for the join dialog', () => {
    holdForApp({ room, cloud: 'https://o.example' });
    holdForApp({ room, cloud: null });
    expect(takeHeldLink()).toEqual({ room, cloud: null });
    expect(takeHeldLink()).toBeNull();
  });

  it('opens another server\'s link outside and names both hosts', async () => {
    const host = inTheApp();
    const opened: string[] = [];
    host.handle('plugin:opener|open_url', ({ url }) => void opened.push(url));
    const other = { room, cloud: 'https://o.example:8443' };
    expect(joinsHere(other)).toBe(false);
    expect(joinsHere({ room, cloud: location.origin })).toBe(true);
    expect(linkServerHost(other)).toBe('o.example:8443');
    expect(appServerHost()).toBe(location.host);
    await follow(other);
    expect(opened).toEqual([`https://o.example:8443/j/${room}`]);
  });
});

describe('openLink', () => {
  it('opens with the host in the app and a new tab without opener in a browser; failures stay quiet', async () => {
    const host = inTheApp();
    host.handle('plugin:opener|open_url', () => {
      throw new Error('no handler');
    });
    await expect(openLink('https://quorvel.app/help')).resolves.toBeUndefined();
    expect(host.calls.map((c) => c.args)).toEqual([{ url: 'https://quorvel.app/help' }]);
    delete (window as { __webhost?: unknown }).__webhost;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openLink('https://quorvel.app/download');
    expect(open).toHaveBeenCalledWith('https://quorvel.app/download', '_blank', 'noopener');
  });
});
