import { describe, expect, it, vi } from 'vitest';
import { chooseRoute, noPreloadPath, routeByAddress, type Route } from '../../../src/shell/routes';

const at = (path: string, search = '', host = 'app.example') => ({ path, search, host });
const room = 'Room_room-1234567';

describe('route table', () => {
  it.each<[string, string, string, Route | 'opened']>([
    ['browser', '/s/abcdefgh', '', { page: 'share', token: 'abcdefgh' }],
    ['browser', '/e/abcdefgh/', '', { page: 'share', token: 'abcdefgh' }],
    ['browser', '/s/abcdefg', '', { page: 'main' }],
    ['browser', `/s/${'a'.repeat(65)}`, '', { page: 'main' }],
    ['browser', '/s/abc.defgh', '', { page: 'main' }],
    ['browser', '/w/abcdefgh', '', { page: 'main' }],
    ['browser', '/w/abcdefghijklmnop', '', { page: 'watch', token: 'abcdefghijklmnop' }],
    ['browser', '/r/abcdefghijklmnop/', '', { page: 'comment', token: 'abcdefghijklmnop' }],
    ['browser', '/r/abcdefgh', '', { page: 'main' }],
    ['browser', '/app-sign-in', '', { page: 'signIn' }],
    ['browser', `/j/${room}`, '', { page: 'join', room, inApp: false }],
    ['browser', `/j/${room}/`, '', { page: 'join', room, inApp: false }],
    ['browser', '/library', '', { page: 'library', base: '/library' }],
    ['browser', '/library/anything/below', '', { page: 'library', base: '/library' }],
    ['browser', '/libraryx', '', { page: 'main' }],
    ['browser', '/', `?join=${room}`, { page: 'main' }],
    ['browser', '/', '', { page: 'main' }],
    ['app', '/s/abcdefgh', '', 'opened'],
    ['app', '/app-sign-in', '', 'opened'],
    ['app', '/library', '', 'opened'],
    ['app', `/j/${room}`, '', 'opened'],
    ['app', '/', `?join=${room}`, { page: 'join', room, inApp: true }],
    ['app', '/', `?join=${room}&x=1`, 'opened'],
    ['app', '/', `?join=short`, 'opened'],
  ])('%s %s%s', (where, path, search, route) => {
    expect(routeByAddress(at(path, search), where === 'app')).toEqual(route);
  });

  it("opens the online library at the root of its own host, only in a browser", () => {
    expect(routeByAddress(at('/s/abcdefgh', '', 'lib.example'), false, 'lib.example')).toEqual({ page: 'library', base: '' });
    expect(routeByAddress(at('/', '', 'lib.example'), true, 'lib.example')).toBe('opened');
  });

  it('in the app, joins with an opened link of this server and holds one of another', async () => {
    const link = { room, cloud: null };
    const hold = vi.fn();
    const here = (l: { cloud: string | null }) => l.cloud === null;
    expect(await chooseRoute(at('/'), true, { opened: async () => link, here, hold })).toEqual({ page: 'join', room, inApp: true });
    expect(hold).not.toHaveBeenCalled();
    const other = { room, cloud: 'https://other.example' };
    expect(await chooseRoute(at('/'), true, { opened: async () => other, here, hold })).toEqual({ page: 'main' });
    expect(hold).toHaveBeenCalledWith(other);
    expect(await chooseRoute(at('/'), true, { opened: async () => null, here, hold })).toEqual({ page: 'main' });
    const failing = async () => Promise.reject(new Error('no deep links'));
    expect(await chooseRoute(at('/'), true, { opened: failing, here, hold })).toEqual({ page: 'main' });
    const asked = vi.fn(async () => link);
    await chooseRoute(at('/s/abcdefgh'), false, { opened: asked });
    expect(asked).not.toHaveBeenCalled();
  });

  it.each([
    ['/', true],
    ['/library', true],
    ['/s/abcdefgh', false],
    [`/j/${room}`, false],
    ['/r/x', false],
    ['/e/x', false],
    ['/w/x', false],
    ['/settings/x', true],
  ])('preloads the main application on %s: %s', (path, preload) => {
    expect(!noPreloadPath.test(path)).toBe(preload);
  });
});
