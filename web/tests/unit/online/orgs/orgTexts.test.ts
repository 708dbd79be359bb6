// The organisation screens' texts and form values, as tables of cases.
import { afterEach, describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { useTranslations } from '../../../../src/core/i18n';
import {
  activityText,
  addressList,
  gbToBytes,
  inviteBody,
  limitLabel,
  meter,
  personText,
  sizeText,
  usageCsv,
  usageCsvName,
  type UsageRow,
} from '../../../../src/online/orgs/orgTexts';

afterEach(() => useTranslations('en', {}));

describe('sizes', () => {
  it.each([
    [0, '0 GB'],
    [999, '999 bytes'],
    [1000, '1 KB'],
    [1_499_999, '1 MB'],
    [2_600_000, '3 MB'],
    [1e9, '1 GB'],
    [1.25e9, '1.3 GB'],
    [999.96e9, '1,000 GB'],
    [1e12, '1 TB'],
    [2.345e12, '2.3 TB'],
  ])('%d bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it('uses the locale in other languages', () => {
    useTranslations('fr', { '{size} GB': '{size} Go' });
    expect(sizeText(1.5e9)).toBe('1,5 Go');
  });
});

describe('possessives', () => {
  it.each([
    ['James', "James' storage limit"],
    ['Ada', "Ada's storage limit"],
    ['', 'Storage limit'],
  ])('%s', (name, text) => expect(limitLabel(name)).toBe(text));

  it('other languages phrase it without one', () => {
    useTranslations('de', { '{whose} storage limit': 'Speicherlimit von {whose}' });
    expect(limitLabel('James')).toBe('Speicherlimit von James');
  });
});

describe('the address list of an e-mailed code', () => {
  it.each([
    ['one repeated inside <…> after a display name, one after ";"', 'Ada Lovelace <ada@school.edu>, ada@school.edu; bob@school.edu', ['ada@school.edu', 'bob@school.edu']],
    ['repeats ignore case', 'A@x.org\na@x.org', ['A@x.org']],
    ['not addresses', 'ada@school, @x.org, ada@.org x@y. plain', []],
    ['lines, tabs and commas', 'a@x.org\n\tb@y.co,c@z.io', ['a@x.org', 'b@y.co', 'c@z.io']],
  ])('%s', (_, text, want) => expect(addressList(text)).toEqual(want));

  it('counts 101 different addresses as more than Send takes', () => {
    const many = Array.from({ length: 101 }, (_, i) => `p${i}@school.edu`).join('\n');
    expect(addressList(many)).toHaveLength(101);
  });

  it('never keeps an entry with a space, a bracket or two at signs', () => {
    fc.assert(
      fc.property(fc.string(), (text) => {
        for (const a of addressList(text)) expect(a).toMatch(/^[^\s@<>]+@[^\s@]+\.[^\s@>]+$|^[^\s@]+@[^\s@]+\.[^\s@]+$/);
      }),
    );
  });
});

describe('invite form values', () => {
  it.each([
    ['uses empty: no maxUses', { uses: '', days: 30, role: 'member', note: '' }, { role: 'member', expiresInDays: 30 }],
    ['until turned off: no expiresInDays', { uses: '5', days: 0, role: 'viewer', note: ' Fall ' }, { role: 'viewer', maxUses: 5, note: 'Fall' }],
    ['uses 0 is refused', { uses: '0', days: 7, role: 'member', note: '' }, null],
    ['uses 2.5 is refused', { uses: '2.5', days: 7, role: 'member', note: '' }, null],
  ] as const)('%s', (_, form, want) => expect(inviteBody({ ...form })).toEqual(want));
});

describe('limits typed in GB', () => {
  it.each([
    ['0', 0],
    ['2.4', 2e9],
    ['2,6', 3e9],
    ['', null],
    ['-1', null],
    ['lots', null],
  ])('%j → %j bytes', (text, bytes) => expect(gbToBytes(text)).toBe(bytes));
});

describe('the storage meter', () => {
  it.each([
    [5, 10, 50, false, false],
    [10, 10, 100, true, false],
    [12, 10, 100, true, true],
    [3, 0, 100, false, true],
    [0, 0, 0, false, false],
  ])('%d of %d', (used, total, percent, full, over) => expect(meter(used, total)).toMatchObject({ percent, full, over }));
});

describe('activity descriptions', () => {
  const ada = { name: 'Ada', email: 'ada@x.org' };
  it.each([
    ['org.settings', null, { name: 'Biology', support: true }, 'renamed the organization “Biology”'],
    ['org.settings', null, { perPersonBytes: null, uploads: 'admins' }, "took away the limit on each person's storage; let only admins keep files in the shared storage"],
    ['org.settings', null, { perPersonBytes: 5e9, keeps: 'person', colour: 'red' }, "limited each person's storage to 5 GB; let people take what they shared when they leave; changed colour"],
    ['org.settings', null, { adminTwoFactor: true, sharingOff: false }, 'required admins to use two-step sign-in; turned sharing from Quorvel back on'],
    ['org.settings', null, {}, 'changed the settings'],
    ['member.join', null, { via: 'domain' }, 'joined through their email domain'],
    ['member.join', null, { code: 'AB12-CD34-EF56' }, 'joined, with invite code AB12-CD34-EF56'],
    ['member.leave', null, {}, 'left'],
    ['member.remove', ada, {}, 'removed Ada (ada@x.org)'],
    ['member.remove', null, {}, 'removed someone whose account is gone'],
    ['member.change', ada, { role: 'admin', limitBytes: null }, "made Ada (ada@x.org) an admin; gave Ada (ada@x.org) the organization's storage limit"],
    ['member.change', ada, { role: 'member', limitBytes: 2e9 }, 'made Ada (ada@x.org) a member, not an admin; limited the storage of Ada (ada@x.org) to 2 GB'],
    ['member.change', ada, {}, 'changed Ada (ada@x.org)'],
    ['invite.create', null, { code: 'X', maxUses: 1, expiresAt: null }, 'made invite code X, for 1 person'],
    ['invite.create', null, { code: 'X', maxUses: 30 }, 'made invite code X, for 30 people'],
    ['invite.create', null, { code: 'X', expiresAt: Date.UTC(2026, 0, 15, 12) }, 'made invite code X, until Jan 15, 2026'],
    ['invite.delete', null, { code: 'X' }, 'deleted invite code X'],
    ['invite.email', null, { code: 'X', count: 1 }, 'emailed invite code X to 1 address'],
    ['invite.email', null, { code: 'X', count: 4 }, 'emailed invite code X to 4 addresses'],
    ['domain.add', null, { domain: 'school.edu' }, 'added the domain school.edu'],
    ['domain.verify', null, { domain: 'school.edu' }, 'verified the domain school.edu'],
    ['domain.auto_join', null, { domain: 'school.edu', autoJoin: true }, 'let people at school.edu join by signing in'],
    ['domain.auto_join', null, { domain: 'school.edu', autoJoin: false }, 'stopped people at school.edu joining by signing in'],
    ['domain.delete', null, { domain: 'school.edu' }, 'removed the domain school.edu'],
    ['files.delete', null, { deleted: 5, freedBytes: 3e6, names: ['a', 'b', 'c', 'd', 'e'] }, 'deleted 5 files (3 MB): a, b, c and 2 more'],
    ['files.delete', null, { names: ['only'], freedBytes: 2000 }, 'deleted 1 file (2 KB): only'],
    ['files.delete', null, { deleted: 2, freedBytes: 0 }, 'deleted 2 files (0 GB)'],
    ['link.off', null, { token: 'tok', title: 'Week 1' }, 'turned off the share link “Week 1”'],
    ['link.delete', null, { token: 'tok', title: '' }, 'deleted the share link tok and its answers'],
    ['something.new', null, {}, 'something.new'],
  ] as const)('%s %j %j', (action, target, detail, text) => {
    expect(activityText({ action, target, detail: { ...detail } as Record<string, unknown> })).toBe(text);
  });

  it('names a person by name, else e-mail, else as deleted', () => {
    expect([personText({ name: 'Ada', email: 'a@x' }), personText({ name: '', email: 'a@x' }), personText(null)]).toEqual(['Ada', 'a@x', 'A deleted account']);
  });
});

describe('the usage spreadsheet', () => {
  const row = (r: Partial<UsageRow>): UsageRow => ({ userId: 'u', name: '', email: '', member: true, files: 0, linkedFiles: 0, bytes: 0, limitBytes: null, ownLimitBytes: null, ...r });

  it('quotes, doubles quotes, guards formulas and leaves numbers alone', () => {
    const csv = usageCsv(
      [
        row({ name: 'Lovelace, Ada', email: 'ada@x.org', files: 3, linkedFiles: 1, bytes: 1_234_000_000, limitBytes: 5e9 }),
        row({ name: 'Bob "the builder"', member: false }),
        row({ name: '=1+1', email: '@evil' }),
        row({ name: '=HYPERLINK("http://x","y")' }),
        row({ name: '-3' }),
        row({ userId: null, name: 'Biology', member: false, files: 2, bytes: 2e9 }),
      ],
      'Biology',
    );
    expect(csv.split('\n')).toEqual([
      'Name,Email,In the organization,Files,Shared files,Bytes,GB,Limit (GB)',
      '"Lovelace, Ada",ada@x.org,yes,3,1,1234000000,1.23,5.00',
      '"Bob ""the builder""",,left,0,0,0,0.00,',
      "'=1+1,'@evil,yes,0,0,0,0.00,",
      `"'=HYPERLINK(""http://x"",""y"")",,yes,0,0,0,0.00,`,
      '-3,,yes,0,0,0,0.00,',
      'Handed to Biology,,,2,0,2000000000,2.00,',
      '',
    ]);
  });

  it.each([
    ["St. Mary's  School", "St-Mary-s-School-storage-2026-03-04.csv"],
    ['Écoles du Nord', '-coles-du-Nord-storage-2026-03-04.csv'],
  ])('names the file of %s', (name, file) => expect(usageCsvName(name, new Date(Date.UTC(2026, 2, 4, 23, 30)))).toBe(file));
});
