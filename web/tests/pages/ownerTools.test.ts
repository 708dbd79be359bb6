// The owners' console in Chromium against the stand-in: refused to a member even when reached,
// viewing the app as someone and ending it, a copyright takedown, and a young case.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let owner: { userId: string; token: string };
let member: { userId: string; token: string };

async function signedIn(token: string, email: string): Promise<Page> {
  const opened = await signedInPage(browser(), service().url, token, email);
  context = opened.context;
  return opened.page;
}
const menuButton = (page: Page) => page.locator('[data-testid="account-menu-button"]');
async function menu(page: Page, item: string): Promise<void> {
  await menuButton(page).click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: item }).first().click();
}

beforeEach(() => {
  owner = service().cloud.addAccount({ email: 'own@quorvel.test', name: 'Olive', owner: true });
  member = service().cloud.addAccount({ email: 'mem@school.edu', name: 'Mia' });
});
afterEach(async () => {
  await context?.close();
});

describe('owner tools', () => {
  it('shows the refusal to a member who reaches the console anyway', async () => {
    // A record claiming the member is an owner (as a tampered page would) opens the console;
    // the service still refuses every call.
    const record = await (await fetch(`${service().url}/v1/me`, { headers: { Authorization: `Bearer ${member.token}` } })).json();
    service().answer('GET', '/v1/me', { status: 200, body: { ...record, admin: true } });
    const page = await signedIn(member.token, 'mem@school.edu');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"]').waitFor();
    // The overview's two calls are refused: each says so on its own line.
    await expect.poll(() => page.locator('[data-testid="admin-overview-error"]').allInnerTexts()).toEqual(["Only Quorvel's owners can do that.", "Only Quorvel's owners can do that."]);
    await page.locator('[data-testid="admin-view"] sl-tab[panel="streaming"]').click();
    await expect.poll(() => page.locator('[data-testid="admin-relay-error"]').innerText()).toBe("Only Quorvel's owners can do that.");
    await page.locator('[data-testid="admin-view"] sl-tab[panel="accounts"]').click();
    await expect.poll(() => page.locator('[data-testid="admin-error"]').innerText()).toBe("Only Quorvel's owners can do that.");
    await expect.poll(() => page.locator('[data-testid="admin-users"] li').count()).toBe(0);
  });

  it('views the app as a member: their account, the bar, and Sign out ends only the viewing even when the end call fails', async () => {
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="accounts"]').click();
    await page.locator('[data-testid="admin-users"] button', { hasText: 'Mia' }).click();
    await page.locator('[data-testid="admin-view-as"]').click();
    await page.locator('[data-testid="impersonation-bar"]').waitFor();
    expect(await page.locator('[data-testid="impersonation-bar"]').innerText()).toContain('Viewing the app as Mia (mem@school.edu)');
    await expect.poll(() => page.locator('[data-testid="account-name"]').innerText()).toBe('Mia');
    expect(await menuButton(page).innerText()).toContain('Viewing as Mia');
    expect(await page.evaluate(() => sessionStorage.getItem('cloud.impersonation'))).toBeTruthy();
    // What the owner's page keeps of the account stays the owner's.
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('cloud.account')!).user.email)).toBe('own@quorvel.test');

    service().answer('POST', '/v1/impersonation/end', { status: 500, body: { error: 'boom', message: 'No.' } }, { once: true });
    await menu(page, 'Stop viewing as them');
    await page.locator('[data-testid="impersonation-bar"]').waitFor({ state: 'detached' });
    await page.locator('[data-testid="admin-view"]').waitFor();
    expect(await page.evaluate(() => sessionStorage.getItem('cloud.impersonation'))).toBeNull();
    await expect.poll(() => menuButton(page).innerText()).toContain('Olive');
  });

  it('takes a link down for copyright and says what happened', async () => {
    service().cloud.orgs.addReport({ reason: 'copyright', details: 'My song', contact: 'label@music.test', link: { token: 'tok1', title: 'Week 1', email: 'mem@school.edu', userId: member.userId } });
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="safety"]').click();
    await page.locator('[data-testid="admin-take-down"]').click();
    await page.locator('[data-testid="admin-take-down-confirm"]').click();
    await expect.poll(() => page.locator('[data-testid="admin-success"]').innerText()).toBe('Took the link down. 1 strike on the account. We emailed the person who shared it.');
    await expect.poll(() => page.locator('[data-testid="admin-report"]').count()).toBe(0);
  });

  it("can't close a reported case younger than a year", async () => {
    service().cloud.orgs.addCase({ email: 'mem@school.edu', reason: 'csam_report', objects: [{ size: 5e6 }], ncmecReportId: 'N-1', reportedAt: Date.now(), keepUntil: Date.now() + 365 * 86_400_000 });
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="safety"]').click();
    const close = page.locator('[data-testid="admin-case-close"]');
    await close.waitFor();
    expect(await close.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('finds an organisation, sets what leavers keep, and adds an account to it as a member', async () => {
    const orgs = service().cloud.orgs;
    orgs.addOrg({ name: 'Acme', warnings: [{ key: 'w', level: 'info', title: 'Note', text: 'Fine.' }] });
    const id = orgs.addOrg({ name: 'Lincoln High', poolBytes: 1000, warnings: [{ key: 'x', level: 'warning', title: 'Heads up', text: 'Soon.' }] });
    orgs.addFiles(id, [{ name: 'a.mp4', size: 1000 }]);
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="orgs"]').click();
    const rows = page.locator('[data-testid="admin-orgs"] li');
    await expect.poll(() => rows.count()).toBe(2);
    await page.locator('[data-testid="admin-find-org"] input').fill('  LINCOLN ');
    await expect.poll(() => rows.allInnerTexts()).toEqual([expect.stringMatching(/^Lincoln High\s*2\s*1 KB of 1 KB$/)]);
    // A full pool is critical on top of the warning: the pill counts both.
    expect(await rows.locator('sl-badge').getAttribute('variant')).toBe('danger');
    await page.locator('[data-testid="admin-find-org"] input').fill('nothing');
    await expect.poll(() => rows.allInnerTexts()).toEqual(['No organizations yet.']);
    await page.locator('[data-testid="admin-find-org"] input').fill('lin');
    await rows.locator('button').click();

    const detail = page.locator('[data-testid="admin-org"]');
    await detail.locator('sl-radio', { hasText: 'Goes with them' }).click();
    await expect.poll(() => page.locator('[data-testid="admin-success"]').innerText()).toBe('Saved.');
    expect(orgs.orgs.get(id)!.keeps).toBe('person');

    const add = page.locator('[data-testid="admin-org-add"]');
    await page.locator('[data-testid="admin-org-email"] input').fill('mem-school.edu');
    expect(await add.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await page.locator('[data-testid="admin-org-email"] input').fill('nobody@school.edu');
    await add.click();
    await expect.poll(() => page.locator('[data-testid="admin-error"]').innerText()).toBe('No account has that email.');
    expect(await page.locator('[data-testid="admin-org-email"] input').inputValue()).toBe('nobody@school.edu');
    await page.locator('[data-testid="admin-org-as-member"]').click();
    await page.locator('[data-testid="admin-org-email"] input').fill('mem@school.edu');
    await add.click();
    await expect.poll(() => page.locator('[data-testid="admin-success"]').innerText()).toBe('Added mem@school.edu as a member.');
    expect(orgs.orgs.get(id)!.members.get(member.userId)?.role).toBe('member');
    expect(await page.locator('[data-testid="admin-org-email"] input').inputValue()).toBe('');
  });

  it('holds an account for a legal request, counting an emptied Days as 90, and lists the hold under Cases', async () => {
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="accounts"]').click();
    await page.locator('[data-testid="admin-users"] button', { hasText: 'Mia' }).click();
    await page.locator('[data-testid="admin-hold"]').click();
    const confirm = page.locator('[data-testid="admin-hold-confirm"]');
    await confirm.waitFor();
    expect(await confirm.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await page.locator('[data-testid="admin-hold-reference"] input').fill('County court, ref 42');
    await page.locator('[data-testid="admin-hold-days"] input').fill('');
    await confirm.click();
    await expect.poll(() => page.locator('[data-testid="admin-success"]').innerText()).toBe("Holding mem@school.edu's data. Release it under Safety, Cases.");
    const [hold] = service().cloud.orgs.cases;
    expect(hold.reason).toBe('legal_hold: County court, ref 42');
    expect(Math.round((hold.keepUntil - hold.createdAt) / 86_400_000)).toBe(90);
  });

  it('shows the figures, what the smaller copies add, what is relayed now and the waitlist newest first', async () => {
    const orgs = service().cloud.orgs;
    Object.assign(orgs.stats, { storageBytes: 12e9, copyBytes: 3e9, relay: { running: { copy: 3, encode: 1 }, max: { copy: 10, encode: 2 } }, signupMode: 'waitlist' });
    const at = (day: number) => Date.UTC(2026, 10, day, 9, 5);
    orgs.waitlist.push(
      { email: 'old@x.test', createdAt: at(1), country: 'FR', reason: 'not_offered', platform: 'ios', language: 'fr' },
      { email: 'mid@x.test', createdAt: at(2), country: 'DE', reason: 'full', platform: 'web', language: 'de' },
      { email: 'new@x.test', createdAt: at(3), country: 'DE', reason: 'lottery', platform: 'linux', language: 'de' },
    );
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await expect.poll(() => page.locator('[data-testid="admin-stats-copies"]').innerText()).toBe('3 GB, 25% on top');
    expect(await page.locator('[data-testid="admin-stats-relay"]').innerText()).toBe('3 of 10, 1 of 2 encoded again');
    expect(await page.locator('[data-testid="admin-waitlist-countries"]').innerText()).toBe('Germany 2, France 1');
    const rows = await page.locator('[data-testid="admin-waitlist"] tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())));
    expect(rows.map((r) => [r[0], r[2], r[3], r[4], r[5]])).toEqual([
      ['new@x.test', 'Germany', 'lottery', 'Linux', 'German'],
      ['mid@x.test', 'Germany', 'Sign-ups full', 'Browser', 'German'],
      ['old@x.test', 'France', 'Not offered in that country', 'iPhone or iPad', 'French'],
    ]);
    expect(rows[0][1]).toMatch(/^[A-Z][a-z]{2} \d{1,2}, \d{1,2}:05/);
  });

  it('shows a month of streaming through the relay, and another month when the field changes', async () => {
    const now = new Date();
    const month = now.toISOString().slice(0, 7);
    service().cloud.orgs.relayMonths.set(month, {
      broadcasts: 12,
      hours: 7.25,
      destinationHours: 31.6,
      egressGb: 4.06,
      costCents: { measured: 12345, worstCase: 40000 },
      peak: { copy: { n: 4, at: null }, encode: { n: 1 }, max: { copy: 10, encode: 2 } },
      long: { overHours: 4, count: 1, hours: 5, list: [{ id: 'l1', userId: 'u7', kind: 'copy', state: 'ended', startedAt: null, chargedSeconds: 5 * 3600, destinations: ['YouTube'] }] },
      live: [
        { id: 's1', orgId: 'o1', kind: 'encode', state: 'live', startedAt: Date.now(), runningSeconds: 4 * 3600 + 60, destinations: ['YouTube', 'Twitch'] },
        { id: 's2', userId: 'u2', kind: 'copy', state: 'live', startedAt: Date.now(), runningSeconds: 600, destinations: ['Twitch'] },
      ],
      payers: [{ who: 'org:o1', hours: 12.4 }],
      recent: [{ id: 'r1', userId: 'u2', kind: 'copy', state: 'failed', startedAt: null, chargedSeconds: 120, destinations: ['YouTube'], failure: 'The platform refused the key.' }],
    });
    const page = await signedIn(owner.token, 'own@quorvel.test');
    await menu(page, 'Owner tools');
    await page.locator('[data-testid="admin-view"] sl-tab[panel="streaming"]').click();
    const figures = page.locator('[data-testid="admin-relay"] dd');
    await expect.poll(() => figures.allInnerTexts()).toEqual(['12', '7.3', '32', '4.1 GB', '$123.45', '$400', '4 of 10', '1 of 2', '1 · 5 h']);
    expect(await page.locator('[data-testid="admin-relay-month"]').inputValue()).toBe(month);
    const live = page.locator('[data-testid="admin-relay-live"] li');
    expect(await live.allInnerTexts()).toEqual(['org:o1 · encode · 4 h 1 min so far, to YouTube and Twitch', 'user:u2 · copy · 10 min so far, to Twitch']);
    expect(await live.evaluateAll((lis) => lis.map((li) => li.classList.contains('long')))).toEqual([true, false]);
    expect(await page.locator('[data-testid="admin-relay-long"] li').allInnerTexts()).toEqual(['not started · user:u7 · copy · 5 h 0 min to YouTube']);
    expect(await page.locator('[data-testid="admin-relay-payers"] li').allInnerTexts()).toEqual(['org:o1 · 12 h']);
    expect(await page.locator('[data-testid="admin-relay-recent"] li').allInnerTexts()).toEqual(['not started · copy · failed · 2 min to YouTube · The platform refused the key.']);

    await page.locator('[data-testid="admin-relay-month"]').fill('2020-02');
    await expect.poll(() => page.locator('[data-testid="admin-relay-recent"] li').allInnerTexts()).toEqual(['Nothing streamed through Quorvel this month.']);
    expect(await live.allInnerTexts()).toEqual(['Nothing is streaming through Quorvel now.']);
    // An emptied field means the current month again.
    await page.locator('[data-testid="admin-relay-month"]').fill('');
    await expect.poll(() => live.count()).toBe(2);
  });
});
