// Upcoming and past streams on Publish's Overview, in Chromium against the stand-in's broadcasts:
// what each row offers, editing, cancelling and ending, finding, and a clean-up of ten pages.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
const service = useStandIn();
const DAY = 86_400_000;
let context: BrowserContext;
let page: Page;
let userId = '';

const records = () => service().cloud.broadcasts.snapshot().broadcasts;
const byId = (id: string) => records().find((r) => r.id === id);

async function signIn(): Promise<void> {
  const s = service();
  const account = s.cloud.addAccount({ email: 'ada@example.org', name: 'Ada' });
  userId = account.userId;
  ({ context, page } = await signedInPage(browser(), s.url, account.token, 'ada@example.org'));
}

async function showPublish(): Promise<void> {
  await page.click('button[data-view="publish"]');
}

beforeEach(async () => {
  await signIn();
});
afterEach(async () => {
  await context.close();
});

describe('upcoming streams', () => {
  it('offers edit and cancel only ahead of the start, saves changes, cancels and ends', async () => {
    const add = service().cloud.broadcasts;
    const soon = add.add(userId, { kind: 'video', title: 'Soon', startAt: Date.now() + 45_000, lastSeq: 3 });
    const later = add.add(userId, { kind: 'video', title: 'Vespers', startAt: Date.now() + 2 * DAY, lastSeq: 9, watch: true, destinations: [{ name: 'YouTube', state: 'waiting', error: null }] });
    const live = add.add(userId, { kind: 'live', state: 'live', startAt: Date.now() - 60_000, startedAt: Date.now() - 60_000, watch: true });
    add.add(userId, { kind: 'live', state: 'ended', startedAt: Date.now() - DAY, endedAt: Date.now() - DAY + 600_000 });
    await showPublish();

    const rows = page.getByTestId('upcoming-row');
    await expect.poll(() => rows.count()).toBe(3);
    const row = (id: string) => page.locator(`[data-testid="upcoming-row"][data-id="${id}"]`);
    // Soonest first; the ended one isn't listed.
    expect(await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual([live.id, soon.id, later.id]);
    expect(await row(soon.id).locator('button').allTextContents()).toEqual([]);
    expect(await row(soon.id).textContent()).toContain('Uploaded and waiting');
    expect(await row(later.id).locator('button').allTextContents()).toEqual(['Copy link', 'QR code', 'Edit', 'Cancel']);
    expect(await row(later.id).textContent()).toContain('Quorvel and YouTube');
    expect(await row(live.id).locator('button').allTextContents()).toEqual(['Copy link', 'QR code', 'Edit', 'End now']);
    expect(await row(live.id).textContent()).toContain('Live now');

    await row(later.id).getByText('Edit').click();
    const edit = page.getByTestId('stream-edit');
    await edit.getByTestId('stream-edit-title').fill('Evening prayer');
    await edit.getByTestId('stream-edit-chat').selectOption('off');
    await edit.getByTestId('stream-edit-save').click();
    await expect.poll(() => row(later.id).textContent()).toContain('Evening prayer');
    expect(byId(later.id)).toMatchObject({ title: 'Evening prayer', chatMode: 'off' });

    // A time too close is refused in the dialog, and nothing is sent.
    await row(later.id).getByText('Edit').click();
    const near = new Date(Date.now() + 120_000);
    const pad = (n: number) => String(n).padStart(2, '0');
    await edit.getByTestId('stream-edit-time').fill(`${near.getFullYear()}-${pad(near.getMonth() + 1)}-${pad(near.getDate())}T${pad(near.getHours())}:${pad(near.getMinutes())}`);
    await edit.getByTestId('stream-edit-save').click();
    await edit.getByText('Choose a time at least 5 minutes from now.').waitFor();
    expect(byId(later.id)?.startAt).toBe(later.startAt);
    await edit.getByText('Cancel', { exact: true }).click();
    await edit.waitFor({ state: 'detached' });

    await row(later.id).getByText('Cancel', { exact: true }).click();
    const end = page.getByTestId('end-stream');
    expect(await end.getAttribute('label')).toBe('Cancel this stream?');
    await end.getByText('Cancel it').click();
    await row(later.id).waitFor({ state: 'detached' });
    expect(byId(later.id)?.state).toBe('cancelled');

    await row(live.id).getByText('End now').click();
    expect(await end.getAttribute('label')).toBe('End this stream now?');
    await end.getByText('End it').click();
    await row(live.id).waitFor({ state: 'detached' });
    expect(byId(live.id)?.state).toBe('ended');
  });

  it('turns the e-mails on at the service', async () => {
    service().cloud.broadcasts.add(userId, { kind: 'video', startAt: Date.now() + DAY });
    await showPublish();
    const emails = page.getByTestId('stream-emails');
    await emails.click();
    await expect.poll(() => emails.evaluate((e) => (e as HTMLInputElement).checked)).toBe(true);
    expect(service().requests.some((r) => r.method === 'PUT' && r.path === '/v1/broadcasts/emails' && (r.body as { on: boolean }).on === true)).toBe(true);
  });
});

describe('past streams', () => {
  it('finds by age and deletes ten pages in a clean-up with at most four requests at once', async () => {
    const b = service().cloud.broadcasts;
    const ids = Array.from({ length: 10 }, (_, i) => {
      const startedAt = Date.now() - (i < 3 ? 400 + i : i + 1) * DAY;
      return b.add(userId, { title: `Service ${i}`, state: 'ended', watch: true, startedAt, endedAt: startedAt + 45 * 60_000, replayBytes: (i + 1) * 1e6 }).id;
    });
    b.pageDeletes.delay = 150;
    await showPublish();

    const card = page.getByTestId('past-streams-card');
    await card.waitFor();
    expect(await card.locator('.total').textContent()).toBe('10 streams · 55 MB');
    expect(await card.getByTestId('past-streams').locator('li').count()).toBe(5);

    await card.getByText('Find streams').click();
    const find = page.getByTestId('find-streams');
    await find.getByTestId('find-when').selectOption('older');
    await expect.poll(() => find.getByTestId('find-count').textContent()).toBe('3 streams');
    expect(await find.getByTestId('past-streams').locator('strong').allTextContents()).toEqual(['Service 0', 'Service 1', 'Service 2']);
    await find.getByText('Done').click();
    await find.waitFor({ state: 'detached' });

    await card.getByText('Clean up').click();
    const clean = page.getByTestId('clean-up');
    await clean.locator('select').selectOption('largest');
    await clean.getByText('Delete 10 streams').click();
    await clean.waitFor({ state: 'detached' });
    await card.waitFor({ state: 'detached' });
    // The records stay at the service, without their pages.
    expect(records().filter((r) => ids.includes(r.id) && r.watchUrl !== null)).toEqual([]);
    const most = b.snapshot().mostPageDeletesAtOnce;
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(4);
  });
});
