// Crash reports against the local stand-in of the web service(). The page runs under a host
// name that is not a local one (the collector stays off on "localhost" and 127.0.0.1), with
// every request to it routed to the stand-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';

const site = 'http://quorvel.test';
const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;

beforeEach(async () => {
  context = await browser().newContext();
  await context.route(`${site}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/boom.js') {
      // A file of the application that throws, so that the error's frames are the page's own.
      const message = url.searchParams.get('m') ?? 'Boom';
      return route.fulfill({ contentType: 'text/javascript', body: `throw new TypeError(${JSON.stringify(message)});` });
    }
    const response = await route.fetch({ url: service().url + url.pathname + url.search });
    return route.fulfill({ response });
  });
});
afterEach(async () => {
  await context.close();
});

async function openPage(): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${site}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
  return page;
}

/** Runs a script file of the page that throws `message`. */
async function throwIn(page: Page, message: string): Promise<void> {
  await page.evaluate((m) => {
    const s = document.createElement('script');
    s.src = `/boom.js?m=${encodeURIComponent(m)}`;
    document.head.append(s);
  }, message);
}

const notice = (page: Page) => page.locator('sl-alert.crash-notice');

describe('crash reports', () => {
  it('asks, then sends the scrubbed report and thanks', async () => {
    const page = await openPage();
    await throwIn(page, 'Cannot open /home/ann/talk.mp4 for ann@example.com');
    await notice(page).waitFor({ timeout: 15_000 });
    const text = await notice(page).innerText();
    expect(text).toContain('Quorvel ran into a problem.');
    expect(text).toContain("It doesn't include your recordings, scripts, file names or account.");
    const contents = await notice(page).locator('pre[aria-label="The report"]').textContent();
    expect(JSON.parse(contents!)[0]).toMatchObject({ kind: 'error', type: 'TypeError', message: 'Cannot open <path> for <email>', platform: 'web', count: 1 });

    await notice(page).locator('sl-checkbox').click();
    await notice(page).locator('sl-button', { hasText: 'Send report' }).click();
    await page.locator('.sl-toast-stack sl-alert', { hasText: 'Thanks. The report was sent.' }).waitFor({ timeout: 15_000 });
    await notice(page).waitFor({ state: 'detached' });
    expect(service().crashReports).toHaveLength(1);
    expect(service().crashReports[0]).toMatchObject({ message: 'Cannot open <path> for <email>', frames: [{ file: '/boom.js', line: 1 }] });
    const request = service().requests.find((r) => r.path === '/v1/crash-reports')!;
    expect(request.headers.authorization).toBeUndefined();
    expect(request.headers.cookie).toBeUndefined();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('app.settings')))!).crashReports).toBe('always');
    expect(await page.evaluate(() => localStorage.getItem('crash.reports'))).toBeNull();
  });

  it("shows the failure and keeps the reports when the service doesn't take them", async () => {
    service().crashStatus = 503;
    const page = await openPage();
    await throwIn(page, 'Broken');
    await notice(page).locator('sl-button', { hasText: 'Send report' }).click();
    await notice(page).locator('.crash-failed').waitFor({ timeout: 15_000 });
    expect(await notice(page).locator('.crash-failed').innerText()).toBe(
      "The report couldn't be sent. Check that you're online, then try again.",
    );
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('crash.reports')))!)).toHaveLength(1);
    await notice(page).locator('sl-button', { hasText: "Don't send" }).click();
    await notice(page).waitFor({ state: 'detached' });
    expect(await page.evaluate(() => localStorage.getItem('crash.reports'))).toBeNull();
  });

  it("an error in another window of the app appears in this window's notice", async () => {
    const main = await openPage();
    const other = await openPage();
    await throwIn(other, 'Thrown elsewhere');
    await notice(main).waitFor({ timeout: 15_000 });
    expect(await notice(main).locator('pre').textContent()).toContain('Thrown elsewhere');
  });
});
