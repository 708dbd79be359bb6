// The export dialog in a browser: the file's actions in groups, a download that hands the
// library file out under its own name, and the library's "Export…" entry with a browser's notes.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fillLibrary, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext({ acceptDownloads: true, viewport: { width: 1200, height: 800 } });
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
    expect(await dialog.locator('section h3').allTextContents()).toEqual(['Link', 'Save', 'More in the desktop app']);

    const [download] = await Promise.all([page.waitForEvent('download'), dialog.locator('[data-option="download"]').click()]);
    expect(download.suggestedFilename()).toBe('talk.final.webm');
    await expect.poll(() => dialog.getByTestId('export-result').textContent()).toBe(
      "Downloaded as talk.final.webm. Find it in your Downloads folder or the browser's downloads.",
    );
    await page.keyboard.press('Escape');
    await closed;
    expect(await page.getByTestId('export-dialog').count()).toBe(0);
  });

  it('opens from the library\'s item menu with what Download and Post do here and what the desktop app adds', async () => {
    await fillLibrary(page, ['Recordings/Video/trip.mov']);
    const row = page.locator('li', { has: page.locator('[data-item="Recordings/Video/trip.mov"]') }).last();
    await row.waitFor();
    await row.locator('button.more').click();
    await page.click('[role="menuitem"]:text-is("Export…")');
    const dialog = page.getByTestId('export-dialog');
    await dialog.locator('[data-option="download"]').waitFor();
    expect(await dialog.getAttribute('label')).toBe('Export trip.mov');
    const notes = await dialog.locator('.note').allTextContents();
    // Chromium here makes H.264 copies, so posting converts first.
    expect(notes[0]).toBe('Download saves the original MOV. Post to… converts it to MP4 first, which takes a while.');
    expect(await dialog.locator('[data-group="more"] li').allTextContents()).toContain('Save it as MP4 or MOV');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('offers Copy link for a file shared before and copies its address', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await fillLibrary(page, ['Recordings/Video/talk.webm', 'Recordings/Video/other.webm']);
    await withServices(page, (s) => s.library().writeText('Recordings/Video/talk.webm.link.json', JSON.stringify({ url: 'https://example.org/s/abc123', token: 'abc123' })));

    const closed = withServices(page, (s) => s.openExportDialog('Recordings/Video/talk.webm'));
    const dialog = page.getByTestId('export-dialog');
    await dialog.locator('[data-option="copy-link"]').click();
    await expect.poll(() => dialog.getByTestId('export-result').textContent()).toBe('Link copied.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://example.org/s/abc123');
    expect(await dialog.locator('[data-option="link"]').textContent()).toContain('Share a new link…');
    await page.keyboard.press('Escape');
    await closed;

    const again = withServices(page, (s) => s.openExportDialog('Recordings/Video/other.webm'));
    await dialog.locator('[data-option="link"]').waitFor();
    expect(await dialog.locator('[data-option="copy-link"]').count()).toBe(0);
    await page.keyboard.press('Escape');
    await again;
  });
});

