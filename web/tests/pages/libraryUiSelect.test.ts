// Selection mode, the bulk bar and dragging rows in the library browser, on the browser's backend.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();

const FILES = [
  'Recordings/Video/clip.mp4',
  'Recordings/Video/Trip/a.mp4',
  'Recordings/Video/Trip/b.webm',
  'Recordings/Video/Trip/Day/c.mp4',
  'Recordings/Video/Other/d.mp4',
  'Recordings/Video/Keep/e.mp4',
  'Recordings/Video/Keep/f.mp4',
  'Recordings/Video/Keep/g.mp4',
  'Recordings/Audio/voice.m4a',
  'Scripts/intro.md',
];

async function open(context: BrowserContext, files: string[]): Promise<Page> {
  const page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(
    page,
    async (s, list: string[]) => {
      await s.libraryStore.ready();
      const lib = s.library();
      for (const f of list) {
        await lib.mkdir(f.split('/').slice(0, -1).join('/'));
        await lib.writeText(f, 'x');
      }
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    },
    files,
  );
  await page.locator('[data-item="Recordings/Video/clip.mp4"]').waitFor();
  for (const folder of ['Trip', 'Other', 'Keep']) await page.click(`[data-folder="Recordings/Video/${folder}"]`);
  await page.locator('[data-item="Recordings/Video/Keep/e.mp4"]').waitFor();
  return page;
}

const exists = (page: Page, path: string) => withServices(page, (s, p: string) => s.library().exists(p), path);
const listAll = (page: Page) =>
  withServices(page, async (s) => {
    const out: string[] = [];
    const walk = async (dir: string) => {
      for (const e of await s.library().list(dir)) {
        const p = `${dir}/${e.name}`;
        if (e.kind === 'dir') await walk(p);
        else out.push(p);
      }
    };
    await walk('Recordings/Video');
    return out.sort();
  });

describe('selection mode', () => {
  let context: BrowserContext;
  let page: Page;
  const multiselect = () => page.locator('button[aria-label="Multiselect"]');
  const status = () => page.locator('[data-testid="bulk-status"]').textContent();
  // The count follows a tick through the page's own update: wait for it to read `text`.
  const statusReads = (text: string) => expect.poll(status, { timeout: 15_000 }).toBe(text);
  const bulk = () => page.locator('[role="group"][aria-label="Selected"]');
  // Focus returns to the mode's button once a bulk action has finished, its last refresh included.
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));

  beforeAll(async () => {
    context = await browser().newContext({ viewport: { width: 1200, height: 900 } });
    page = await open(context, FILES);
  });
  afterAll(async () => {
    await context.close();
  });

  it('ticks a folder, unticks one item in it, and counts the paths', async () => {
    await multiselect().click();
    expect(await multiselect().getAttribute('aria-pressed')).toBe('true');
    expect(await status()).toBe('Select items or folders');
    await page.locator('input[aria-label="Folder Trip"]').check();
    expect(await page.locator('[data-item="Recordings/Video/Trip/a.mp4"] input').isChecked()).toBe(true);
    expect(await status()).toBe('1 selected');
    await page.locator('[data-item="Recordings/Video/Trip/a.mp4"]').click();
    expect(await status()).toBe('2 selected');
    const trip = page.locator('input[aria-label="Folder Trip"]');
    expect(await trip.evaluate((el: HTMLInputElement) => [el.checked, el.indeterminate])).toEqual([false, true]);
    expect(await page.locator('[data-item="Recordings/Video/Trip/b.webm"] input').isChecked()).toBe(true);
    // Folder menus are hidden and a click on an item ticks rather than opens it.
    expect(await page.locator('button[aria-label="Actions for folder Other"]').count()).toBe(0);
    expect(await page.locator('[data-testid="picked"]').count()).toBe(0);
  });

  it('disables Move across sections but keeps Delete', async () => {
    await page.locator('[data-item="Scripts/intro.md"]').click();
    expect(await bulk().locator('button:has-text("Move")').isDisabled()).toBe(true);
    expect(await bulk().locator('button:has-text("Delete")').isDisabled()).toBe(false);
    await page.locator('[data-item="Scripts/intro.md"]').click();
    expect(await bulk().locator('button:has-text("Move")').isDisabled()).toBe(false);
  });

  it('moves the ticked paths through the folder picker, which leaves out ticked folders', async () => {
    // Ticked now: Trip/b.webm and Trip/Day. Add clip and the folder Keep.
    await page.locator('[data-item="Recordings/Video/clip.mp4"]').click();
    await page.locator('input[aria-label="Folder Keep"]').check();
    await statusReads('4 selected');
    await bulk().locator('button:has-text("Move")').click();
    const picker = page.locator('[data-testid="folder-picker"]');
    await picker.waitFor();
    expect(await picker.getAttribute('label')).toBe('Move 2 folders and 2 items');
    expect(await picker.locator('sl-radio', { hasText: /^\s*Keep\s*$/ }).count()).toBe(0);
    await picker.locator('sl-radio', { hasText: /^\s*Other\s*$/ }).click();
    await picker.locator('sl-button[variant="primary"]').click();
    await picker.waitFor({ state: 'detached' });
    // The four paths move one after another, each shown by its own refresh; focus comes back
    // to the mode's button only once the last has landed. Reading the page before that saw a
    // half-done move, and the next case then ticked a folder that was still moving away.
    await expect.poll(focused, { timeout: 30_000 }).toBe('Multiselect');
    for (const p of ['Other/clip.mp4', 'Other/b.webm']) await page.locator(`[data-item="Recordings/Video/${p}"]`).waitFor();
    for (const p of ['Other/Day', 'Other/Keep']) await page.locator(`[data-folder="Recordings/Video/${p}"]`).waitFor();
    expect(await page.locator('[data-folder="Recordings/Video/Keep"]').count()).toBe(0);
    for (const p of ['Other/clip.mp4', 'Other/b.webm', 'Other/Day/c.mp4', 'Other/Keep/e.mp4', 'Trip/a.mp4']) {
      expect(await exists(page, `Recordings/Video/${p}`), p).toBe(true);
    }
    expect(await exists(page, 'Recordings/Video/Trip/b.webm')).toBe(false);
    // What moved away left the ticks; the moved paths are no longer shown under the old ones.
    expect(await status()).toBe('Select items or folders');
  });

  it('deletes two folders after asking with their item count', async () => {
    await page.locator('input[aria-label="Folder Keep"]').check();
    await statusReads('1 selected');
    await page.locator('input[aria-label="Folder Day"]').check();
    await statusReads('2 selected');
    await bulk().locator('button:has-text("Delete")').click();
    expect(await page.locator('[data-testid="delete-text"]').textContent()).toBe(
      'Move 2 folders (with the 4 items in them) to the trash? You can restore them from there for 30 days. Projects that use this media will show it as missing unless you restore it.',
    );
    await page.click('dialog[open] button.danger');
    // As with the move: focus comes back once both deletions and their refresh are done.
    await expect.poll(focused, { timeout: 30_000 }).toBe('Multiselect');
    await page.locator('[data-folder="Recordings/Video/Other/Keep"]').waitFor({ state: 'detached' });
    await page.locator('[data-folder="Recordings/Video/Other/Day"]').waitFor({ state: 'detached' });
    expect(await exists(page, 'Recordings/Video/Other/Day')).toBe(false);
    expect(await status()).toBe('Select items or folders');
  });

  it('"All video" ticks every direct child, and Escape leaves the mode', async () => {
    const all = page.locator('input[aria-label="All video"]');
    await all.check();
    // Trip and Other are what is left directly in Video.
    await statusReads('2 selected');
    await all.click();
    expect(await status()).toBe('Select items or folders');
    await page.locator('[data-item="Recordings/Video/Other/clip.mp4"]').click();
    await page.keyboard.press('Escape');
    await bulk().waitFor({ state: 'detached' });
    expect(await multiselect().getAttribute('aria-pressed')).toBe('false');
    expect(await page.locator('input[aria-label="Folder Trip"]').count()).toBe(0);
  });
});

describe('dragging rows', () => {
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    context = await browser().newContext({ viewport: { width: 1200, height: 900 } });
    page = await open(context, FILES);
  });
  afterAll(async () => {
    await context.close();
  });

  async function dragOnto(from: string, to: string, release = true): Promise<void> {
    const a = (await page.locator(from).boundingBox())!;
    const b = (await page.locator(to).boundingBox())!;
    await page.mouse.move(a.x + 20, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + 30, b.y + b.height / 2, { steps: 8 });
    if (release) await page.mouse.up();
  }

  it('moves a folder with everything in it onto another folder', async () => {
    await dragOnto('[data-folder="Recordings/Video/Trip"]', '[data-folder="Recordings/Video/Other"]');
    await page.locator('[data-folder="Recordings/Video/Other/Trip"]').waitFor();
    expect(await listAll(page)).toEqual([
      'Recordings/Video/Keep/e.mp4',
      'Recordings/Video/Keep/f.mp4',
      'Recordings/Video/Keep/g.mp4',
      'Recordings/Video/Other/Trip/Day/c.mp4',
      'Recordings/Video/Other/Trip/a.mp4',
      'Recordings/Video/Other/Trip/b.webm',
      'Recordings/Video/Other/d.mp4',
      'Recordings/Video/clip.mp4',
    ]);
  });

  it('shows the ghost and the target while dragging, and Escape cancels', async () => {
    await dragOnto('[data-item="Recordings/Video/clip.mp4"]', '[data-folder="Recordings/Video/Keep"]', false);
    await page.locator('.ghost').waitFor();
    expect(await page.locator('li.target [data-folder="Recordings/Video/Keep"]').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.locator('.ghost').waitFor({ state: 'detached' });
    await page.mouse.up();
    expect(await exists(page, 'Recordings/Video/clip.mp4')).toBe(true);
  });

  it('refuses a folder into its own sub-folder, a file onto its folder, and a video onto Audio', async () => {
    await dragOnto('[data-folder="Recordings/Video/Other"]', '[data-folder="Recordings/Video/Other/Trip"]');
    await dragOnto('[data-item="Recordings/Video/Keep/e.mp4"]', '[data-item="Recordings/Video/Keep/f.mp4"]');
    await dragOnto('[data-item="Recordings/Video/clip.mp4"]', '[data-section="audio"] .head');
    expect(await page.locator('[data-testid="library-error"]').count()).toBe(0);
    for (const p of ['Recordings/Video/Other/Trip/a.mp4', 'Recordings/Video/Keep/e.mp4', 'Recordings/Video/clip.mp4']) {
      expect(await exists(page, p), p).toBe(true);
    }
    expect(await exists(page, 'Recordings/Audio/clip.mp4')).toBe(false);
  });

  it('treats 5 px of travel as a click and 6 px as a drag', async () => {
    const row = (await page.locator('[data-item="Recordings/Video/clip.mp4"]').boundingBox())!;
    const x = row.x + 20;
    const y = row.y + row.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 4);
    await page.mouse.up();
    await page.waitForSelector('[data-testid="picked"]:has-text("clip.mp4")');

    const folder = (await page.locator('[data-folder="Recordings/Video/Keep"]').boundingBox())!;
    const open = await page.locator('[data-folder="Recordings/Video/Keep"]').getAttribute('aria-expanded');
    await page.mouse.move(folder.x + 20, folder.y + folder.height / 2);
    await page.mouse.down();
    await page.mouse.move(folder.x + 26, folder.y + folder.height / 2);
    await page.locator('.ghost').waitFor();
    await page.mouse.up();
    // The release of a drag is not a click: the folder stays as it was.
    expect(await page.locator('[data-folder="Recordings/Video/Keep"]').getAttribute('aria-expanded')).toBe(open);
  });
});
