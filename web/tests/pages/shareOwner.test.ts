// The owner's side of a share link in Chromium against the stand-in: the Account screen's
// list, the comments dialog (resolving hides a comment from viewers) and the views dialog.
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

beforeEach(async () => {
  const s = service();
  const owner = s.cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  const folder = 'shared/f1';
  const put = (key: string, bytes: Buffer, contentType: string) => {
    const id = `obj_${key.replace(/\W/g, '')}`;
    s.cloud.objects.set(id, { id, key: `${folder}/${key}`, owner: owner.userId, bytes, size: bytes.length, contentType } as never);
    return id;
  };
  put('a.mp3', Buffer.from('ID3'), 'audio/mpeg');
  const manifestId = put('manifest.json', Buffer.from(JSON.stringify({ version: 1, kind: 'video', title: 'Sermon', media: [`${folder}/a.mp3`], video: { key: `${folder}/a.mp3`, contentType: 'audio/mpeg', size: 3 } })), 'application/json');
  const call = async (method: string, path: string, body?: unknown, auth = owner.token) =>
    (await fetch(s.url + path, { method, headers: { ...(auth ? { Authorization: `Bearer ${auth}` } : {}), 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })).json().catch(() => null);
  token = ((await call('POST', '/v1/links', { manifestObjectId: manifestId, title: 'Sermon' })) as { token: string }).token;
  await call('PUT', `/v1/links/${token}/comments`, { commentsOn: true });
  await call('POST', `/v1/links/${token}/comments`, { name: 'Vera', text: 'Lovely at twelve', at: 12_000, parentId: null, website: '' }, '');
  await call('POST', `/v1/links/${token}/comments`, { name: 'Bot', text: 'spam', parentId: null, website: 'http://spam.example' }, '');
  const view = (await call('POST', `/v1/links/${token}/views`, { revision: 1, kind: 'video', source: 'link', device: 'phone', duration: 60 }, '')) as { id: string };
  await call('PUT', `/v1/links/${token}/views/${view.id}`, { watched: 42, furthest: 45, completed: false }, '');

  context = await browser().newContext();
  page = await context.newPage();
  await page.goto(`${s.url}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
  await page.locator('[data-testid="account-menu-button"]').click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Sign in' }).click();
  await page.locator('[data-testid="sign-in-email"] input').fill('ada@example.org');
  await page.locator('[data-testid="sign-in-password"] input').fill('long password');
  await page.locator('[data-testid="sign-in-send"]').click();
  await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Account' }).click();
  await page.locator('sl-tab[panel="files"]').click();
  await page.locator('[data-testid="link-list"]', { hasText: 'Sermon' }).waitFor();
});
afterEach(async () => {
  await context.close();
});

const viewerComments = async () =>
  ((await (await fetch(`${service().url}/v1/links/${token}/comments`)).json()) as { comments: { text: string }[] }).comments.map((c) => c.text);

describe('the owner of a link', () => {
  it('sees a viewer’s comment at 0:12 and resolving it hides it from viewers; the trap-filled one never arrived', async () => {
    await page.locator('[data-testid="link-list"] button', { hasText: 'Comments' }).click();
    const dialog = page.locator('[data-testid="link-comments-dialog"]');
    await dialog.locator('[data-testid="open-comments"]', { hasText: 'Lovely at twelve' }).waitFor();
    expect(await dialog.locator('[data-testid="open-comments"]').textContent()).toContain('At 0:12');
    expect(await dialog.textContent()).not.toContain('spam');
    expect(await viewerComments()).toEqual(['Lovely at twelve']);
    await dialog.locator('[data-testid="resolve"]').click();
    await expect.poll(() => dialog.textContent()).toContain('No open comments.');
    expect(await viewerComments()).toEqual([]);
  });

  it('sees the views with the seconds watched', async () => {
    await page.locator('[data-testid="link-list"] button', { hasText: 'Views' }).click();
    const tiles = page.locator('[data-testid="views-tiles"]');
    await tiles.waitFor();
    expect(await page.locator('[data-testid="views-watched"]').textContent()).toBe('42 s');
    expect(await tiles.textContent()).toContain('70%');
  });

  it('turns a link off, after which it stops playing', async () => {
    await page.locator('[data-testid="turn-off"]').click();
    await page.locator('[data-testid="turn-off-confirm"]').click();
    await expect.poll(() => page.locator('[data-testid="share-links"]').textContent()).toContain('No links yet.');
    expect((await fetch(`${service().url}/v1/links/${token}`)).status).toBe(410);
  });

  it('cleans up links not watched in 90 days', async () => {
    const link = service().cloud.links.links.get(token)!;
    link.createdAt = Date.now() - 100 * 86_400_000;
    link.lastViewedAt = Date.now() - 95 * 86_400_000;
    await page.reload();
    await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).click();
    await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Account' }).click();
    await page.locator('sl-tab[panel="files"]').click();
    await page.locator('[data-testid="link-list"]', { hasText: 'Sermon' }).waitFor();
    await page.locator('[data-testid="clean-up-open"]').click();
    await page.locator('[data-testid="clean-up-act"]', { hasText: 'Turn off 1 link' }).click();
    await expect.poll(() => link.revokedAt ?? null).not.toBeNull();
    await expect.poll(() => page.locator('[data-testid="share-links"]').textContent()).toContain('No links yet.');
  });
});
