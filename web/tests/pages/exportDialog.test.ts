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
    // Chromium here makes H.264 copies, so a WebM can be posted.
    expect(await dialog.locator('section h3').allTextContents()).toEqual(['Link', 'Save', 'Post to', 'More in the desktop app']);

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

  it('posts a picture from the browser: the site opens in a tab of its own first, then the file downloads, saying "Downloading…" meanwhile', async () => {
    await fillLibrary(page, ['Recordings/Images/pic.png']);
    await context.route('https://x.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<title>upload</title>' }));
    const closed = withServices(page, (s) => s.openExportDialog('Recordings/Images/pic.png'));
    const dialog = page.getByTestId('export-dialog');
    await dialog.locator('[data-group="post"]').waitFor();
    expect(await dialog.locator('[data-group="post"] sl-button').allTextContents()).toEqual(['Facebook', 'Instagram', 'X', 'LinkedIn', 'Bluesky', 'Google Drive', 'Google Photos']);
    // Every busy line the dialog shows while the post runs.
    await dialog.evaluate((el) => {
      const seen: string[] = [];
      (window as unknown as { busyLines: string[] }).busyLines = seen;
      new MutationObserver(() => {
        const line = el.querySelector('[data-testid="export-busy"]')?.textContent?.trim();
        if (line && seen.at(-1) !== line) seen.push(line);
      }).observe(el, { subtree: true, childList: true, characterData: true });
    });
    const [tab, download] = await Promise.all([context.waitForEvent('page'), page.waitForEvent('download'), dialog.locator('[data-option="post-x"]').click()]);
    await tab.waitForURL('https://x.com/compose/post');
    expect(await tab.evaluate(() => window.opener)).toBeNull();
    expect(download.suggestedFilename()).toBe('pic.png');
    await expect.poll(() => dialog.getByTestId('export-result').textContent()).toBe(
      "Downloaded as pic.png. Find it in your Downloads folder or the browser's downloads. Drag the image into the post.",
    );
    expect(await page.evaluate(() => (window as unknown as { busyLines: string[] }).busyLines)).toEqual(['Downloading…']);
    expect(await dialog.getByTestId('export-busy').count()).toBe(0);
    expect(await dialog.getByTestId('export-open-link').count()).toBe(0);
    await page.keyboard.press('Escape');
    await closed;
  });

  it('posts to YouTube from the browser with the captions and the description, and offers the site when its tab was blocked', async () => {
    const r = await withServices(page, async (s) => {
      await s.libraryStore.ready();
      const lib = s.library();
      await lib.mkdir('Recordings/Video');
      await lib.writeText('Recordings/Video/talk.mp4', 'x');
      await lib.writeText('Recordings/Video/talk.mp4.captions.vtt', 'WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n');
      const chapters = [5, 40, 90].map((at, i) => ({ at: at * 1_000_000, title: 'ABC'[i] }));
      await lib.writeText('Recordings/Video/talk.mp4.chapters.json', JSON.stringify({ title: 'My talk', duration: 120_000_000, chapters }));
      await lib.writeText('Recordings/Video/two.mp4', 'x');
      await lib.writeText('Recordings/Video/two.mp4.chapters.json', JSON.stringify({ title: 'Two', duration: 120_000_000, chapters: chapters.slice(0, 2) }));
      const run = async (path: string, site: string, copied: boolean) => {
        const downloads: string[] = [];
        const opened: string[] = [];
        const clipboard: string[] = [];
        try {
          const result = await s.postFromBrowser(path, site, {
            open: (url: string) => (opened.push(url), false),
            download: (name: string) => void downloads.push(name),
            copy: async (text: string) => (clipboard.push(text), copied),
          });
          return { ...result, downloads, opened, clipboard };
        } catch (e) {
          return { error: (e as Error).message, downloads, opened };
        }
      };
      return {
        youtube: await run('Recordings/Video/talk.mp4', 'youtube', true),
        title: await run('Recordings/Video/two.mp4', 'youtube', false),
        refused: await run('Recordings/Video/talk.mp4', 'soundcloud', true),
      };
    });
    expect(r.youtube).toEqual({
      text: [
        "Downloaded as talk.mp4. Find it in your Downloads folder or the browser's downloads.",
        "Drag the video into YouTube's upload window.",
        'The captions downloaded too (talk.vtt). In YouTube Studio, add them under Subtitles › Upload file.',
        "A description with chapters is copied. Paste it into YouTube's Description box.",
        'Click Open YouTube to go to the upload page.',
      ].join(' '),
      link: { label: 'Open YouTube', url: 'https://www.youtube.com/upload' },
      downloads: ['talk.mp4', 'talk.vtt'],
      opened: ['https://www.youtube.com/upload'],
      clipboard: ['My talk\n\n0:00 A\n0:40 B\n1:30 C'],
    });
    expect(r.title.clipboard).toEqual(['Two']);
    expect(r.title.text).toContain("Couldn't copy the title. Copy it from below and paste it into YouTube's Title box. No chapters: YouTube needs at least 3, and this video has 2.");
    expect(r.refused).toEqual({ error: "This file can't be posted there.", downloads: [], opened: [] });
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

