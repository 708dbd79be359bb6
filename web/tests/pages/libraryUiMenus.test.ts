// The browser's add menus and the Create view's side pane: new scripts and projects land with
// free names, copies come in through the picker, the pane hides to a rail and becomes a
// drawer in a narrow window, and dropped files can be sent to another folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import UTIF from 'utif';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

const item = (path: string) => page.locator(`[data-item="${path}"]`);
const exists = (path: string) => withServices(page, (s, p: string) => s.library().exists(p), path);
const readText = (path: string) => withServices(page, (s, p: string) => s.library().readText(p), path);

beforeAll(async () => {
  context = await browser().newContext({ viewport: { width: 1200, height: 800 } });
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    const lib = s.library();
    await lib.mkdir('Scripts/Work');
    await lib.mkdir('Recordings/Video/Trip');
    await lib.writeText('Recordings/Video/clip.mp4', 'not really a video');
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
  await item('Recordings/Video/clip.mp4').waitFor();
});
afterAll(async () => {
  await context.close();
});

/** A one-second MP4 made by Debian's FFmpeg: a test picture (when `picture`) and a tone. */
function makeMp4(picture: boolean): number[] {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-media-'));
  const out = join(dir, 'made.mp4');
  const video = picture ? ['-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x120:rate=10'] : [];
  const codecs = picture ? ['-c:v', 'libx264', '-pix_fmt', 'yuv420p'] : [];
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...video, '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', ...codecs, '-c:a', 'aac', '-shortest', out]);
  const bytes = [...readFileSync(out)];
  rmSync(dir, { recursive: true, force: true });
  return bytes;
}

async function newFile(opener: () => Promise<void>, name: string | null): Promise<void> {
  await opener();
  const dialog = page.locator('[data-testid="new-file"][open]');
  await dialog.waitFor();
  if (name !== null) await dialog.locator('input').fill(name);
  await dialog.locator('input').press('Enter');
  await dialog.waitFor({ state: 'detached' });
}

describe('add menus', () => {
  it('makes new scripts with free names, in the section or in a folder', async () => {
    const fromHead = () => page.click('[data-section="scripts"] button[aria-label="New script"]');
    await newFile(fromHead, 'Intro');
    await page.waitForSelector('[data-testid="picked"]:text-is("Intro")');
    await newFile(fromHead, 'Intro');
    await item('Scripts/Intro (2).md').waitFor();
    await newFile(fromHead, 'notes.txt');
    await page.click('button[aria-label="Actions for folder Work"]');
    await newFile(() => page.click('[role="menuitem"]:has-text("New script here")'), 'Plan');
    await item('Scripts/Work/Plan.md').waitFor();
    expect(await Promise.all(['Scripts/Intro.md', 'Scripts/Intro (2).md', 'Scripts/notes.txt'].map(exists))).toEqual([true, true, true]);
    expect(await readText('Scripts/Work/Plan.md')).toBe('');
  });

  it('refuses a script name the library does not take, in the dialog', async () => {
    await page.click('[data-section="scripts"] button[aria-label="New script"]');
    const dialog = page.locator('[data-testid="new-file"][open]');
    await dialog.locator('input').fill('a/b');
    await dialog.locator('input').press('Enter');
    await dialog.locator('[role="alert"]').waitFor();
    await dialog.locator('button:has-text("Cancel")').click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('makes new projects with free names and shows them', async () => {
    const fromHead = async () => {
      await page.click('[data-section="projects"] button[aria-label="New project"]');
      const dialog = page.locator('[data-testid="new-project"][open]');
      await dialog.getByRole('button', { name: 'Next' }).click();
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.waitFor({ state: 'detached' });
    };
    await fromHead();
    await fromHead();
    await page.waitForSelector('[data-testid="picked"]:has-text("Untitled project (2)")');
    expect(await page.locator('[data-testid="project-steps"]').innerText()).toBe('1 step');
    await item('Projects/Untitled project (2).project.json').waitFor();
    const text = await readText('Projects/Untitled project.project.json');
    expect(text).toMatch(/^\{\n\t"format": "teleprompter-project",[\s\S]*\n\}\n$/);
    expect(JSON.parse(text)).toMatchObject({ name: 'Untitled project', revision: 1, schema: 1 });
    await item('Projects/Untitled project.project.json').click();
    await page.waitForSelector('[data-testid="picked"]:text-is("Untitled project")');
  });

  it('adds copies of chosen files into the folder of the menu', async () => {
    await page.click('button[aria-label="Actions for folder Trip"]');
    await page.click('[role="menuitem"]:has-text("Add here")');
    const ways = await page.locator('[role="menu"] [role="menuitem"]').allInnerTexts();
    expect(ways.map((w) => w.trim())).toEqual(['Back', 'Add a copy of a file', 'New camera recording', 'New screen recording', 'New screen and camera recording', 'Go live']);
    const chooser = page.waitForEvent('filechooser');
    await page.click('[role="menuitem"]:has-text("Add a copy of a file")');
    const files = await chooser;
    expect(await files.element().getAttribute('accept')).toBe('video/*,.mp4,.mov,.m4v,.webm,.mkv');
    await files.setFiles([
      { name: 'a.mp4', mimeType: 'video/mp4', buffer: Buffer.from('first') },
      { name: 'talk.md', mimeType: 'text/markdown', buffer: Buffer.from('# Talk') },
      { name: 'clip.mp4', mimeType: 'video/mp4', buffer: Buffer.from('second') },
    ]);
    await page.waitForSelector('[data-testid="picked"]:has-text("clip.mp4")');
    expect(await readText('Recordings/Video/Trip/a.mp4')).toBe('first');
    expect(await readText('Scripts/talk.md')).toBe('# Talk');
    await item('Recordings/Video/Trip/clip.mp4').waitFor();
  });

  it('lists each media section its add ways and reports a failed extraction', async () => {
    await page.click('button[aria-label="Add images"]');
    expect((await page.locator('[role="menu"] [role="menuitem"]').allInnerTexts()).map((w) => w.trim())).toEqual(['Add copies of images', 'New drawing']);
    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Actions for clip"] >> nth=0');
    await page.click('[role="menuitem"]:has-text("Extract audio")');
    await expect
      .poll(() => page.locator('[data-testid="library-error"]').textContent(), { timeout: 20_000 })
      .toMatch(/^Couldn't extract the audio: /);
    expect(await page.locator('[data-section="audio"] .head .count').textContent()).toBe('0');
  });
});

describe('extracting audio in the browser', () => {
  it('writes the sound of a video into the audio folder that mirrors its folder', async () => {
    const bytes = makeMp4(true);
    await withServices(
      page,
      async (s, data: number[]) => {
        await s.library().mkdir('Recordings/Video/Trip');
        await s.library().writeBlob('Recordings/Video/Trip/talk.mp4', new Blob([new Uint8Array(data)]));
        await s.libraryStore.changed();
      },
      bytes,
    );
    await item('Recordings/Video/Trip/talk.mp4').waitFor();
    await page.click('button[aria-label="Actions for talk"]');
    await page.click('[role="menuitem"]:has-text("Extract audio")');
    await item('Recordings/Audio/Trip/talk Audio.m4a').waitFor({ timeout: 30_000 });
    expect(await page.locator('[data-testid="library-error"]').count()).toBe(0);
    const size = await withServices(page, async (s) => (await s.library().readBlob('Recordings/Audio/Trip/talk Audio.m4a')).size);
    expect(size).toBeGreaterThan(1000);
  });
});

describe('side pane', () => {
  it('hides to a rail, stays hidden after a reload, and shows again', async () => {
    await page.click('button[aria-label="Hide library"]');
    const show = page.locator('button[aria-label="Show library"]');
    await show.waitFor();
    expect(await show.evaluate((b) => b === document.activeElement)).toBe(true);
    expect(await page.locator('nav[aria-label="Library"]').count()).toBe(0);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('library.sidebar') ?? '{}').hidden)).toBe(true);
    await page.reload();
    await show.waitFor();
    await show.click();
    const hide = page.locator('button[aria-label="Hide library"]');
    await hide.waitFor();
    expect(await hide.evaluate((b) => b === document.activeElement)).toBe(true);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('library.sidebar') ?? '{}').hidden)).toBe(false);
  });

  it('remembers the width the divider was moved to', async () => {
    const divider = page.locator('sl-split-panel [part="divider"]');
    const box = (await divider.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 120, box.y + 200, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('library.sidebar') ?? '{}').width)).toBeGreaterThan(box.x + 60);
    const width = await page.evaluate(() => JSON.parse(localStorage.getItem('library.sidebar') ?? '{}').width as number);
    await page.reload();
    await page.waitForSelector('nav[aria-label="Library"]');
    await expect.poll(async () => Math.round((await page.locator('sl-split-panel [part="divider"]').boundingBox())!.x)).toBeGreaterThan(width - 10);
  });

  it('is a "My Files" drawer in a narrow window that closes when an item is picked', async () => {
    await page.setViewportSize({ width: 600, height: 800 });
    const row = page.locator('button[aria-label="My files"]');
    await row.waitFor();
    expect(await row.innerText()).toContain('My Files');
    expect(await page.locator('button[aria-label="Hide library"]').count()).toBe(0);
    await row.click();
    const drawer = page.locator('[data-testid="files-drawer"]');
    await drawer.waitFor();
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    await row.click();
    await drawer.locator('[data-item="Recordings/Video/clip.mp4"]').click();
    await drawer.waitFor({ state: 'detached' });
    await page.waitForSelector('[data-testid="picked"]:has-text("clip.mp4")');
    await page.locator('button[aria-label="My files"]').click();
    // The drawer covers the scrim's middle; its uncovered edge closes it.
    const scrim = page.locator('button.scrim[aria-label="Close my files"]');
    const box = (await scrim.boundingBox())!;
    await scrim.click({ position: { x: box.width - 10, y: box.height / 2 } });
    await drawer.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.waitForSelector('nav[aria-label="Library"]');
  });
});

describe('adding dropped files elsewhere', () => {
  it('sends a section to the folder chosen with "Change where they go", captions along', async () => {
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['moving picture'], 'walk.mp4', { lastModified: 1 }));
      transfer.items.add(new File(['WEBVTT\n'], 'walk.mp4.captions.vtt', { lastModified: 1 }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('[data-testid="add-button"]:not([disabled])').waitFor();
    expect(await dialog.locator('[data-group="video"] .detail').textContent()).toMatch(/with its captions$/);
    const target = dialog.locator('[data-group="video"] [data-testid="target"]');
    expect(await target.getAttribute('title')).toBe('Change where they go');
    await target.click();
    const picker = page.locator('[data-testid="folder-picker"]');
    await picker.waitFor();
    expect(await picker.getAttribute('label')).toBe('Add video to');
    await picker.locator('sl-radio', { hasText: /^\s*Trip\s*$/ }).click();
    await picker.locator('sl-button[variant="primary"]').click();
    await picker.waitFor({ state: 'detached' });
    expect((await target.innerText()).trim()).toBe('Video › Trip');
    await dialog.locator('[data-testid="add-button"]').click();
    await page.waitForSelector('[data-testid="picked"]:has-text("walk.mp4")');
    expect(await readText('Recordings/Video/Trip/walk.mp4')).toBe('moving picture');
    expect(await readText('Recordings/Video/Trip/walk.mp4.captions.vtt')).toBe('WEBVTT\n');
  });

  it('converts a TIFF the page cannot decode itself, keeping its transparency', async () => {
    // 2 × 1 pixels: opaque red, then fully transparent.
    const tiff = UTIF.encodeImage(new Uint8Array([255, 0, 0, 255, 0, 0, 0, 0]), 2, 1);
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'logo.tif', { lastModified: 1 }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...new Uint8Array(tiff)]);
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('[data-testid="add-button"]:not([disabled])').click();
    await page.waitForSelector('[data-testid="picked"]:has-text("logo.png")');
    expect(await withServices(page, (s) => s.navigation.picked.path)).toBe('Recordings/Images/Trip/logo.png');
    const pixels = await withServices(page, async (s) => {
      // The targets follow the picked video, so the image lands in the folder mirroring it.
      const bitmap = await createImageBitmap(await s.library().readBlob(s.navigation.picked.path));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      return [...ctx.getImageData(0, 0, bitmap.width, bitmap.height).data];
    });
    expect(pixels).toEqual([255, 0, 0, 255, 0, 0, 0, 0]);
  });

  it('sends an MP4 that holds only sound to Audio', async () => {
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'song.mp4', { lastModified: 1 }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, makeMp4(false));
    const dialog = page.locator('[data-testid="add-files"]');
    await dialog.locator('[data-group="audio"] [data-entry="song.mp4"]').waitFor();
    expect(await dialog.locator('[data-group="video"]').count()).toBe(0);
    await dialog.locator('[data-testid="add-button"]:not([disabled])').click();
    await page.waitForSelector('[data-testid="picked"]:has-text("song.mp4")');
    expect(await withServices(page, (s) => s.navigation.picked.path)).toMatch(/^Recordings\/Audio\/.*song\.mp4$/);
  });
});
