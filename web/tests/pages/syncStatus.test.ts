// Sync in the library list and the settings on the real sync engine against the service
// stand-in: a row's status as it syncs, the filter, the menus by state, the selection bar, a
// storage fault that opens the trouble dialog by itself once, and the settings' Sync tab.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { fillLibrary, useBrowser, withServices } from './support';

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;

const userId = () => service().cloud.accounts.get('ada@example.org')!.userId;
const cloudPaths = () => Object.keys(service().cloud.filesOf(userId())).sort();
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

  it('syncs the ticked files from the selection bar, then keeps one local and deletes only its cloud copy', async () => {
    await page.click('button[aria-label="Multiselect"]');
    await row('Scripts/Kept.md').click();
    await row('Scripts/Local.md').click();
    const bar = page.locator('[role="group"][aria-label="Selected"]');
    const status = page.locator('[data-testid="bulk-status"]');
    await bar.locator('button:has-text("Sync")').click();
    await bar.locator('[role="menuitem"]:has-text("Sync…")').click();
    const choice = page.locator('dialog[open][aria-label="Sync to the cloud"]');
    expect(await choice.locator('[role="radiogroup"]').getAttribute('aria-label')).toBe('Sync 2 items to');
    // The one cloud is chosen already.
    await choice.locator('button.primary:has-text("Sync")').click();
    await choice.waitFor({ state: 'detached' });
    await expect.poll(() => status.textContent()).toBe('Select items or folders');
    await expect.poll(cloudPaths, { timeout: 30_000 }).toEqual(['Scripts/Kept.md', 'Scripts/Local.md']);
    await expect.poll(() => badge('Scripts/Local.md').getAttribute('aria-label'), { timeout: 30_000 }).toBe('Synced');

    await row('Scripts/Local.md').click();
    await bar.locator('button:has-text("Sync")').click();
    await bar.locator('[role="menuitem"]:has-text("Keep local")').click();
    expect(await page.locator('[data-testid="keep-local-text"]').textContent()).toContain('on this device only? The copy in the cloud will be deleted');
    await page.click('dialog[open] button.primary:has-text("Keep local")');
    await expect.poll(cloudPaths, { timeout: 30_000 }).toEqual(['Scripts/Kept.md']);
    await expect.poll(() => status.textContent()).toBe('Select items or folders');
    await badge('Scripts/Local.md').waitFor({ state: 'detached' });
    expect(await withServices(page, (s) => s.library().readText('Scripts/Local.md'))).toBe('x');
    expect(await badge('Scripts/Kept.md').getAttribute('aria-label')).toBe('Synced');
  });

  it("the Sync tab follows the engine: its help, this device's name on what it sends, the last failure, and sharing turned off", async () => {
    await withServices(page, (s) => s.openSettings('sync'));
    const tab = page.locator('sl-dialog.settings-dialog sl-tab-panel[name="sync"]');
    const syncNew = tab.locator('[data-testid="setting-sync-new"]');
    await expect
      .poll(() => syncNew.getAttribute('help-text'))
      .toBe('New recordings, scripts and projects go to the cloud and your other devices. Files that were already here sync when you choose Sync now.');
    expect(await syncNew.evaluate((e) => (e as HTMLElement & { disabled: boolean }).disabled)).toBe(false);

    // The name is stored trimmed, and the engine sends it with what it commits.
    const name = tab.locator('[data-testid="setting-device-name"] input');
    await name.fill("  Ada's laptop  ");
    await name.press('Enter');
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('app.settings') ?? '{}').deviceName)).toBe("Ada's laptop");
    await withServices(page, (s) => s.syncEngine().syncNow(['Scripts/Kept.md']));
    await expect.poll(() => service().cloud.filesOf(userId())['Scripts/Kept.md']?.device, { timeout: 30_000 }).toBe("Ada's laptop");

    // A run that fails shows why until one succeeds.
    const failure = tab.locator('p.sync-error');
    service().cloud.fault('GET', '/v1/sync/changes', { status: 500, times: 1 });
    await withServices(page, (s) => s.syncEngine().run());
    await expect.poll(() => failure.textContent(), { timeout: 30_000 }).toMatch(/^Sync couldn't finish \(.*[^.]\)\. Quorvel will try again in a few minutes\.$/);
    await withServices(page, (s) => s.syncEngine().run());
    await failure.waitFor({ state: 'detached', timeout: 30_000 });

    (service().cloud.accounts.get('ada@example.org') as { sharingOff?: boolean }).sharingOff = true;
    await withServices(page, (s) => s.accountStore.refresh());
    await expect.poll(() => syncNew.evaluate((e) => (e as HTMLElement & { disabled: boolean }).disabled)).toBe(true);
    expect(await syncNew.getAttribute('help-text')).toBe('Your organization has turned off sharing from Quorvel.');
  });
});
