// Dropping files on the main window: the plan with its refusal texts, then the final places.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    await s.library().mkdir('Recordings/Video');
    await s.library().writeText('Recordings/Video/clip.mp4', 'old');
  });
});
afterAll(async () => {
  await context.close();
});

/** Drops files made in the page, as a drag from outside would. */
async function dropFiles(files: { name: string; body: string }[]): Promise<void> {
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const f of list) transfer.items.add(new File([f.body], f.name, { lastModified: 1 }));
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}

describe('adding dropped files', () => {
  it('plans, refuses with reasons, and copies into the default folders', async () => {
    await dropFiles([
      { name: 'clip.mp4', body: 'new video' },
      { name: 'clip.mp4.transcript.json', body: '{}' },
      { name: 'notes.txt', body: 'Hello' },
      { name: 'old.doc', body: 'x' },
      { name: 'clip.avi', body: 'x' },
      { name: 'README', body: 'x' },
      { name: 'lone.captions.vtt', body: 'WEBVTT' },
      { name: 'settings.json', body: '{"a":1}' },
    ]);
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('[data-testid="add-button"]:not([disabled])').waitFor();
    const refused = await dialog.locator('[data-group="none"] li .detail').allTextContents();
    expect(refused.sort()).toEqual(
      [
        'This is an old Word document. Save it as .docx in Word (File › Save As), then add that.',
        "The library doesn't take .avi files. Convert it to MP4, MOV or WebM first.",
        "This isn't video, audio, an image, a script or a project.",
        "This is a recording's transcript or captions. To add it, drop it together with its recording.",
        "This isn't a project file.",
      ].sort(),
    );
    expect(await dialog.locator('[data-group="video"] .detail').textContent()).toMatch(/with its transcript$/);
    expect(await dialog.locator('[data-testid="add-button"]').textContent()).toContain('Add 2');

    await dialog.locator('[data-testid="add-button"]').click();
    // Every addable entry was added: the dialog closes and the first one opens.
    await page.waitForSelector('[data-testid="picked"]:has-text("clip (2).mp4")');
    expect(await dialog.evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
    const present = await withServices(page, async (s) => {
      const lib = s.library();
      return {
        video: await lib.readText('Recordings/Video/clip (2).mp4'),
        transcript: await lib.exists('Recordings/Video/clip (2).mp4.transcript.json'),
        script: await lib.readText('Scripts/notes.txt'),
        old: await lib.readText('Recordings/Video/clip.mp4'),
      };
    });
    expect(present).toEqual({ video: 'new video', transcript: true, script: 'Hello', old: 'old' });
  });

  it('opens a script that was added by itself', async () => {
    await dropFiles([{ name: 'take two.md', body: '# Hi' }]);
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('[data-testid="add-button"]:not([disabled])').click();
    await page.waitForSelector('[data-testid="picked"]:text-is("take two")');
    expect(await dialog.evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
  });

  it('removing every entry leaves nothing to add', async () => {
    await dropFiles([{ name: 'x.avi', body: 'x' }]);
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('button[aria-label="Remove x.avi"]').click();
    await dialog.locator('text=Nothing left to add. Drop more files here, or close this window.').waitFor();
    expect(await dialog.locator('[data-testid="add-button"]').isDisabled()).toBe(true);
    await dialog.locator('button:has-text("Cancel")').click();
  });
});
