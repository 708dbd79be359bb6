// The sync controls of the library browser, driven by the stand-in sync in each of its states.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();

const FILES = [
  'Recordings/Video/synced.mp4',
  'Recordings/Video/up.mp4',
  'Recordings/Video/local.mp4',
  'Recordings/Video/broken.mp4',
  'Recordings/Video/far.mp4',
  'Recordings/Video/Trip/t.mp4',
  'Recordings/Video/Session/take.json',
  'Recordings/Video/Session/screen.webm',
  'Recordings/Video/Session/camera.webm',
  'Scripts/intro.md',
];

const V = 'Recordings/Video';
const STATE = {
  blocked: null,
  clouds: [
    { space: 'me', name: 'My Cloud' },
    { space: 'org', name: 'Acme' },
  ],
  files: {
    [`${V}/synced.mp4`]: { status: { kind: 'synced' }, space: 'org' },
    [`${V}/up.mp4`]: { status: { kind: 'uploading', progress: 0.25 }, space: 'me' },
    [`${V}/broken.mp4`]: { status: { kind: 'problem', message: "Couldn't sync this file: disk full." }, space: 'me' },
    [`${V}/far.mp4`]: { status: { kind: 'cloud' }, space: 'org' },
    [`${V}/Trip/t.mp4`]: { status: { kind: 'synced' }, space: 'me' },
    [`${V}/Session/screen.webm`]: { status: { kind: 'uploading', progress: 0.6 }, space: 'me' },
    [`${V}/Session/camera.webm`]: { status: { kind: 'synced' }, space: 'me' },
    [`${V}/Gone/only.mp4`]: { status: { kind: 'cloud' }, space: 'org', size: 10, modifiedAt: 1 },
  },
  downloadFails: {},
};

let context: BrowserContext;
let page: Page;
const row = (path: string) => page.locator(`[data-item="${path}"]`);
const badge = (path: string) => page.locator(`li:has([data-item="${path}"]) [data-testid="sync-badge"]`);
const menuOf = async (name: string) => {
  await page.click(`button[aria-label="Actions for ${name}"]`);
  const texts = await page.locator('[role="menu"] [role="menuitem"]').allTextContents();
  await page.keyboard.press('Escape');
  return texts.map((t) => t.trim());
};
const install = (state: unknown) =>
  withServices(
    page,
    async (s, st: any) => {
      s.librarySync.install(new s.StandInSync(st));
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    },
    state,
  );

beforeAll(async () => {
  context = await browser().newContext({ viewport: { width: 1200, height: 900 } });
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(
    page,
    async (s, files: string[]) => {
      await s.libraryStore.ready();
      for (const f of files) {
        await s.library().mkdir(f.split('/').slice(0, -1).join('/'));
        await s.library().writeText(f, 'x');
      }
    },
    FILES,
  );
  await install(STATE);
  await row(`${V}/synced.mp4`).waitFor();
});
afterAll(async () => {
  await context.close();
});

describe('sync controls', () => {
  it('shows each row state as a badge naming its cloud, and a take by its files', async () => {
    expect(await badge(`${V}/synced.mp4`).getAttribute('aria-label')).toBe('Synced to Acme');
    expect(await badge(`${V}/up.mp4`).getAttribute('aria-label')).toBe('Syncing to My Cloud');
    expect((await badge(`${V}/up.mp4`).textContent())?.trim()).toBe('25%');
    expect(await badge(`${V}/far.mp4`).getAttribute('aria-label')).toBe('In Acme. Downloads when you open it.');
    expect(await badge(`${V}/local.mp4`).count()).toBe(0);
    expect(await badge(`${V}/Session`).getAttribute('aria-label')).toBe('Syncing to My Cloud');
    expect((await badge(`${V}/Session`).textContent())?.trim()).toBe('60%');
    // A file only in the cloud shows in its folder, which exists only there.
    await page.click(`[data-folder="${V}/Gone"]`);
    expect(await badge(`${V}/Gone/only.mp4`).getAttribute('aria-label')).toBe('In Acme. Downloads when you open it.');
  });

  it('shows a problem as a button that opens the trouble dialog', async () => {
    expect(await badge(`${V}/broken.mp4`).count()).toBe(0);
    await page.click('button[aria-label="Couldn\'t sync this file: disk full. What to do"]');
    const dialog = page.locator('dialog.trouble[open]');
    await dialog.waitFor();
    expect(await dialog.locator('h3').textContent()).toBe("Couldn't sync");
    expect(await dialog.locator('[data-testid="trouble-text"]').textContent()).toBe("Couldn't sync this file: disk full.");
    await dialog.locator('button:has-text("Close")').click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('offers the entries of each state in the item and folder menus', async () => {
    expect(await menuOf('local')).toEqual(['Rename', 'Move to folder', 'Export…', 'Extract audio', 'Sync now…', 'Delete']);
    expect(await menuOf('synced')).toEqual(['Rename', 'Move to folder', 'Export…', 'Extract audio', 'Move to another cloud…', 'Keep local', 'Delete']);
    expect(await menuOf('far')).toEqual(['Download']);
    await page.click('button[aria-label="Actions for folder Trip"]');
    const folder = await page.locator('[role="menu"] [role="menuitem"]').allTextContents();
    await page.keyboard.press('Escape');
    expect(folder.map((t) => t.trim())).toEqual(['Add here', 'New folder inside', 'Rename', 'Sync everything in it…', 'Keep it all local', 'Delete']);
  });

  it('syncs a local item to the chosen cloud', async () => {
    await page.click('button[aria-label="Actions for local"]');
    await page.click('[role="menuitem"]:has-text("Sync now…")');
    const dialog = page.locator('dialog[open][aria-label="Sync to the cloud"]');
    await dialog.waitFor();
    expect(await dialog.locator('[role="radiogroup"]').getAttribute('aria-label')).toBe('Sync local to');
    await dialog.locator('label:has-text("Acme") input').check();
    await dialog.locator('button.primary:has-text("Sync")').click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(
      (p) => document.querySelector(`li:has([data-item="${p}"]) [data-testid="sync-badge"]`)?.getAttribute('aria-label') === 'Synced to Acme',
      `${V}/local.mp4`,
    );
  });

  it('asks about the one copy for an item and all copies for a folder, then keeps them local', async () => {
    await page.click('button[aria-label="Actions for synced"]');
    await page.click('[role="menuitem"]:has-text("Keep local")');
    const text = page.locator('[data-testid="keep-local-text"]');
    expect(await text.textContent()).toBe(
      "Keep synced on this device only? The copy in the cloud will be deleted to free up storage. Your other devices keep anything they've already downloaded.",
    );
    expect(await text.locator('strong').textContent()).toBe('synced');
    await page.click('dialog[open] button:has-text("Cancel")');

    await page.click('button[aria-label="Actions for folder Trip"]');
    await page.click('[role="menuitem"]:has-text("Keep it all local")');
    expect(await text.textContent()).toContain('Keep everything in Trip on this device only? The copies in the cloud will be deleted');
    await page.click('dialog[open] button.primary:has-text("Keep local")');
    await text.waitFor({ state: 'detached' });
    await page.click(`[data-folder="${V}/Trip"]`);
    await row(`${V}/Trip/t.mp4`).waitFor();
    expect(await badge(`${V}/Trip/t.mp4`).count()).toBe(0);
  });

  it('downloads a cloud item when clicked and then opens it; a failed download stops there', async () => {
    await row(`${V}/far.mp4`).click();
    await page.waitForSelector('[data-testid="picked"]:has-text("far.mp4")');
    expect(await badge(`${V}/far.mp4`).getAttribute('aria-label')).toBe('Synced to Acme');

    await install({ ...STATE, downloadFails: { [`${V}/up.mp4`]: 'no network' }, files: { ...STATE.files, [`${V}/up.mp4`]: { status: { kind: 'downloading', progress: 0.1 }, space: 'me' } } });
    await row(`${V}/up.mp4`).click();
    expect(await page.locator('[data-testid="library-error"]').textContent()).toBe("Couldn't download it: no network");
    expect(await page.locator('[data-testid="picked"]').textContent()).toBe('far.mp4');
  });

  it('filters to one cloud, dropping local items and emptied folders', async () => {
    await install(STATE);
    const filter = page.locator('[data-testid="library-filter"]');
    expect(await filter.getAttribute('title')).toBe('Show: everything');
    await filter.click();
    await page.click('[role="menuitemcheckbox"]:has-text("Cloud only")');
    await page.click('[role="menuitemcheckbox"]:has-text("My Cloud")');
    expect(await filter.getAttribute('title')).toBe('Show: Acme');
    await page.keyboard.press('Escape');
    await row(`${V}/local.mp4`).waitFor({ state: 'detached' });
    expect(await row(`${V}/synced.mp4`).count()).toBe(1);
    expect(await page.locator(`[data-folder="${V}/Trip"]`).count()).toBe(0);
    expect(await page.locator('[data-section="scripts"] .note').textContent()).toBe('Nothing matches the filter.');
    await filter.click();
    await page.click('[role="menuitemcheckbox"]:has-text("Local and cloud")');
    await page.click('[role="menuitemcheckbox"]:has-text("My Cloud")');
    await row(`${V}/local.mp4`).waitFor();
  });

  it('in selection mode, offers Sync… and Keep local for the ticked paths and clears them after a sync', async () => {
    await page.click('button[aria-label="Multiselect"]');
    await row(`${V}/local.mp4`).click();
    await row('Scripts/intro.md').click();
    const bar = page.locator('[role="group"][aria-label="Selected"]');
    await bar.locator('button:has-text("Sync")').click();
    expect((await bar.locator('[role="menuitem"]').allTextContents()).map((t) => t.trim())).toEqual(['Sync…', 'Keep local']);
    await bar.locator('[role="menuitem"]:has-text("Sync…")').click();
    const dialog = page.locator('dialog[open][aria-label="Sync to the cloud"]');
    expect(await dialog.locator('[role="radiogroup"]').getAttribute('aria-label')).toBe('Sync 2 items to');
    await dialog.locator('button.primary').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="bulk-status"]')?.textContent === 'Select items or folders');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Multiselect');
    // In selection mode a problem shows as the row's badge.
    expect(await badge(`${V}/broken.mp4`).getAttribute('aria-label')).toBe("Couldn't sync this file: disk full.");
    // One ticked folder holds several files: the question is about their copies.
    await page.locator('input[aria-label="Folder Trip"]').check();
    await bar.locator('button:has-text("Sync")').click();
    await bar.locator('[role="menuitem"]:has-text("Keep local")').click();
    expect(await page.locator('[data-testid="keep-local-text"]').textContent()).toContain(
      'Keep 1 folder on this device only? The copies in the cloud will be deleted',
    );
    await page.click('dialog[open] button:has-text("Cancel")');
    expect(await page.locator('[data-testid="bulk-status"]').textContent()).toBe('1 selected');
    await page.locator('input[aria-label="Folder Trip"]').focus();
    await page.keyboard.press('Escape');
  });

  it('signed out, every menu offers "Sign in to sync" and there is no filter', async () => {
    await install({ ...STATE, blocked: 'signed out' });
    expect(await page.locator('[data-testid="library-filter"]').count()).toBe(0);
    expect(await menuOf('synced')).toEqual(['Rename', 'Move to folder', 'Export…', 'Extract audio', 'Sign in to sync', 'Delete']);
    expect(await badge(`${V}/synced.mp4`).count()).toBe(0);
  });

  it('opens the trouble dialog by itself once for each cause', async () => {
    await install({ ...STATE, trouble: { cause: 'offline', detail: 'Failed to fetch' } });
    const dialog = page.locator('dialog.trouble[open]');
    await dialog.waitFor();
    expect(await dialog.locator('h3').textContent()).toBe("You're offline");
    expect(await dialog.locator('.details').textContent()).toBe('Details: Failed to fetch.');
    await dialog.locator('button:has-text("Try again")').click();
    await dialog.waitFor({ state: 'detached' });
    await install({ ...STATE, trouble: { cause: 'offline', detail: 'again' } });
    await install({ ...STATE, trouble: { cause: 'storage', detail: '' } });
    await dialog.waitFor();
    expect(await dialog.locator('h3').textContent()).toBe("Quorvel's storage can't be reached");
    expect(await page.evaluate(() => localStorage.getItem('sync.trouble-seen'))).toBe('["offline","storage"]');
  });
});
