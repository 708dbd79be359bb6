import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext({ viewport: { width: 1280, height: 900 } });
  page = await openApp(context, '/');
});
afterEach(async () => {
  await context.close();
});

const dialog = () => page.locator('sl-dialog.settings-dialog');
const isOpen = () => dialog().evaluate((d) => (d as HTMLElement & { open: boolean }).open);
const settings = () => page.evaluate(() => JSON.parse(localStorage.getItem('app.settings') ?? '{}'));

async function openDialog(tab?: string): Promise<void> {
  await withServices(page, (s, t: string | null) => s.openSettings(t ?? undefined), tab ?? null);
  await expect.poll(isOpen).toBe(true);
  await dialog().evaluate((d) => new Promise((done) => (d as HTMLElement & { updateComplete: Promise<unknown> }).updateComplete.then(done)));
}

// Opening again right after closing, while the hide animation still runs, must open it.
async function closeDialog(): Promise<void> {
  await dialog().locator('sl-button[slot="footer"]').click();
  await expect.poll(isOpen).toBe(false);
}

const selectedTab = () => dialog().locator('sl-tab[active]').innerText();

/** Picks the option labelled `label` in the select marked `testid`. */
async function pick(testid: string, label: string): Promise<void> {
  const select = dialog().locator(`[data-testid="${testid}"]`);
  const option = select.locator('sl-option', { hasText: label }).first();
  // The last pick may leave the list open, or still be shutting it: wait until it is either
  // open or gone, then press the select until its list shows the option, then pick.
  type Select = HTMLElement & { open: boolean; shadowRoot: ShadowRoot };
  const settled = () =>
    select.evaluate((s) => (s as Select).open || !(s as Select).shadowRoot.querySelector<HTMLElement & { active: boolean }>('sl-popup')?.active);
  await expect.poll(settled).toBe(true);
  for (let i = 0; i < 6 && !(await option.isVisible()); i++) {
    await select.click();
    await option.waitFor({ state: 'visible', timeout: 3000 }).catch(() => {});
  }
  await option.click();
}

const shownValue = (testid: string) =>
  dialog()
    .locator(`[data-testid="${testid}"]`)
    .evaluate((s) => (s as HTMLElement & { displayLabel: string }).displayLabel);

describe('the settings dialog', () => {
  it('opens from the header on the tab the user left it on', async () => {
    await page.locator('[data-testid="open-settings"]').click();
    await expect.poll(isOpen).toBe(true);
    expect(await selectedTab()).toBe('General');
    await dialog().locator('sl-tab[panel="speech"]').click();
    await closeDialog();
    await page.locator('[data-testid="open-settings"]').click();
    await expect.poll(isOpen).toBe(true);
    expect(await selectedTab()).toBe('Speech');
    await closeDialog();
    await openDialog('prompter');
    expect(await selectedTab()).toBe('Prompter');
  });

  it('reloads for another language only', async () => {
    await openDialog();
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await pick('setting-language', 'Automatic');
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    const reloaded = page.waitForEvent('load');
    await pick('setting-language', 'Français');
    await reloaded;
    expect((await settings()).language).toBe('fr');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('fr');
  });

  it('sets "Never", then resets the follow timing to its defaults', async () => {
    await openDialog('speech');
    const reset = dialog().locator('[data-testid="follow-reset"]');
    expect(await reset.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await pick('setting-follow-settle', 'Never');
    expect((await settings()).followSettleMs).toBe(0);
    await expect.poll(() => reset.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    await reset.click();
    expect((await settings()).followSettleMs).toBe(3000);
    await expect.poll(() => reset.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(await shownValue('setting-follow-settle')).toBe('3 s');
  });

  it('shows no frame rate for a stored 15 and stores 30 when chosen', async () => {
    await page.evaluate(() => localStorage.setItem('app.settings', JSON.stringify({ cameraFps: 15 })));
    await page.reload();
    await page.waitForSelector('#app > *');
    await openDialog('recording');
    expect(await shownValue('setting-fps')).toBe('');
    await pick('setting-fps', '30 fps');
    expect((await settings()).cameraFps).toBe(30);
  });

  it('follows a change made in another window at once', async () => {
    await openDialog('editing');
    const other = await context.newPage();
    await other.goto(page.url());
    await other.evaluate(() => localStorage.setItem('app.settings', JSON.stringify({ cutCaptions: 'delete' })));
    await expect.poll(() => shownValue('setting-cut-captions')).toBe('Delete captions');
    expect(await dialog().locator('[data-testid="setting-cut-captions"]').getAttribute('help-text')).toMatch(/^Saving a cut or a speed change deletes/);
  });

  it('offers the device reports only when there are some', async () => {
    await openDialog('recording');
    const reports = dialog().locator('[data-testid="device-reports"]');
    await reports.evaluate((d) => ((d as HTMLElement & { open: boolean }).open = true));
    const buttons = reports.locator('sl-button');
    expect(await buttons.allInnerTexts()).toEqual(['Prepare download', 'Clear']);
    expect(await buttons.evaluateAll((bs) => bs.map((b) => (b as HTMLButtonElement).disabled))).toEqual([true, true]);
    await closeDialog();
    await withServices(page, (s) =>
      s.recordDeviceReport({
        kind: 'videoinput',
        deviceId: 'cam',
        firstSeenAt: '2026-01-01T00:00:00.000Z',
        lastSeenAt: '2026-01-01T00:00:00.000Z',
        userAgent: navigator.userAgent,
        platform: 'Linux',
        supportedConstraints: {},
        appNotes: 'preset=1080p, fps=30',
      }),
    );
    await openDialog('recording');
    await reports.evaluate((d) => ((d as HTMLElement & { open: boolean }).open = true));
    expect(await reports.locator('p').innerText()).toContain('1 saved.');
    await buttons.first().click();
    const link = reports.locator('a[download="device-profiles.json"]');
    expect(await link.innerText()).toBe('Download device reports');
    await buttons.last().click();
    expect(await page.evaluate(() => localStorage.getItem('teleprompter.deviceProfiles.v1'))).toBeNull();
    await expect.poll(() => buttons.first().evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});
