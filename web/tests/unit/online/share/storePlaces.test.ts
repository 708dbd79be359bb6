import { describe, expect, it } from 'vitest';
import { preselectedPlace, storePlaces } from '../../../../src/online/share/storePlaces';
import type { OrgEntry } from '../../../../src/online/account.svelte';

const org = (id: string, o: Partial<OrgEntry> = {}, storage: OrgEntry['storage'] = { canUpload: true, full: false }): OrgEntry => ({ id, name: id.toUpperCase(), role: 'member', active: true, storage, ...o });

describe('where a share is stored', () => {
  it('offers the own storage with its free bytes, then every organisation that takes uploads now', () => {
    const places = storePlaces({
      storage: { usedBytes: 2.5e9, limitBytes: 10e9 },
      orgs: [org('a'), org('viewer', { role: 'viewer' }), org('inactive', { active: false }), org('closed', {}, { canUpload: false }), org('full', {}, { canUpload: true, full: true }), org('b', { role: 'admin' })],
    });
    expect(places).toEqual([
      { orgId: null, label: 'Your storage (7.5 GB free)' },
      { orgId: 'a', label: 'A storage' },
      { orgId: 'b', label: 'B storage' },
    ]);
  });

  it.each([
    ['no figures', null, 'Your storage'],
    ['no limit', { usedBytes: 5, limitBytes: null }, 'Your storage'],
    ['over the limit', { usedBytes: 12e9, limitBytes: 10e9 }, 'Your storage (0 GB free)'],
  ] as const)('names the own storage with %s', (_, storage, label) => expect(storePlaces({ storage, orgs: [] })[0].label).toBe(label));

  it.each([
    ['the own cloud', '', null],
    ['an offered organisation', 'b', 'b'],
    ['an organisation not offered', 'gone', null],
    ['no default', null, null],
  ] as const)('preselects %s', (_, space, chosen) => {
    const places = storePlaces({ storage: null, orgs: [org('a'), org('b')] });
    expect(preselectedPlace(places, space)).toBe(chosen);
  });
});
