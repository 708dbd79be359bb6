// Running an organisation from the app in Chromium against the service stand-in: codes,
// joining, e-mailing, domains, limits, settings that fail and go back, leaving, the shared
// storage (deleting in calls of 100, the spreadsheet) and the activity record.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
const contexts: BrowserContext[] = [];
let ada: { userId: string; token: string };
let orgId: string;

/** A page of the app signed in with `token`, closed after the test. */
async function signedIn(b: Browser, token: string, email: string): Promise<Page> {
  const { context, page } = await signedInPage(b, service().url, token, email);
  contexts.push(context);
  return page;
}

async function menu(page: Page, item: string): Promise<void> {
  await page.locator('[data-testid="account-menu-button"]').click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: item }).first().click();
}

async function orgTab(page: Page, tab: string): Promise<void> {
  await menu(page, 'Biology');
  await page.locator('[data-testid="org-view"] sl-tab[panel="overview"]').waitFor();
  await page.locator(`[data-testid="org-view"] sl-tab[panel="${tab}"]`).click();
}

const fill = (page: Page, testid: string, text: string) => page.locator(`[data-testid="${testid}"] input, [data-testid="${testid}"] textarea`).first().fill(text);
const success = (page: Page) => page.locator('[data-testid="org-success"]').innerText();
const failure = (page: Page) => page.locator('[data-testid="org-error"]').innerText();

beforeEach(() => {
  const s = service();
  ada = s.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  orgId = s.cloud.orgs.addOrg({ name: 'Biology', admins: [ada.userId], poolBytes: 50e9 });
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

describe('people', () => {
  it('makes a code that a second account joins with, shows them under People, and e-mails the code', async () => {
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'people');
    await fill(page, 'invite-uses', '');
    await fill(page, 'invite-note', 'Fall semester');
    await page.locator('[data-testid="invite-make"]').click();
    await expect.poll(() => success(page)).toBe('Made a new code.');
    const made = service().requests.find((r) => r.method === 'POST' && r.path.endsWith('/invites'));
    expect(made?.body).toEqual({ role: 'member', expiresInDays: 30, note: 'Fall semester' });
    const code = (await page.locator('[data-testid="invite-row"]').getAttribute('data-code'))!;

    const bob = service().cloud.addAccount({ email: 'bob@school.edu', name: 'Bob' });
    const other = await signedIn(browser(), bob.token, 'bob@school.edu');
    await menu(other, 'Account');
    await other.locator('sl-tab[panel="orgs"]').click();
    await fill(other, 'join-code', `  ${code}  `);
    await other.locator('[data-testid="join-send"]').click();
    await expect.poll(() => other.locator('[data-testid="orgs-message"]').innerText()).toContain("You've joined Biology.");
    await expect.poll(() => other.locator('[data-testid="org-row"]').innerText()).toContain('Member');

    await page.locator('[data-testid="org-view"] sl-tab[panel="overview"]').click();
    await page.locator('[data-testid="org-view"] sl-tab[panel="people"]').click();
    await expect.poll(() => page.locator('[data-testid="member-row"]').allInnerTexts()).toEqual([expect.stringContaining('Ada'), expect.stringContaining('Bob')]);

    await page.locator('[data-testid="invite-email"]').click();
    await fill(page, 'email-addresses', 'Cy Young <cy@school.edu>, cy@school.edu; dee@school.edu');
    await expect.poll(() => page.locator('[data-testid="email-addresses"]').getAttribute('help-text')).toBe('2 addresses.');
    await page.locator('[data-testid="email-send"]').click();
    await expect.poll(() => success(page)).toBe('Sent the code to 2 people.');
    expect(service().cloud.mailbox.filter((m) => m.kind === 'invite').map((m) => [m.to, m.code])).toEqual([
      ['cy@school.edu', code],
      ['dee@school.edu', code],
    ]);
  });

  it("verifies a domain and turns on joining by signing in; saves a limit; won't remove the own row", async () => {
    const s = service();
    const bob = s.cloud.addAccount({ email: 'bob@school.edu', name: 'Bob' });
    s.cloud.orgs.addMember(orgId, bob.userId, 'member');
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'people');

    await fill(page, 'domain-input', 'school.edu');
    await page.locator('[data-testid="domain-add"]').click();
    await page.locator('[data-testid="domain-verify"]').click();
    await expect.poll(() => failure(page)).toContain("couldn't find the record");
    s.cloud.orgs.dnsPresent.add('school.edu');
    await page.locator('[data-testid="domain-verify"]').click();
    await expect.poll(() => success(page)).toBe('school.edu is verified. Turn on Join by signing in to let people join with it.');
    await page.locator('[data-testid="domain-auto-join"]').click();
    await expect.poll(() => s.cloud.orgs.orgs.get(orgId)!.domains.get('school.edu').autoJoin).toBe(true);

    const bobRow = page.locator(`[data-testid="member-row"][data-user="${bob.userId}"]`);
    await bobRow.locator('sl-button', { hasText: "Bob's storage limit" }).click();
    await page.locator('[data-testid="limit-own"]').click();
    await fill(page, 'limit-gb', '0');
    await page.locator('[data-testid="limit-save"]').click();
    await expect.poll(() => success(page)).toBe('Bob can now store up to 0 GB.');
    expect(s.cloud.orgs.orgs.get(orgId)!.members.get(bob.userId)!.limitBytes).toBe(0);
    await expect.poll(() => bobRow.innerText()).toContain('0 GB of 0 GB (their own limit)');

    const own = page.locator(`[data-testid="member-row"][data-user="${ada.userId}"] [data-testid="remove-self"]`);
    expect(await own.evaluate((b) => [(b as HTMLButtonElement).disabled, b.textContent?.trim()])).toEqual([true, 'To leave, use the Settings tab']);
  });

  it('puts a switch back when its change fails, and leaves', async () => {
    const s = service();
    const bob = s.cloud.addAccount({ email: 'bob@school.edu', name: 'Bob' });
    s.cloud.orgs.addMember(orgId, bob.userId, 'admin');
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'settings');
    s.answer('PUT', `/v1/orgs/${orgId}`, { status: 500, body: { error: 'boom', message: 'The switch broke.' } }, { once: true });
    const sw = page.locator('[data-testid="sharing-off"]');
    await sw.click();
    await expect.poll(() => failure(page)).toBe('The switch broke.');
    expect(await sw.evaluate((el) => (el as HTMLInputElement).checked)).toBe(false);
    expect(s.cloud.orgs.orgs.get(orgId)!.sharingOff).toBe(false);

    await page.locator('[data-testid="org-settings"] [data-testid="leave-org"]').click();
    await page.locator('[data-testid="leave-confirm"]').click();
    await page.locator('[data-testid="org-view"]').waitFor({ state: 'detached' });
    expect(s.cloud.orgs.orgs.get(orgId)!.members.has(ada.userId)).toBe(false);
  });
});

describe('invite links', () => {
  it('takes the code out of the address and puts it in the join field of the organisations tab', async () => {
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await page.goto(`${service().url}/?keep=1&invite=ABCD-EFGH-2345#top`);
    await page.locator('[data-testid="orgs-tab"]').waitFor();
    await expect.poll(() => page.locator('[data-testid="join-code"]').evaluate((i) => (i as HTMLInputElement).value)).toBe('ABCD-EFGH-2345');
    expect(new URL(page.url()).search + new URL(page.url()).hash).toBe('?keep=1#top');
    // A single organisation needs no chooser.
    await menu(page, 'Biology');
    await page.locator('[data-testid="org-overview"]').waitFor();
    expect(await page.locator('[data-testid="org-chooser"]').count()).toBe(0);
  });
});

describe('storage', () => {
  it('deletes 130 selected files in two calls, keeping the linked ones and counting them', async () => {
    const s = service();
    s.cloud.orgs.addFiles(orgId, Array.from({ length: 130 }, (_, i) => ({ name: `clip${i}.mp4`, size: 1e6 + i, uploader: ada.userId, linked: i < 4 })));
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'storage');
    await expect.poll(() => page.locator('[data-testid="file-row"]').count()).toBe(100);
    await page.locator('[data-testid="files-more"]').click();
    await expect.poll(() => page.locator('[data-testid="file-row"]').count()).toBe(130);
    // Checking each box through its own change event, as a click does.
    await page.locator('[data-testid="file-row"] sl-checkbox').evaluateAll((boxes) => {
      for (const b of boxes) {
        (b as HTMLInputElement).checked = true;
        b.dispatchEvent(new Event('sl-change', { bubbles: true }));
      }
    });
    await expect.poll(() => page.locator('[data-testid="files-selection"]').innerText()).toContain('130 selected');
    await page.locator('[data-testid="files-delete"]').click();
    await expect.poll(() => page.locator('[data-testid="files-dialog"]').innerText()).toContain("Delete 130 files (130 MB) from the organization's storage?");
    await page.locator('[data-testid="files-confirm"]').click();
    await expect.poll(() => success(page)).toBe('Deleted 126 files, freeing 126 MB. Kept 4 files that share links use.');
    expect(s.cloud.orgs.deleteCalls).toEqual([100, 30]);
    await expect.poll(() => page.locator('[data-testid="file-row"]').count()).toBe(4);
  });

  it('downloads the usage spreadsheet, which parses back with formulas guarded', async () => {
    const s = service();
    const eve = s.cloud.addAccount({ email: 'eve@school.edu', name: '=HYPERLINK("http://evil.example","Click")' });
    const lee = s.cloud.addAccount({ email: 'lee@school.edu', name: 'Lee, Ann' });
    s.cloud.orgs.addMember(orgId, eve.userId, 'member');
    s.cloud.orgs.addMember(orgId, lee.userId, 'member');
    s.cloud.orgs.addFiles(orgId, [{ name: 'a', size: 2.5e9, uploader: lee.userId, linked: true }, { name: 'b', size: 1e6, uploader: eve.userId }]);
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'storage');
    await expect.poll(() => page.locator('[data-testid="usage-row"]').count()).toBe(3);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-testid="usage-csv"]').click()]);
    expect(download.suggestedFilename()).toMatch(/^Biology-storage-\d{4}-\d{2}-\d{2}\.csv$/);
    const chunks: Buffer[] = [];
    for await (const c of await download.createReadStream()) chunks.push(c as Buffer);
    const text = Buffer.concat(chunks).toString('utf8');
    // A small RFC 4180 reader: quoted cells with doubled quotes, LF lines.
    const rows = text
      .trimEnd()
      .split('\n')
      .map((line) => [...line.matchAll(/(?:^|,)("(?:[^"]|"")*"|[^,]*)/g)].map((m) => (m[1].startsWith('"') ? m[1].slice(1, -1).replace(/""/g, '"') : m[1])));
    expect(rows).toEqual([
      ['Name', 'Email', 'In the organization', 'Files', 'Shared files', 'Bytes', 'GB', 'Limit (GB)'],
      ['Ada', 'ada@school.edu', 'yes', '0', '0', '0', '0.00', ''],
      [`'=HYPERLINK("http://evil.example","Click")`, 'eve@school.edu', 'yes', '1', '0', '1000000', '0.00', ''],
      ['Lee, Ann', 'lee@school.edu', 'yes', '1', '1', '2500000000', '2.50', ''],
    ]);
    expect(text.endsWith('\n') && !text.includes('\r')).toBe(true);
  });
});

describe('activity', () => {
  it('shows what happened, newest first, and earlier pages on request', async () => {
    const s = service();
    s.cloud.orgs.activityPage = 2;
    s.cloud.orgs.record(orgId, ada.userId, 'invite.create', null, { code: 'AAAA-BBBB-CCCC', maxUses: 1, expiresAt: null });
    s.cloud.orgs.record(orgId, null, 'member.leave');
    s.cloud.orgs.record(orgId, ada.userId, 'files.delete', null, { deleted: 5, freedBytes: 5e6, names: ['a', 'b', 'c', 'd', 'e'], support: true });
    const page = await signedIn(browser(), ada.token, 'ada@school.edu');
    await orgTab(page, 'activity');
    await expect.poll(() => page.locator('[data-testid="activity-row"]').count()).toBe(2);
    await page.locator('[data-testid="activity-more"]').click();
    await expect.poll(() => page.locator('[data-testid="activity-row"]').count()).toBe(3);
    const rows = (await page.locator('[data-testid="activity-row"]').allInnerTexts()).map((t) => t.replace(/^.*?\d{1,2}:\d{2}\s*[AP]M\s*/s, '').replace(/\s+/g, ' ').trim());
    expect(rows).toEqual([
      'Ada (ada@school.edu) deleted 5 files (5 MB): a, b, c and 2 more. (Quorvel support, acting as them.)',
      'A deleted account left.',
      'Ada (ada@school.edu) made invite code AAAA-BBBB-CCCC, for 1 person.',
    ]);
    await expect.poll(() => page.locator('[data-testid="activity-more"]').count()).toBe(0);
  });
});
