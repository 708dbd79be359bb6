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
    await expect.poll(() => page.locator('[data-testid="admin-error"]').innerText()).toBe("Only Quorvel's owners can do that.");
    await page.locator('[data-testid="admin-view"] sl-tab[panel="accounts"]').click();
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
});
