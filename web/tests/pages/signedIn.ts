// A page of the app served by the stand-in and signed in with a session token (its cookie),
// without going through the sign-in dialog.
import type { Browser, BrowserContext, Page } from 'playwright-core';

export async function signedInPage(browser: Browser, serviceUrl: string, token: string, email: string): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ acceptDownloads: true });
  const url = new URL(serviceUrl);
  await context.addCookies([{ name: 'qv_session', value: token, domain: url.hostname, path: '/' }]);
  // A cached record makes the page check the session at start.
  await context.addInitScript((mail) => localStorage.setItem('cloud.account', JSON.stringify({ user: { userId: 'cached', email: mail } })), email);
  const page = await context.newPage();
  await page.goto(`${serviceUrl}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
  await page.locator('[data-testid="account-menu-button"]').filter({ hasNotText: 'Sign in' }).waitFor();
  return { context, page };
}
