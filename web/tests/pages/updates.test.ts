// The update notice, the header button and the Version section in the desktop app, with the
// host's updater answering from the test.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { versionLabel } from '../../src/core/updates/version';
import { asDesktopApp, baseUrl, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext();
  await asDesktopApp(context, {
    answers: { 'plugin:updater|check': { rid: 1, version: '2.0.0', currentVersion: __QUORVEL_VERSION__ }, 'plugin:updater|download': 2 },
  });
  page = await context.newPage();
  await page.clock.install();
  await page.goto(`${baseUrl()}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
});
afterEach(async () => {
  await context.close();
});

const notice = () => page.locator('sl-alert.update-notice');

describe('updates in the desktop app', () => {
  it('checks 5 s after start, offers the restart, and keeps a header button once the notice is closed', async () => {
    await page.clock.runFor(4_000);
    expect(await notice().count()).toBe(0);
    await page.clock.runFor(1_500);
    await notice().waitFor({ timeout: 15_000 });
    expect(await notice().innerText()).toContain('Quorvel 2.0 is ready. Restart to update. It only takes a moment.');

    await withServices(page, (s) => s.recordingActivity.set('camera', true));
    await expect.poll(() => notice().innerText()).toContain("You can restart to update once you've finished recording.");
    expect(await notice().locator('sl-button').evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await withServices(page, (s) => s.recordingActivity.set('camera', false));
    await expect.poll(() => notice().locator('sl-button').evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(false);

    await notice().evaluate((a) => (a as HTMLElement & { hide(): Promise<void> }).hide());
    await page.clock.runFor(1_000);
    await notice().waitFor({ state: 'detached' });
    const header = page.locator('header .right sl-button', { hasText: 'Restart to update' });
    await header.waitFor();
    expect(await page.locator('header .right sl-tooltip').evaluate((t) => (t as HTMLElement & { content: string }).content)).toBe(
      'Quorvel 2.0 is ready',
    );

    await withServices(page, (s) => s.openSettings('general'));
    const section = page.locator('.version-section');
    await section.waitFor();
    expect(await section.locator('.version-note').innerText()).toBe(`Quorvel ${versionLabel(__QUORVEL_VERSION__)}`);
    expect(await section.locator('[role="status"]').innerText()).toBe('Quorvel 2.0 is ready.');
  });
});
