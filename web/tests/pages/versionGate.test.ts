// The version gate against the local stand-in of the web service, which also serves the app
// (as the real service does for browsers), so the page's requests go to its own origin.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser, withServices } from './support';

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext();
  page = await context.newPage();
  await page.goto(`${service().url}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
});
afterEach(async () => {
  await context.close();
});

/** One request through the service client; answers the failure's status, or "ok". */
function request(): Promise<number | 'ok'> {
  return withServices(page, (s) =>
    s.cloudRequest('GET', '/v1/me').then(
      () => 'ok',
      (e: { status: number }) => e.status,
    ),
  );
}

const dialog = () => page.locator('sl-dialog.update-required');
/** The gate's own state, which the dialog follows (shown while locked and nothing records). */
const locked = () => withServices(page, (s) => s.updateGate.locked as boolean);
/** Waits until the page has drawn a frame, so what follows the state has been rendered. */
const nextFrame = () => page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
const dialogOpen = () => dialog().evaluate((d) => (d as HTMLElement & { open: boolean }).open);
const stored = () => page.evaluate(() => localStorage.getItem('cloud.updateRequired'));

async function waitOpen(open: boolean): Promise<void> {
  await expect.poll(dialogOpen, { timeout: 15_000 }).toBe(open);
}

describe('the version gate', () => {
  it('locks the application on 426 with the minimum version, and cannot be dismissed', async () => {
    service().answer('GET', '/v1/me', { status: 426, body: { minVersion: '0.2.0' } });
    expect(await request()).toBe(426);
    await waitOpen(true);
    const text = await dialog().innerText();
    expect(text).toContain(
      `This version (${__QUORVEL_VERSION__}) no longer works with Quorvel's servers. Install version 0.2.0 or later to keep using Quorvel.`,
    );
    expect(text).toContain('Your recordings, scripts and projects stay on this device and will be there after the update.');
    expect(await dialog().getAttribute('label')).toBe('Quorvel needs an update');
    expect(JSON.parse((await stored())!)).toEqual({ version: __QUORVEL_VERSION__, minVersion: '0.2.0', updateUrl: null });

    // Every way of closing asks first; the gate refuses each ask, so the dialog never hides.
    await dialog().evaluate((d) => {
      const seen: { source: string; refused: boolean }[] = [];
      (window as unknown as { closeAsks: typeof seen }).closeAsks = seen;
      d.addEventListener('sl-request-close', (e) => {
        // Read once every listener has run: the gate's refusal is its preventDefault.
        queueMicrotask(() => seen.push({ source: (e as CustomEvent).detail.source, refused: e.defaultPrevented }));
      });
      d.addEventListener('sl-hide', () => seen.push({ source: 'hide', refused: false }));
    });
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await dialog().evaluate((d) => (d.shadowRoot?.querySelector('[part~="close-button"]') as HTMLElement | null)?.click());
    const asks = () => page.evaluate(() => (window as unknown as { closeAsks: unknown[] }).closeAsks);
    await expect.poll(asks, { timeout: 15_000 }).toHaveLength(3);
    expect(await asks()).toEqual([
      { source: 'keyboard', refused: true },
      { source: 'overlay', refused: true },
      { source: 'close-button', refused: true },
    ]);
    expect(await dialogOpen()).toBe(true);

    // The refusal is remembered across a reload, before any request.
    await page.reload();
    await page.waitForSelector('#app > *', { timeout: 30_000 });
    await waitOpen(true);
  });

  it('stays locked after 204 answers', async () => {
    service().answer('GET', '/v1/me', { status: 426, body: { minVersion: '0.2.0' } }, { once: true });
    service().answer('GET', '/v1/me', { status: 204 });
    expect(await request()).toBe(426);
    await waitOpen(true);
    expect(await request()).toBe('ok');
    expect(await request()).toBe('ok');
    expect(await locked()).toBe(true);
    await nextFrame();
    expect(await dialogOpen()).toBe(true);
    expect(await stored()).not.toBeNull();
  });

  it('unlocks on a 200 answer and forgets the stored record', async () => {
    service().answer('GET', '/v1/me', { status: 426, body: { minVersion: '0.2.0', updateUrl: 'https://quorvel.app/download' } }, { once: true });
    service().answer('GET', '/v1/me', { status: 200, body: { id: 'u1' } });
    expect(await request()).toBe(426);
    await waitOpen(true);
    expect(await dialog().locator('sl-button', { hasText: 'Get the update' }).count()).toBe(1);
    expect(await request()).toBe('ok');
    await waitOpen(false);
    expect(await stored()).toBeNull();
  });

  it('waits while something records, then shows', async () => {
    await withServices(page, (s) => s.recordingActivity.set('camera', true));
    service().answer('GET', '/v1/me', { status: 426, body: { error: 'update_required' } });
    expect(await request()).toBe(426);
    expect(await locked()).toBe(true);
    await nextFrame();
    expect(await dialogOpen()).toBe(false);
    await withServices(page, (s) => s.recordingActivity.set('camera', false));
    await waitOpen(true);
    expect(await dialog().innerText()).toContain('Install the latest version to keep using Quorvel.');
  });

  it('ignores a stored record of another version', async () => {
    await page.evaluate(
      (running) => localStorage.setItem('cloud.updateRequired', JSON.stringify({ version: '0.0.1', minVersion: running, updateUrl: null })),
      __QUORVEL_VERSION__,
    );
    await page.reload();
    await page.waitForSelector('#app > *', { timeout: 30_000 });
    expect(await locked()).toBe(false);
    await nextFrame();
    expect(await dialogOpen()).toBe(false);
  });
});
