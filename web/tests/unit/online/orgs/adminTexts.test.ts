// The owners' console's form values and list rules, as tables of cases.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { findOrgs, holdDays, warningPill } from '../../../../src/online/admin/adminTexts';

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
