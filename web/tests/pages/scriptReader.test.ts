// The script reader at "/r/" in Chromium against the stand-in: a reader selects words and
// comments on them; the author's side receives the quote and where it is.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser, withServices } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;
let token = '';
let ownerToken = '';

const TEXT = '# Welcome\n\nHello **dear** friends of the river.\n\n- one point\n- two points';

/** Selects "dear friends" in the paragraph and comments on it as Rita. */
async function commentOnDearFriends(reader: Page, text: string): Promise<void> {
  await reader.evaluate(() => {
    const p = [...document.querySelectorAll('[data-testid="script-text"] p [data-start]')][0];
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    const texts: Text[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
    const r = document.createRange();
    r.setStart(texts[1], 0);
    r.setEnd(texts[2], ' friends'.length);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(r);
  });
  await reader.locator('[data-testid="float-comment"]').click();
  await reader.locator('[data-testid="reader-name"]').fill('Rita');
  await reader.locator('[data-testid="reader-text"]').fill(text);
  await reader.locator('[data-testid="reader-post"]').click();
  await expect.poll(() => reader.locator('[role="status"]').textContent()).toBe('Your comment was added.');
}

const call = async (method: string, path: string, body?: unknown, auth = ownerToken) => {
  const res = await fetch(service().url + path, { method, headers: { ...(auth ? { Authorization: `Bearer ${auth}` } : {}), 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return res.status === 204 ? null : res.json();
};

beforeEach(async () => {
  ownerToken = service().cloud.addAccount({ email: 'ada@example.org', name: 'Ada' }).token;
  const link = (await call('POST', '/v1/script-links', { text: TEXT, title: 'Talk', scriptPath: 'Scripts/Talk.md', emailComments: true })) as { token: string };
  token = link.token;
  context = await browser().newContext();
  page = await context.newPage();
  await page.goto(`${service().url}/r/${token}`);
  await page.locator('[data-testid="script-text"]').waitFor({ timeout: 30_000 });
});
afterEach(async () => {
  await context.close();
});

describe('reading a shared script', () => {
  it('takes a comment on selected words with its quote and place', async () => {
    expect(await page.title()).toBe('Talk: comments');
    expect(await page.locator('[data-testid="script-text"] li').allTextContents()).toHaveLength(2);
    await commentOnDearFriends(page, 'Warm opening');
    const { comments } = (await call('GET', `/v1/script-links/${token}/comments`)) as { comments: Record<string, unknown>[] };
    // Plain text: "Welcome" (0-7), two breaks, then the paragraph from 9.
    expect(comments).toMatchObject([{ name: 'Rita', text: 'Warm opening', quote: 'dear friends', anchor: { start: 15, end: 27, revision: 1 } }]);
    expect(await page.locator('.threads').textContent()).toContain('“dear friends”');
  });

  it('asks for a name first, and shows "Nothing here" for an unknown link', async () => {
    await page.locator('button', { hasText: 'Comment on the whole script' }).click();
    await page.locator('[data-testid="reader-text"]').fill('No name');
    await page.locator('[data-testid="reader-post"]').click();
    await expect.poll(() => page.locator('.error').textContent()).toBe('Enter your name.');
    await page.goto(`${service().url}/r/${'x'.repeat(20)}`);
    await expect.poll(() => page.locator('main').textContent()).toContain("This link isn't available.");
  });

  it("reaches the author's comments panel on the script page with its quote, as one new comment", async () => {
    const author = await signedInPage(browser(), service().url, ownerToken, 'ada@example.org');
    try {
      await withServices(
        author.page,
        async (s, text: string) => {
          await s.libraryStore.ready();
          const lib = s.library();
          await lib.mkdir('Scripts');
          await lib.writeText('Scripts/Talk.md', text);
          await s.libraryStore.changed();
          s.navigation.picked = { kind: 'script', path: 'Scripts/Talk.md' };
        },
        TEXT,
      );
      const button = author.page.getByTestId('script-comments');
      await button.waitFor({ timeout: 30_000 });
      expect(await author.page.getByTestId('script-comments-new').count()).toBe(0);

      await commentOnDearFriends(page, 'Slower here');
      // Coming back to the page looks for new comments at once.
      await author.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      await expect.poll(() => author.page.getByTestId('script-comments-new').textContent()).toBe('1 new');
      await button.click();
      const panel = author.page.locator('.beside');
      await expect.poll(() => panel.textContent()).toContain('Slower here');
      expect(await panel.textContent()).toContain('dear friends');
      expect(await panel.textContent()).toContain('Rita');
      // Opening the panel marks it seen.
      await expect.poll(() => author.page.getByTestId('script-comments-new').count()).toBe(0);
    } finally {
      await author.context.close();
    }
  });
});
