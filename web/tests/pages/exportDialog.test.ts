// The export dialog in a browser: the file's actions in groups, and a download that hands the
// library file out under its own name.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fillLibrary, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext({ acceptDownloads: true });
  page = await openApp(context, '/');
});
afterEach(async () => {
  await context.close();
});

describe('export dialog', () => {
  it('shows a video\'s actions and downloads it under its own name', async () => {
    await fillLibrary(page, ['Recordings/Video/talk.final.webm']);
    const closed = withServices(page, (s) => s.openExportDialog('Recordings/Video/talk.final.webm'));
    const dialog = page.getByTestId('export-dialog');
    await dialog.locator('[data-option="download"]').waitFor();
    expect(await dialog.getAttribute('label')).toBe('Export talk.final.webm');
    expect(await dialog.locator('section h3').allTextContents()).toEqual(['Link', 'Save']);

    const [download] = await Promise.all([page.waitForEvent('download'), dialog.locator('[data-option="download"]').click()]);
    expect(download.suggestedFilename()).toBe('talk.final.webm');
    await expect.poll(() => dialog.getByTestId('export-result').textContent()).toBe(
      "Downloaded as talk.final.webm. Find it in your Downloads folder or the browser's downloads.",
    );
    await page.keyboard.press('Escape');
    await closed;
    expect(await page.getByTestId('export-dialog').count()).toBe(0);
  });
});
