import { describe, expect, it } from 'vitest';
import { StandInSync, libraryFilter, librarySync, readFilter, statusOfGroup, syncHooks, type SyncStatus } from '../../../src/library/sync.svelte';
import {
  badgeOf,
  bulkSyncEntries,
  filterLabel,
  filterSectionTree,
  firstTimeTrouble,
  folderSyncEntries,
  itemSyncEntries,
  keepLocalText,
  preselectCloud,
  syncChoices,
  troubleView,
  type SyncView,
} from '../../../src/library/ui/syncControls';
import type { LibraryGroup } from '../../../src/library/tree';

const ONE = [{ space: 'me', name: 'My Cloud' }];
const TWO = [...ONE, { space: 'org', name: 'Acme' }];
const S = {
  local: { kind: 'local' },
  waiting: { kind: 'waiting' },
  synced: { kind: 'synced' },
  cloud: { kind: 'cloud' },
  up: { kind: 'uploading', progress: 0.426 },
  down: { kind: 'downloading', progress: 0.5 },
  problem: { kind: 'problem', message: 'Couldn\'t sync this file: disk full.' },
} satisfies Record<string, SyncStatus>;

describe('badges', () => {
  it.each([
    [S.local, 'me', ONE, null],
    [S.waiting, 'me', ONE, ['cloud-arrow-up', 'Waiting to sync', null]],
    [S.up, 'me', ONE, ['cloud-arrow-up', 'Syncing', '43%']],
    [S.up, 'org', TWO, ['cloud-arrow-up', 'Syncing to Acme', '43%']],
    [S.synced, 'me', ONE, ['cloud-check', 'Synced', null]],
    [S.synced, 'me', TWO, ['cloud-check', 'Synced to My Cloud', null]],
    [S.synced, null, TWO, ['cloud-check', 'Synced', null]],
    [S.synced, 'gone', TWO, ['cloud-check', 'Synced to the cloud', null]],
    [S.cloud, 'org', TWO, ['cloud', 'In Acme. Downloads when you open it.', null]],
    [S.cloud, 'me', ONE, ['cloud', 'In the cloud. Downloads when you open it.', null]],
    [S.down, 'org', TWO, ['cloud-arrow-down', 'Downloading from Acme', '50%']],
    [S.problem, 'me', TWO, ['cloud-slash', "Couldn't sync this file: disk full.", null]],
  ] as const)('%j in %s with %j clouds', (status, cloud, clouds, want) => {
    const b = badgeOf(status, cloud, clouds);
    expect(b && [b.icon, b.label, b.percent]).toEqual(want);
  });

  it('gives a take the first of problem, uploading, downloading, waiting, then cloud/local/synced', () => {
    const cases: [SyncStatus[], string][] = [
      [[S.synced, S.up, S.problem], 'problem'],
      [[S.synced, S.up, S.synced], 'uploading'],
      [[S.waiting, S.down], 'downloading'],
      [[S.cloud, S.cloud], 'cloud'],
      [[S.cloud, S.local], 'local'],
      [[], 'local'],
      [[S.cloud, S.synced], 'cloud'],
      [[S.synced, S.synced], 'synced'],
    ];
    for (const [statuses, kind] of cases) expect(statusOfGroup(statuses).kind, JSON.stringify(statuses)).toBe(kind);
    expect(statusOfGroup([S.synced, S.up])).toEqual(S.up);
  });
});

describe('sync entries', () => {
  const on: SyncView = { blocked: null, uploadsOff: null, clouds: TWO };
  const ids = (entries: { id: string }[]) => entries.map((e) => e.id);

  it.each([
    ['signed out', { ...on, blocked: 'signed out' }, S.synced, 'me', ['sign-in']],
    ['unconfirmed', { ...on, blocked: 'unconfirmed' }, S.local, null, ['confirm-email']],
    ['unavailable', { ...on, blocked: 'unavailable' }, S.local, null, []],
    ['local', on, S.local, null, ['sync']],
    ['problem', on, S.problem, 'me', ['sync']],
    ['local, policy not agreed', { ...on, uploadsOff: 'agree' }, S.local, null, ['agree']],
    ['local, sharing off', { ...on, uploadsOff: 'sharing off' }, S.local, null, ['sharing-off']],
    ['synced, two clouds', on, S.synced, 'me', ['move-cloud', 'keep-local']],
    ['synced, one cloud', { ...on, clouds: ONE }, S.synced, 'me', ['keep-local']],
    ['synced, policy not agreed', { ...on, uploadsOff: 'agree' }, S.synced, 'me', ['keep-local']],
    ['waiting without a cloud', on, S.waiting, null, ['keep-local']],
    ['only in the cloud', on, S.cloud, 'me', ['download']],
  ] as const)('item: %s', (_, view, status, cloud, want) => {
    expect(ids(itemSyncEntries(view, status, cloud))).toEqual(want);
  });

  it('labels the entries with their texts', () => {
    const sharingOff = itemSyncEntries({ ...on, uploadsOff: 'sharing off' }, S.local, null)[0];
    expect(sharingOff).toMatchObject({ label: 'Your organization has turned off sharing from Quorvel.', disabled: true });
    expect(itemSyncEntries({ ...on, uploadsOff: 'agree' }, S.local, null)[0].label).toBe('Agree to the acceptable use policy to upload new files');
    expect(folderSyncEntries(on).map((e) => e.label)).toEqual(['Sync everything in it…', 'Keep it all local']);
    expect(bulkSyncEntries(on).map((e) => e.label)).toEqual(['Sync…', 'Keep local']);
    expect(bulkSyncEntries({ ...on, blocked: 'signed out' }).map((e) => e.label)).toEqual(['Sign in to sync']);
    expect(folderSyncEntries({ ...on, blocked: 'unconfirmed' }).map((e) => e.label)).toEqual(['Confirm your email to sync']);
    expect(ids(folderSyncEntries({ ...on, uploadsOff: 'agree' }))).toEqual(['agree', 'keep-local']);
  });
});

describe('filter', () => {
  it.each([
    ['all', false, ['My Cloud', 'Acme'], 'Show: everything'],
    ['local', false, ['My Cloud', 'Acme'], 'Show: Local only'],
    ['cloud', false, ['My Cloud', 'Acme'], 'Show: everything in the cloud'],
    ['cloud', true, ['Acme'], 'Show: Acme'],
    ['cloud', true, [], 'Show: everything in the cloud'],
    ['all', true, ['Acme', 'Team'], 'Show: local files and Acme, Team'],
    ['all', true, [], 'Show: local files'],
  ] as const)('%s, narrowed %s, shown %j reads %s', (show, narrowed, names, want) => {
    expect(filterLabel(show, narrowed, names)).toBe(want);
  });

  it('reads a damaged or unknown stored filter as showing everything', () => {
    expect(readFilter('{"show":"sideways","hidden":["a",3]}')).toEqual({ show: 'all', hidden: ['a'] });
    expect(readFilter('not json')).toEqual({ show: 'all', hidden: [] });
  });

  it('narrows a tree to the shown clouds and drops emptied folders', () => {
    const tree: LibraryGroup<{ path: string; kind: string }> = {
      path: 'Recordings/Video',
      name: 'Video',
      items: [{ path: 'Recordings/Video/here.mp4', kind: 'video' }],
      folders: [{ path: 'Recordings/Video/Trip', name: 'Trip', items: [{ path: 'Recordings/Video/Trip/up.mp4', kind: 'video' }], folders: [] }],
    };
    const clouds: Record<string, string> = { 'Recordings/Video/Trip/up.mp4': 'org' };
    const shown = filterSectionTree(tree, (i) => clouds[i.path] ?? null, (space) => space === 'org');
    expect(shown.items).toEqual([]);
    expect(shown.folders.map((f) => f.items.map((i) => i.path))).toEqual([['Recordings/Video/Trip/up.mp4']]);
    const localOnly = filterSectionTree(tree, (i) => clouds[i.path] ?? null, (space) => !space);
    expect(localOnly.folders).toEqual([]);
  });

  it('counts a file in the own cloud (space "") as in the cloud, not local', () => {
    librarySync.install(new StandInSync({ blocked: null, clouds: [{ space: '', name: 'My Cloud' }] }));
    libraryFilter.setShow('cloud');
    expect([libraryFilter.shows(''), libraryFilter.shows(null)]).toEqual([true, false]);
    libraryFilter.setShow('local');
    expect([libraryFilter.shows(''), libraryFilter.shows(null)]).toEqual([false, true]);
    libraryFilter.setShow('all');
  });

  it('shows, hides and picks the default cloud by the stored filter', () => {
    librarySync.install(new StandInSync({ blocked: null, clouds: TWO }));
    libraryFilter.setShow('all');
    libraryFilter.setShown('me', true);
    expect([libraryFilter.shows(null), libraryFilter.shows('me'), libraryFilter.filtering]).toEqual([true, true, false]);
    libraryFilter.setShown('me', false);
    expect([libraryFilter.shows('me'), libraryFilter.shows('org'), libraryFilter.narrowed, libraryFilter.defaultSpace()]).toEqual([false, true, true, 'org']);
    libraryFilter.setShow('cloud');
    expect(libraryFilter.shows(null)).toBe(false);
    libraryFilter.setShow('local');
    expect([libraryFilter.shows(null), libraryFilter.shows('org'), libraryFilter.defaultSpace()]).toEqual([true, false, 'me']);
    libraryFilter.choose('org');
    expect(libraryFilter.defaultSpace()).toBe('org');
    libraryFilter.setShow('all');
    libraryFilter.setShown('me', true);
    librarySync.install(new StandInSync());
  });

  it('takes the last chosen cloud from the service once per user, tries a failed read again, and lets a choice made meanwhile win', async () => {
    librarySync.install(new StandInSync({ blocked: null, clouds: TWO }));
    const reads: string[] = [];
    let answer: () => Promise<string> = async () => 'org';
    syncHooks.readSpace = () => (reads.push('read'), answer());
    syncHooks.rememberSpace = null;
    try {
      libraryFilter.choose('me');
      await Promise.all([libraryFilter.load('u1'), libraryFilter.load('u1')]);
      expect([reads.length, libraryFilter.defaultSpace()]).toEqual([1, 'org']);
      await libraryFilter.load('u1');
      expect(reads.length).toBe(1);

      answer = () => Promise.reject(new Error('offline'));
      await libraryFilter.load('u2');
      answer = async () => 'me';
      await libraryFilter.load('u2');
      expect([reads.length, libraryFilter.defaultSpace()]).toEqual([3, 'me']);

      let arrive: (space: string) => void = () => {};
      answer = () => new Promise((resolve) => (arrive = resolve));
      const loading = libraryFilter.load('u3');
      libraryFilter.choose('org');
      arrive('me');
      await loading;
      expect(libraryFilter.defaultSpace()).toBe('org');
    } finally {
      syncHooks.readSpace = null;
      librarySync.install(new StandInSync());
    }
  });
});

describe('sync dialog', () => {
  const clouds = [
    { space: 'me', name: 'My Cloud' },
    { space: 'org', name: 'Acme', why: 'Only admins can keep files here' },
    { space: 'team', name: 'Team' },
  ];

  it.each([
    ['own cloud first', null, 'team', 'me', 'team'],
    ['a disabled own cloud falls to the default', null, 'org', 'team', 'team'],
    ['no own, no default: the first that takes files', null, null, null, 'me'],
    ['moving leaves out the current cloud', 'me', null, 'me', 'team'],
  ] as const)('%s', (_, movingFrom, own, fallback, want) => {
    const choices = syncChoices(clouds, movingFrom);
    expect(preselectCloud(choices, movingFrom ? null : own, fallback)).toBe(want);
    if (movingFrom) expect(choices.map((c) => c.space)).not.toContain(movingFrom);
  });

  it('chooses nothing when no cloud can take files', () => {
    expect(preselectCloud(syncChoices([clouds[1]], null), 'org', 'org')).toBeNull();
  });

  it.each([
    ['clip', true, 'The copy in the cloud'],
    ['everything else', true, 'The copy in the cloud'],
    ['everything in Trip', false, 'The copies in the cloud'],
    ['1 folder', false, 'The copies in the cloud'],
    ['2 items', false, 'The copies in the cloud'],
  ])('keeping %s (one item: %s) local asks about %s', (what, single, phrase) => {
    const t = keepLocalText(what, single);
    expect(t.before).toBe('Keep ');
    expect(t.after.startsWith(` on this device only? ${phrase} will be deleted to free up storage.`)).toBe(true);
  });
});

describe('trouble', () => {
  it.each([
    [{ cause: 'offline', detail: 'Failed to fetch' }, "You're offline", 'Details: Failed to fetch.', 'retry'],
    [{ cause: 'signed_out', detail: '' }, 'Sign in again to sync', null, 'sign in'],
    [{ cause: 'unavailable', detail: 'no sync' }, "This cloud doesn't sync", 'Details: no sync.', null],
    [{ cause: 'other', detail: 'boom' }, 'Sync stopped', null, 'retry'],
  ] as const)('%j', (trouble, title, details, action) => {
    const v = troubleView(trouble, 'row message');
    expect([v.title, v.details, v.action]).toEqual([title, details, action]);
  });

  it('puts the detail into the text of "other" and shows the message without a trouble', () => {
    expect(troubleView({ cause: 'other', detail: 'boom' }, '').text).toBe(
      'Syncing stopped with an error: boom. Your files wait here, and Quorvel will try again on its own.',
    );
    expect(troubleView(null, 'Disk full.')).toMatchObject({ title: "Couldn't sync", text: 'Disk full.', action: null });
  });

  it('opens by itself once per cause, and survives a broken storage', () => {
    const map = new Map<string, string>();
    const store = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    expect(firstTimeTrouble({ cause: 'offline', detail: '' }, store)).toBe(true);
    expect(firstTimeTrouble({ cause: 'offline', detail: 'again' }, store)).toBe(false);
    expect(firstTimeTrouble({ cause: 'storage', detail: '' }, store)).toBe(true);
    expect(JSON.parse(map.get('sync.trouble-seen')!)).toEqual(['offline', 'storage']);
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(firstTimeTrouble({ cause: 'offline', detail: '' }, broken)).toBe(true);
  });
});

describe('stand-in sync', () => {
  it('is off by default: every path local, nothing in the cloud', async () => {
    const off = new StandInSync();
    expect(off.blocked).not.toBeNull();
    expect(off.statusOf('Scripts/a.md')).toEqual({ kind: 'local' });
    expect(off.cloudOnly()).toEqual([]);
    await expect(off.syncNow(['Scripts/a.md'], 'me')).rejects.toThrow();
  });

  it('syncs, keeps local and downloads what lies at or below the paths', async () => {
    const s = new StandInSync({
      blocked: null,
      clouds: ONE,
      files: {
        'Recordings/Video/Trip/a.mp4': { status: { kind: 'cloud' }, space: 'me', size: 5, modifiedAt: 9 },
        'Recordings/Video/Trip/b.mp4': { status: { kind: 'synced' }, space: 'me' },
        'Recordings/Video/Trips/c.mp4': { status: { kind: 'synced' }, space: 'me' },
      },
      downloadFails: { 'Recordings/Video/x.mp4': 'offline' },
    });
    expect(s.cloudOnly()).toEqual([['Recordings/Video/Trip/a.mp4', { size: 5, modifiedAt: 9 }]]);
    await s.keepLocal(['Recordings/Video/Trip']);
    expect(s.statusOf('Recordings/Video/Trip/b.mp4').kind).toBe('local');
    expect(s.statusOf('Recordings/Video/Trips/c.mp4').kind).toBe('synced');
    expect(s.statusOf('Recordings/Video/Trip/a.mp4').kind).toBe('cloud');
    await s.download('Recordings/Video/Trip');
    expect(s.statusOf('Recordings/Video/Trip/a.mp4').kind).toBe('synced');
    await s.syncNow(['Scripts/new.md'], 'me');
    expect([s.statusOf('Scripts/new.md').kind, s.cloudOf('Scripts/new.md')]).toEqual(['synced', 'me']);
    await expect(s.download('Recordings/Video/x.mp4')).rejects.toThrow('offline');
  });
});
