// The Library's routes and router, its reading of answers, snippets, thumbnails and the
// optimistic changes that go back when their call fails.
import { describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import { LibraryRouter, parseRoute, routePath, type LibraryRoute, type RouterWindow } from '../../../../src/online/library/router.svelte';
import { highlight, liveNow, optimistic, orderedCategories, read, relativeText, sizeText, snippetOf, thumbnailAddress, WrongAnswer } from '../../../../src/online/library/model';
import { readManifest, type LinkInfo, type Manifest } from '../../../../src/online/share/viewer';

describe('routes', () => {
  const cases: [string, string, LibraryRoute][] = [
    ['/', '', { page: 'root' }],
    ['/org_1', '', { page: 'home', org: 'org_1' }],
    ['/org_1/', '', { page: 'home', org: 'org_1' }],
    ['/org_1/mine', '', { page: 'mine', org: 'org_1' }],
    ['/org_1/search', '?q=a%20b%2Fc', { page: 'search', org: 'org_1', q: 'a b/c' }],
    ['/org_1/watch/i%2F1', '', { page: 'watch', org: 'org_1', id: 'i/1' }],
    ['/org_1/watch', '', { page: 'home', org: 'org_1' }],
    ['/org_1/nothing/here/at/all', '', { page: 'home', org: 'org_1' }],
    ['/org_1/watch/%E0%A4%A', '', { page: 'home', org: 'org_1' }],
  ];
  it.each(cases)('%s%s', (path, search, route) => expect(parseRoute(path, search)).toEqual(route));

  it('reads back every route it writes', () => {
    const text = fc.string({ minLength: 1 }).filter((s) => s.trim() === s && s !== '');
    const route = fc.oneof(
      fc.record({ page: fc.constantFrom('home', 'mine', 'bookmarks', 'following', 'settings'), org: text }),
      fc.record({ page: fc.constant('search'), org: text, q: fc.string() }),
      fc.record({ page: fc.constantFrom('category', 'creator', 'collection', 'watch'), org: text, id: text }),
    ) as fc.Arbitrary<LibraryRoute>;
    fc.assert(
      fc.property(route, (r) => {
        const [path, query = ''] = routePath(r).split('?');
        expect(parseRoute(path, query ? `?${query}` : '')).toEqual(r);
      }),
    );
  });
});

function fakeWindow(path: string, search = '') {
  const listeners = new Set<() => void>();
  const entries: string[] = [path + search];
  const win: RouterWindow & { entries: string[]; back(): void } = {
    location: { pathname: path, search, origin: 'https://quorvel.test' },
    entries,
    history: {
      pushState: (_d, _u, url) => {
        entries.push(url);
        [win.location.pathname, win.location.search = ''] = url.split(/(?=\?)/);
      },
      replaceState: (_d, _u, url) => {
        entries[entries.length - 1] = url;
        [win.location.pathname, win.location.search = ''] = url.split(/(?=\?)/);
      },
    },
    addEventListener: (_t, fn) => listeners.add(fn),
    removeEventListener: (_t, fn) => listeners.delete(fn),
    scrollTo: vi.fn(),
    back() {
      entries.pop();
      [win.location.pathname, win.location.search = ''] = entries[entries.length - 1].split(/(?=\?)/);
      listeners.forEach((l) => l());
    },
  };
  return win;
}

describe('LibraryRouter', () => {
  it('in a browser: paths below the base, pushes and replaces, follows back', () => {
    const win = fakeWindow('/library');
    const r = new LibraryRouter();
    const stop = r.start('/library', win);
    expect(r.route).toEqual({ page: 'root' });
    r.go({ page: 'home', org: 'o' }, { replace: true });
    expect(win.entries).toEqual(['/library/o']);
    r.go({ page: 'search', org: 'o', q: 'cells' });
    expect(win.entries).toEqual(['/library/o', '/library/o/search?q=cells']);
    expect(win.scrollTo).toHaveBeenCalledWith(0, 0);
    expect(r.absolute({ page: 'watch', org: 'o', id: 'x' })).toBe('https://quorvel.test/library/o/watch/x');
    expect(r.href({ page: 'root' })).toBe('/library');
    win.back();
    expect(r.route).toEqual({ page: 'home', org: 'o' });
    stop();
  });

  it('in a browser, clicks with a modifier key or another button stay the browser’s', () => {
    const r = new LibraryRouter();
    r.start('', fakeWindow('/'));
    const click = (init: Record<string, unknown>) => {
      let prevented = false;
      const e = { button: 0, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...init, preventDefault: () => (prevented = true) };
      r.follow(e as unknown as MouseEvent, { page: 'home', org: 'o' });
      return prevented;
    };
    expect([click({}), click({ ctrlKey: true }), click({ metaKey: true }), click({ button: 1 })]).toEqual([true, false, false, false]);
    expect(r.href({ page: 'root' })).toBe('/');
  });

  it('in the application: a stack with back, absolute addresses on the Library’s host', () => {
    const r = new LibraryRouter('https://library.test');
    r.startInApp({ page: 'mine', org: 'o' });
    r.go({ page: 'watch', org: 'o', id: 'i' });
    expect(r.depth).toBe(2);
    expect(r.href(r.route)).toBe('https://library.test/o/watch/i');
    r.back();
    expect(r.route).toEqual({ page: 'mine', org: 'o' });
    r.back();
    expect(r.depth).toBe(1);
    r.startInApp({ page: 'home', org: 'p' }, true);
    expect([r.depth, r.route]).toEqual([1, { page: 'home', org: 'p' }]);
  });
});

describe('answers', () => {
  const item = { id: 'i', title: 'T', token: 'tok12345', creator: { id: 'u', name: 'U' } };
  it.each([
    ['a list that is not a list', { items: {} }],
    ['an item without a title', { items: [{ ...item, title: 3 }] }],
    ['an item without a creator', { items: [{ ...item, creator: null }] }],
    ['a next that is a number', { items: [], next: 2 }],
    ['nothing', null],
  ])('refuses %s', (_, v) => expect(() => read.page(v)).toThrow(WrongAnswer));

  it('reads a well-formed item, keeping texts as they came', () => {
    expect(read.item({ ...item, description: '<img src=x onerror=alert(1)>' }).description).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('formats', () => {
  it.each([
    [30_000, 'just now'],
    [5 * 60_000, '5 min ago'],
    [3600_000, '1 hour ago'],
    [3 * 3600_000, '3 hours ago'],
    [86400_000, '1 day ago'],
    [30 * 86400_000, '30 days ago'],
  ])('%d ms ago reads %s', (ago, text) => expect(relativeText(1e12 - ago, 1e12, 'en')).toBe(text));
  it.each([
    [999, '1 KB'],
    [1, '1 KB'],
    [2_500_000, '3 MB'],
    [1_250_000_000, '1.3 GB'],
  ])('%d bytes reads %s', (b, t) => expect(sizeText(b)).toBe(t));
  it('lists a stream starting within 10 minutes as streaming now', () => {
    const at = (min: number | null) => ({ id: 'a', title: null, by: '', phase: 'scheduled', startAt: min === null ? null : 1e12 + min * 60_000, watchUrl: '' });
    expect([liveNow(at(9), 1e12), liveNow(at(11), 1e12), liveNow(at(null), 1e12)]).toEqual([true, false, true]);
  });
  it('orders categories with children under their parent', () => {
    const c = (id: string, parentId: string | null, position: number) => ({ id, name: id, parentId, position, count: 0 });
    expect(orderedCategories([c('b', null, 1), c('a1', 'a', 0), c('a', null, 0), c('b1', 'b', 0)]).map((x) => `${x.depth}${x.category.id}`)).toEqual(['0a', '1a1', '0b', '1b1']);
  });
});

describe('search snippets', () => {
  const long = `${'x'.repeat(100)}Mitosis happens${'y'.repeat(200)}`;
  it('cuts the description around the first word found, with ellipses', () => {
    const s = snippetOf({ description: long }, 'mitosis');
    expect(s).toBe(`…${'x'.repeat(50)}Mitosis happens${'y'.repeat(75)}…`);
    expect(snippetOf({ description: long, snippet: 'from the service' }, 'mitosis')).toBe('from the service');
    expect(snippetOf({ description: long }, '')).toBe('');
  });
  it('marks every search word case-insensitively and keeps markup as text', () => {
    expect(highlight('<b>Cells</b> and cells', 'CELLS')).toEqual([
      { text: '<b>', hit: false },
      { text: 'Cells', hit: true },
      { text: '</b> and ', hit: false },
      { text: 'cells', hit: true },
    ]);
  });
  it('loses no character', () => {
    fc.assert(fc.property(fc.string(), fc.string(), (s, q) => {
        expect(highlight(s, q).map((p) => p.text).join('')).toBe(s);
      }));
  });
});

describe('thumbnails', () => {
  const info: LinkInfo = { title: null, access: 'invited', embedOnly: false, manifestUrl: '', mediaBaseUrl: 'https://m.test/__media/tok/', revision: 1, commentsOn: false };
  it('take the smallest rendition through the media address, with the pass', () => {
    const manifest = readManifest({
      version: 1,
      kind: 'video',
      video: { key: 'a b/full.mp4', width: 1920, height: 1080 },
      renditions: [{ key: 'r/360 #1.mp4', width: 640, height: 360 }, { key: 'r/720.mp4', width: 1280, height: 720 }],
    }) as Manifest;
    expect(thumbnailAddress(info, manifest, '99.x', 'tok')).toBe('https://m.test/__media/tok/r/360%20%231.mp4?p=99.x&l=tok#t=2');
    expect(thumbnailAddress(info, { version: 1, kind: 'project' }, null, 'tok')).toBeNull();
  });
});

describe('optimistic changes', () => {
  it('show the change at once and put it back with the message when the call fails', async () => {
    const shown: boolean[] = [];
    const fail = vi.fn();
    expect(await optimistic(false, true, (v) => shown.push(v), () => Promise.reject(new Error('No connection.')), fail)).toBe(false);
    expect(shown).toEqual([true, false]);
    expect(fail).toHaveBeenCalledWith('No connection.');
    expect(await optimistic(false, true, (v) => shown.push(v), () => Promise.resolve(), fail)).toBe(true);
    expect(shown).toEqual([true, false, true]);
  });
});
