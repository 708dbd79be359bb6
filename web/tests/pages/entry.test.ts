import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { asDesktopApp, baseUrl, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;

beforeEach(async () => {
  context = await browser().newContext();
});
afterEach(async () => {
  await context.close();
});

const room = 'abcdefghijklmnop';

describe('routes', () => {
  it.each([
    ['/', 'main', null],
    ['/s/abcdefgh', 'share', 'abcdefgh'],
    ['/e/abcdefgh/', 'share', 'abcdefgh'],
    ['/w/abcdefgh', 'main', null],
    [`/w/${room}`, 'watch', room],
    [`/r/${room}`, 'comment', room],
    [`/j/${room}`, 'join', `${room} browser`],
    ['/app-sign-in', 'signIn', ''],
    ['/library/some/folder', 'library', '/library'],
    ['/libraryx', 'main', null],
  ])('%s mounts the %s page', async (path, name, detail) => {
    const page = await openApp(context, path);
    const mounted = page.locator('#app > [data-page]');
    expect(await mounted.getAttribute('data-page')).toBe(name);
    if (detail !== null) expect(await mounted.getAttribute('data-detail')).toBe(detail);
  });

  it('preloads the main application only on pages that run it', async () => {
    const main = await openApp(context, '/');
    const preloads = await main.$$eval('link[rel="modulepreload"], link[rel="preload"][as="style"]', (links) =>
      links.map((l) => l.getAttribute('href')),
    );
    expect(preloads.length).toBeGreaterThan(0);
    const join = await openApp(context, `/j/${room}`);
    // The entry's own static imports are module preloads of the page itself; the main app's are not.
    const mainOnly = preloads.filter((href) => href && /\/main-/.test(href));
    expect(mainOnly.length).toBeGreaterThan(0);
    const joinPreloads = await join.$$eval('link[rel="modulepreload"], link[rel="preload"]', (links) =>
      links.map((l) => l.getAttribute('href')),
    );
    for (const href of mainOnly) expect(joinPreloads).not.toContain(href);
  });

  it('in the app, a share path opens the main application and "?join=" the join page', async () => {
    await asDesktopApp(context);
    const share = await openApp(context, '/s/abcdefgh');
    expect(await share.locator('#app > [data-page]').getAttribute('data-page')).toBe('main');
    const join = await openApp(context, `/?join=${room}`);
    expect(await join.locator('#app > [data-page]').getAttribute('data-detail')).toBe(`${room} app`);
    const extra = await openApp(context, `/?join=${room}&x=1`);
    expect(await extra.locator('#app > [data-page]').getAttribute('data-page')).toBe('main');
  });

  it('in the app, opened with a join link of this server, starts the join page once per window', async () => {
    const origin = new URL(baseUrl()).origin;
    await asDesktopApp(context, { answers: { 'plugin:deep-link|get_current': [`${origin}/j/${room}`] } });
    const page = await openApp(context, '/');
    expect(await page.locator('#app > [data-page]').getAttribute('data-page')).toBe('join');
    await page.reload();
    await page.waitForSelector('#app > [data-page]');
    expect(await page.locator('#app > [data-page]').getAttribute('data-page')).toBe('main');
  });

  it("in the app, another server's join link starts the main application and asks in the join dialog", async () => {
    await asDesktopApp(context, { answers: { 'plugin:deep-link|get_current': [`quorvel://j/${room}?cloud=https://other.example`] } });
    const page = await openApp(context, '/');
    expect(await page.locator('#app > [data-page]').getAttribute('data-page')).toBe('main');
    const dialog = page.locator('sl-dialog[open]');
    await dialog.waitFor();
    expect(await dialog.getAttribute('label')).toBe('Join a session');
    const host = new URL(baseUrl()).host;
    expect(await dialog.locator('p').innerText()).toBe(
      `This session is on other.example, but this app joins sessions on ${host}. You can join it in the browser.`,
    );
    expect(await dialog.locator('sl-button').allInnerTexts()).toEqual(['Cancel', 'Open in the browser']);
    await dialog.locator('sl-button', { hasText: 'Cancel' }).click();
    await page.locator('sl-dialog[data-testid="join-dialog"]:not([open])').waitFor({ state: 'attached' });
  });

  it('keeps a dialog open on a click beside it', async () => {
    await asDesktopApp(context, { answers: { 'plugin:deep-link|get_current': [`quorvel://j/${room}?cloud=https://other.example`] } });
    const page = await openApp(context, '/');
    await page.locator('sl-dialog[open]').waitFor();
    await page.mouse.click(5, 5);
    await page.waitForTimeout(300);
    expect(await page.locator('sl-dialog[open]').count()).toBe(1);
  });
});

describe('theme', () => {
  it.each([
    ['dark', 'light', 'sl-theme-light', 'light'],
    ['dark', null, 'sl-theme-dark', 'dark'],
    ['light', 'dark', 'sl-theme-dark', 'dark'],
    ['light', 'sepia', 'sl-theme-light', 'light'],
  ] as const)('system %s with saved %s gives %s before the first frame', async (scheme, saved, cls, colorScheme) => {
    await context.addInitScript(
      ({ saved }) => {
        if (saved !== null) localStorage.setItem('theme', saved);
        requestAnimationFrame(() => {
          const root = document.documentElement;
          (window as unknown as Record<string, unknown>).firstFrame = [root.className, root.style.colorScheme];
        });
      },
      { saved },
    );
    const page = await context.newPage();
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto(baseUrl() + '/');
    await page.waitForFunction(() => 'firstFrame' in window);
    expect(await page.evaluate(() => (window as unknown as Record<string, unknown>).firstFrame)).toEqual([cls, colorScheme]);
  });
});

describe('settings', () => {
  it('a change in one tab reaches the other, which applies the text size', async () => {
    const first = await openApp(context, '/');
    const second = await openApp(context, '/');
    await withServices(first, (s) => s.setSettings({ textSize: 1.3, trashDays: 7, bogus: 1 }));
    await second.waitForFunction(() => document.documentElement.style.fontSize === '130%');
    expect(await withServices(second, (s) => [s.appSettings.textSize, s.appSettings.trashDays])).toEqual([1.3, 7]);
    const stored = await second.evaluate(() => JSON.parse(localStorage.getItem('app.settings')!));
    expect(Object.keys(stored)).toHaveLength(34);
    await first.evaluate(() => localStorage.removeItem('app.settings'));
    await second.waitForFunction(() => document.documentElement.style.fontSize === '');
    expect(await withServices(second, (s) => s.appSettings.trashDays)).toBe(30);
  });

  it('a language chosen in another tab reloads this one in that language', async () => {
    const first = await openApp(context, '/');
    const second = await openApp(context, '/');
    expect(await second.evaluate(() => document.documentElement.lang)).toBe('en');
    await withServices(first, (s) => s.setSettings({ language: 'fr' }));
    await second.waitForFunction(() => document.documentElement.lang === 'fr', undefined, { timeout: 30_000 });
    await second.waitForSelector('#app > [data-page]');
    expect(await withServices(second, (s) => [s.translate('Done'), s.currentLanguage])).toEqual(['Terminé', 'fr']);
  });
});
