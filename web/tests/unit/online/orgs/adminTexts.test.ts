// The owners' console's form values and list rules, as tables of cases.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import {
  appLabel,
  auditDetail,
  auditLabel,
  copiesText,
  countriesLine,
  currentMonth,
  dollarsText,
  durationText,
  egressText,
  findOrgs,
  holdDays,
  hoursText,
  liveLine,
  longLine,
  recentLine,
  relayedNowText,
  warningPill,
  whyLabel,
  type RelayStream,
} from '../../../../src/online/admin/adminTexts';

describe('a legal hold’s days', () => {
  it.each([
    ['90', 90],
    ['1', 1],
    ['365', 365],
    [' 30 ', 30],
    ['', 90],
    ['0', 90],
    ['366', 90],
    ['-5', 90],
    ['12.5', 90],
    ['1e2', 90],
    ['abc', 90],
  ])('%j counts as %i', (text, days) => expect(holdDays(text)).toBe(days));

  it('is always a whole number from 1 to 365, whatever was typed', () => {
    fc.assert(fc.property(fc.string(), (t) => {
      const d = holdDays(t);
      return Number.isInteger(d) && d >= 1 && d <= 365;
    }));
  });
});

describe('finding an organisation', () => {
  const orgs = [{ name: 'Lincoln High' }, { name: 'St. Mary’s Church' }, { name: 'Acme' }];
  it.each([
    ['', ['Lincoln High', 'St. Mary’s Church', 'Acme']],
    ['   ', ['Lincoln High', 'St. Mary’s Church', 'Acme']],
    [' high ', ['Lincoln High']],
    ['CH', ['St. Mary’s Church']],
    ['c', ['Lincoln High', 'St. Mary’s Church', 'Acme']],
    ['zz', []],
  ])('%j keeps %j', (text, names) => expect(findOrgs(orgs, text).map((o) => o.name)).toEqual(names));
});

describe('the warning pill', () => {
  it.each([
    [[], null],
    [[{ level: 'info' }], null],
    [[{ level: 'info' }, { level: 'warning' }], { n: 1, variant: 'warning' }],
    [[{ level: 'warning' }, { level: 'critical' }, { level: 'info' }], { n: 2, variant: 'danger' }],
  ])('%j → %j', (warnings, pill) => expect(warningPill(warnings)).toEqual(pill));
});

describe('the overview figures', () => {
  it.each([
    [3e9, 12e9, '3 GB, 25% on top'],
    [1e9, 3e9, '1 GB, 33% on top'],
    [5e8, 0, '500 MB'],
  ])('copies of %d bytes on %d stored read %j', (copies, stored, text) => expect(copiesText(copies, stored)).toBe(text));

  it.each([
    [{ running: { copy: 3, encode: 0 }, max: { copy: 10, encode: 2 } }, '3 of 10'],
    [{ running: { copy: 3, encode: 1 }, max: { copy: 10, encode: 2 } }, '3 of 10, 1 of 2 encoded again'],
    [{ running: { copy: 0 }, max: { copy: 10 } }, '0 of 10'],
  ])('relayed now %j reads %j', (relay, text) => expect(relayedNowText(relay)).toBe(text));
});

describe('the waitlist', () => {
  it('counts by country, most first, with the ones without a country as "Unknown"', () => {
    const at = 0;
    const list = [
      { email: 'a@x', createdAt: at, country: 'FR' },
      { email: 'b@x', createdAt: at, country: 'DE' },
      { email: 'c@x', createdAt: at, country: 'DE' },
      { email: 'd@x', createdAt: at, country: null },
      { email: 'e@x', createdAt: at, country: 'DE' },
      { email: 'f@x', createdAt: at },
      { email: 'g@x', createdAt: at, country: 'XZ' },
    ];
    expect(countriesLine(list)).toBe('Germany 3, Unknown 2, France 1, XZ 1');
  });

  it.each([
    ['not_offered', 'Not offered in that country'],
    ['invite', 'Needed an invite code'],
    ['open', 'Sign-ups open'],
    ['lottery', 'lottery'],
  ])('why %j reads %j', (code, text) => expect(whyLabel(code)).toBe(text));

  it.each([
    ['web', 'Browser'],
    ['ios', 'iPhone or iPad'],
    ['macos', 'Mac'],
    ['tv', 'tv'],
  ])('app %j reads %j', (code, text) => expect(appLabel(code)).toBe(text));
});

describe('the streaming figures', () => {
  it.each([
    [0, '0'],
    [9.94, '9.9'],
    [9.96, '10'],
    [10.4, '10'],
    [123.6, '124'],
  ])('%d hours read %j', (h, text) => expect(hoursText(h)).toBe(text));

  it.each([
    [0, '$0'],
    [10000, '$100'],
    [12345, '$123.45'],
    [123456700, '$1,234,567'],
    [5, '$0.05'],
    [-250, '-$2.50'],
    [-300, '-$3'],
  ])('%d cents read %j', (cents, text) => expect(dollarsText(cents)).toBe(text));

  it.each([
    [0, '0 min'],
    [89, '1 min'],
    [3569, '59 min'],
    [3580, '1 h 0 min'],
    [3600 + 29 * 60 + 40, '1 h 30 min'],
    [26 * 3600, '26 h 0 min'],
  ])('%d seconds read %j', (s, text) => expect(durationText(s)).toBe(text));

  it('writes egress with one decimal and the month in UTC', () => {
    expect(egressText(3)).toBe('3.0 GB');
    expect(egressText(12.345)).toBe('12.3 GB');
    expect(currentMonth(new Date(Date.UTC(2026, 11, 31, 23, 30)))).toBe('2026-12');
    expect(currentMonth(new Date(Date.UTC(2027, 0, 1, 0, 5)))).toBe('2027-01');
  });

  const stream = (s: Partial<RelayStream>): RelayStream => ({ id: 's', kind: 'copy', state: 'live', startedAt: null, destinations: ['YouTube', 'Twitch'], ...s });
  it.each([
    [liveLine, stream({ orgId: 'o1', runningSeconds: 5 * 3600 + 600 }), 'org:o1 · copy · 5 h 10 min so far, to YouTube and Twitch'],
    [liveLine, stream({ userId: 'u9', kind: 'encode', runningSeconds: 600, destinations: ['YouTube'] }), 'user:u9 · encode · 10 min so far, to YouTube'],
    [longLine, stream({ userId: 'u9', chargedSeconds: 4 * 3600 }), 'not started · user:u9 · copy · 4 h 0 min to YouTube and Twitch'],
    [recentLine, stream({ state: 'ended', chargedSeconds: 1510 }), 'not started · copy · ended · 25 min to YouTube and Twitch'],
    [recentLine, stream({ state: 'failed', chargedSeconds: 30, failure: 'The platform refused the key.' }), 'not started · copy · failed · 1 min to YouTube and Twitch · The platform refused the key.'],
  ])('%o of %j reads %j', (line, s, text) => expect(line(s)).toBe(text));
});

describe('the owners’ audit record', () => {
  it.each([
    ['user.ban', 'Closed the account of'],
    ['impersonate.start', 'Started viewing the app as'],
    ['case.close', 'Closed the evidence case of'],
    ['org.keeps', 'org.keeps'],
  ])('%j reads %j', (action, label) => expect(auditLabel(action)).toBe(label));

  it.each([
    [{ reason: 'spam', preserve: true }, 'reason: spam · preserve: true'],
    [{ email: 'a@b', role: { name: 'admin' } }, 'email: a@b · role: {"name":"admin"}'],
    [{}, ''],
    [null, ''],
  ])('detail %j reads %j', (detail, text) => expect(auditDetail(detail)).toBe(text));
});
