// The library browser on the browser's backend: rename, move, trash and restore through the
// interface, keyboard use, and a look at the Create view with a populated library.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fillLibrary, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

const FILES = [
  'Recordings/Video/clip.mp4',
  'Recordings/Video/Trip/a.mp4',
  'Recordings/Video/Trip/b.webm',
  'Recordings/Audio/voice.m4a',
  'Recordings/Audio/Takes/old.m4a',
  'Recordings/Video/Other/c.mp4',
  'Recordings/Images/cover.png',
  'Scripts/Welcome video.md',
  'Scripts/Work/intro.md',
];

const populate = () => fillLibrary(page, FILES);

const item = (path: string) => page.locator(`[data-item="${path}"]`);
const exists = (path: string) => withServices(page, (s, p: string) => s.library().exists(p), path);

beforeAll(async () => {
  context = await browser().newContext({ viewport: { width: 1200, height: 800 } });
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await populate();
  await item('Recordings/Video/clip.mp4').waitFor();
});
afterAll(async () => {
  await context.close();
});

describe('library browser', () => {
  it('shows the Create view with a populated library', async () => {
    await page.click('[data-folder="Recordings/Video/Trip"]');
    await item('Recordings/Video/Trip/a.mp4').waitFor();
    await page.screenshot({ path: '/tmp/mainshell-create.png' });
    expect(await page.locator('[data-section="video"] .head .count').textContent()).toBe('4');
  });

  it('sorts one section from its sort menu, folders first, and keeps it after a reload', async () => {
    const names = (section: string) =>
      page.locator(`section[data-section="${section}"] .tree > li > .main .name`).allTextContents();
    const top = async () => (await names('video')).filter((n) => ['Trip', 'Other', 'clip'].includes(n));
    const audioBefore = await names('audio');
    await page.click('button[aria-label^="Sort Video:"]');
    await page.click('[role="menuitemcheckbox"]:has-text("Name, Z to A")');
    await expect.poll(() => page.getAttribute('button[aria-label^="Sort Video:"]', 'aria-label')).toBe('Sort Video: Name, Z to A');
    expect(await top()).toEqual(['Trip', 'Other', 'clip']);
    expect(await names('audio')).toEqual(audioBefore);
    // Each row's second line: the format and the date.
    expect(await item('Recordings/Video/clip.mp4').locator('.meta').textContent()).toMatch(/^MP4 · .+/);
    await page.reload();
    await item('Recordings/Video/clip.mp4').waitFor();
    expect(await top()).toEqual(['Trip', 'Other', 'clip']);
    await page.click('button[aria-label^="Sort Video:"]');
    expect(await page.locator('[role="menuitemcheckbox"][aria-checked="true"]').textContent()).toContain('Name, Z to A');
    await page.click('[role="menuitemcheckbox"]:has-text("Date modified, newest first")');
  });

  it('closes a row menu on a press outside it', async () => {
    // The row's own menu, not the account menu's.
    const menu = page.locator('div[role="menu"]');
    await page.click('button[aria-label="Actions for clip"]');
    await menu.waitFor();
    await page.mouse.click(900, 600);
    await menu.waitFor({ state: 'detached' });
  });

  it('picks an item into the Create view', async () => {
    await item('Scripts/Welcome video.md').click();
    await page.waitForSelector('[data-testid="picked"]:text-is("Welcome video")');
    expect(await item('Scripts/Welcome video.md').getAttribute('aria-current')).toBe('true');
  });

  it('renames keeping the extension, and shows a clash under the field', async () => {
    await page.click('button[aria-label="Actions for clip"]');
    await page.click('[role="menuitem"]:has-text("Rename")');
    await page.fill('[data-testid="name-field"]', 'intro.mov');
    await page.keyboard.press('Enter');
    await item('Recordings/Video/intro.mov.mp4').waitFor();
    expect(await exists('Recordings/Video/clip.mp4')).toBe(false);

    await page.click('button[aria-label="Actions for folder Trip"]');
    await page.click('[role="menuitem"]:has-text("Rename")');
    expect(await page.inputValue('[data-testid="name-field"]')).toBe('Trip');
    await page.fill('[data-testid="name-field"]', 'Other');
    await page.keyboard.press('Enter');
    const message = await page.locator('[data-testid="name-error"]').textContent();
    expect(message).toBe('"Other" already exists here.');
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
  });

  it('renames a take folder whose name holds a dot as a whole name', async () => {
    await withServices(page, async (s) => {
      await s.library().mkdir('Recordings/Video/Day.one');
      await s.library().writeText('Recordings/Video/Day.one/take.json', '{}');
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    });
    await page.click('button[aria-label="Actions for Day.one"]');
    await page.click('[role="menuitem"]:has-text("Rename")');
    expect(await page.inputValue('[data-testid="name-field"]')).toBe('Day.one');
    await page.fill('[data-testid="name-field"]', 'Day.two');
    await page.keyboard.press('Enter');
    await item('Recordings/Video/Day.two').waitFor();
    expect(await exists('Recordings/Video/Day.two/take.json')).toBe(true);
    expect(await exists('Recordings/Video/Day.two.one')).toBe(false);
  });

  it('moves an item into another folder through the folder picker', async () => {
    await page.click('button[aria-label="Actions for voice"]');
    await page.click('[role="menuitem"]:has-text("Move to folder")');
    const picker = page.locator('[data-testid="folder-picker"]');
    await picker.waitFor();
    await picker.locator('sl-radio', { hasText: /^\s*Takes\s*$/ }).click();
    await picker.locator('sl-button[variant="primary"]').click();
    await item('Recordings/Audio/Takes/voice.m4a').waitFor();
    expect(await exists('Recordings/Audio/voice.m4a')).toBe(false);
    await picker.waitFor({ state: 'detached' });
  });

  it('trashes a folder with its count, then restores it', async () => {
    await page.click('button[aria-label="Actions for folder Trip"]');
    await page.click('[role="menuitem"]:has-text("Delete")');
    expect(await page.locator('[data-testid="delete-text"]').textContent()).toBe(
      'Move Trip and the 2 items in it to the trash? You can restore them from there for 30 days.',
    );
    await page.click('dialog[open] button.danger');
    await page.locator('[data-folder="Recordings/Video/Trip"]').waitFor({ state: 'detached' });
    await page.click('[data-section="trash"] .toggle');
    await page.click('button[aria-label="Restore Trip"]');
    await page.locator('[data-folder="Recordings/Video/Trip"]').waitFor();
    expect(await exists('Recordings/Video/Trip/a.mp4')).toBe(true);
  });

  it('moves through the tree with the arrow keys and opens with Enter', async () => {
    await item('Scripts/Welcome video.md').focus();
    await page.keyboard.press('ArrowUp');
    const focused = await page.evaluate(() => document.activeElement?.getAttribute('data-folder'));
    expect(focused).toBe('Scripts/Work');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="picked"]:text-is("intro")');
  });
});
