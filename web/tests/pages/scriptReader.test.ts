// The script reader at "/r/" in Chromium against the stand-in: a reader selects words and
// comments on them; the author's side receives the quote and where it is.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;
let token = '';
let ownerToken = '';

const call = async (method: string, path: string, body?: unknown, auth = ownerToken) => {
  const res = await fetch(service().url + path, { method, headers: { ...(auth ? { Authorization: `Bearer ${auth}` } : {}), 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
  return res.status === 204 ? null : res.json();
};

beforeEach(async () => {
  ownerToken = service().cloud.addAccount({ email: 'ada@example.org', name: 'Ada' }).token;
  const link = (await call('POST', '/v1/script-links', { text: '# Welcome\n\nHello **dear** friends of the river.\n\n- one point\n- two points', title: 'Talk', scriptPath: 'Scripts/Talk.md', emailComments: true })) as { token: string };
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
    // Select "dear friends" inside the paragraph.
    await page.evaluate(() => {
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
    await page.locator('[data-testid="float-comment"]').click();
    await page.locator('[data-testid="reader-name"]').fill('Rita');
    await page.locator('[data-testid="reader-text"]').fill('Warm opening');
    await page.locator('[data-testid="reader-post"]').click();
    await expect.poll(() => page.locator('[role="status"]').textContent()).toBe('Your comment was added.');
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
});
