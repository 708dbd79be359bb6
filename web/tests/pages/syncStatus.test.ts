// Sync in the library list on the real sync engine against the service stand-in: a row's
// status as it syncs, the filter, the menus by state, and a storage fault that opens the
// trouble dialog by itself once.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { fillLibrary, useBrowser, withServices } from './support';

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;

const row = (path: string) => page.locator(`[data-item="${path}"]`);
const badge = (path: string) => page.locator(`li:has([data-item="${path}"]) [data-testid="sync-badge"]`);
const menuOf = async (name: string) => {
  await page.click(`button[aria-label="Actions for ${name}"]`);
  const texts = await page.locator('[role="menu"] [role="menuitem"]').allTextContents();
  await page.keyboard.press('Escape');
  return texts.map((t) => t.trim());
};

beforeEach(async () => {
  context = await browser().newContext({ viewport: { width: 1200, height: 900 } });
  service().cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  page = await context.newPage();
  await page.goto(`${service().url}/`);
  await page.waitForSelector('nav[aria-label="Library"]', { timeout: 30_000 });
  await withServices(page, async (s) => {
    await s.accountStore.signIn('ada@example.org', 'long password');
  });
  await fillLibrary(page, ['Scripts/Kept.md', 'Scripts/Local.md']);
});
afterEach(async () => {
  await context.close();
});

describe('sync in the library list', () => {
  it('shows a synced file, filters it, and offers each state its menu', async () => {
    // Files written less than two seconds ago wait for the engine's next run, which it starts itself.
    await withServices(page, (s) => s.syncEngine().syncNow(['Scripts/Kept.md']));
    await expect.poll(() => badge('Scripts/Kept.md').getAttribute('aria-label'), { timeout: 30_000 }).toBe('Synced');
    expect(await badge('Scripts/Local.md').count()).toBe(0);
    expect(Object.keys(service().cloud.filesOf(service().cloud.accounts.get('ada@example.org')!.userId))).toEqual(['Scripts/Kept.md']);

    expect(await menuOf('Kept')).toContain('Keep local');
    expect(await menuOf('Local')).toContain('Sync now…');

    const filter = page.locator('[data-testid="library-filter"]');
    expect(await filter.getAttribute('title')).toBe('Show: everything');
    await filter.click();
    await page.click('[role="menuitemcheckbox"]:has-text("Cloud only")');
    await page.keyboard.press('Escape');
    expect(await filter.getAttribute('title')).toBe('Show: everything in the cloud');
    await row('Scripts/Local.md').waitFor({ state: 'detached' });
    expect(await row('Scripts/Kept.md').count()).toBe(1);
  });

  it('opens the trouble dialog by itself the first time storage fails, and not again', async () => {
    service().cloud.fault('PUT', '/__storage/:kind/:id/:part', { status: 503 });
    const run = () => withServices(page, (s) => s.syncEngine().syncNow(['Scripts/Local.md']).catch(() => undefined));
    await run();
    const dialog = page.locator('dialog.trouble[open]');
    await dialog.waitFor({ timeout: 30_000 });
    expect(await dialog.locator('h3').textContent()).toBe("Quorvel's storage can't be reached");
    await dialog.locator('button:has-text("Close")').click();
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => localStorage.getItem('sync.trouble-seen'))).toBe('["storage"]');
    // The file shows its problem as a button that reopens the dialog.
    const problem = page.locator('li:has([data-item="Scripts/Local.md"]) button[aria-label$=" What to do"]');
    await problem.waitFor({ timeout: 30_000 });
    await run();
    expect(await page.locator('dialog.trouble[open]').count()).toBe(0);
    await problem.click();
    await dialog.waitFor();
  });
});
