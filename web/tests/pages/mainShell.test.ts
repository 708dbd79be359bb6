// The main shell's header and views, and the leave guard keeping unsaved work.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Screens"]');
});
afterAll(async () => {
  await context.close();
});

const current = () => page.getAttribute('nav[aria-label="Screens"] [aria-current="page"]', 'data-view');

describe('main shell', () => {
  it('opens on Create with its title and switches views by the tabs', async () => {
    expect(await current()).toBe('record');
    expect(await page.title()).toBe('Create · Quorvel');
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    expect(await current()).toBe('publish');
    await page.waitForFunction(() => document.title === 'Publish · Quorvel');
    await page.click('button[aria-label="Quorvel: back to Create"]');
    expect(await current()).toBe('record');
    expect(await page.locator('nav[aria-label="Screens"] [data-view="library"]').count()).toBe(0);
  });

  it('the leave guard keeps unsaved work when it answers no, and lets go when it answers yes', async () => {
    await page.evaluate(() => {
      (window as unknown as { answer: boolean }).answer = false;
    });
    await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<any> }).quorvelServices();
      const w = window as unknown as { answer: boolean; asked: number };
      w.asked = 0;
      s.navigation.leaveGuard = () => {
        w.asked++;
        return w.answer;
      };
    });
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    await page.waitForFunction(() => (window as unknown as { asked: number }).asked === 1);
    expect(await current()).toBe('record');
    await page.evaluate(() => ((window as unknown as { answer: boolean }).answer = true));
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    await page.waitForFunction(() => document.querySelector('[aria-current="page"]')?.getAttribute('data-view') === 'publish');
  });
});
