// "Share a link" in Chromium against the stand-in: the place the uploads are stored in, which
// the next share starts from (in this window and, through the service, in a new one), and the
// service refusing a place that stopped taking uploads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser, withServices } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;
let ada: { userId: string; token: string };
let biology = '';

const FILE = 'Recordings/Audio/talk.mp3';

beforeEach(async () => {
  const s = service();
  ada = s.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  s.cloud.accounts.get('ada@school.edu')!.limitBytes = 5e9;
  biology = s.cloud.orgs.addOrg({ name: 'Biology' });
  s.cloud.orgs.addMember(biology, ada.userId, 'member');
  // Not offered: watching only, and a full pool.
  s.cloud.orgs.addMember(s.cloud.orgs.addOrg({ name: 'Choir' }), ada.userId, 'viewer');
  const full = s.cloud.orgs.addOrg({ name: 'Chess', poolBytes: 10 });
  s.cloud.orgs.addMember(full, ada.userId, 'member');
  s.cloud.orgs.addFiles(full, [{ name: 'board.png', size: 10 }]);

  ({ context, page } = await signedInPage(browser(), s.url, ada.token, 'ada@school.edu'));
  await withServices(page, async (sv, path: string) => {
    await sv.libraryStore.ready();
    const lib = sv.library();
    await lib.mkdir(path.split('/').slice(0, -1).join('/'));
    await lib.writeText(path, 'ID3 a short talk');
    // The account as the service tells it now, organisations included.
    await sv.accountStore.refresh();
  }, FILE);
});
afterEach(async () => {
  await context.close();
});

const openDialog = () => {
  void withServices(page, (s, path: string) => s.openVideoShareDialog(path, 'talk'), FILE).catch(() => undefined);
  return page.getByTestId('video-share-dialog');
};
const chosen = () => page.getByTestId('share-store-in').evaluate((el: HTMLSelectElement) => el.selectedOptions[0]?.textContent);

describe('the place a share is stored in', () => {
  it('offers the own storage and the organisations taking uploads, stores every file where chosen and starts there next time', async () => {
    const dialog = openDialog();
    const storeIn = dialog.getByTestId('share-store-in');
    await storeIn.waitFor();
    expect(await storeIn.locator('option').allTextContents()).toEqual(['Your storage (5 GB free)', 'Biology storage']);
    expect(await chosen()).toBe('Your storage (5 GB free)');

    await storeIn.selectOption({ label: 'Biology storage' });
    await dialog.getByTestId('share-start').click();
    await dialog.getByTestId('share-url').waitFor();
    const shared = [...service().cloud.objects.values()].filter((o) => o.key.startsWith('shared/'));
    expect(shared.map((o) => o.key.split('/').pop()).sort()).toEqual(['manifest.json', 'talk.mp3']);
    expect(shared.every((o) => o.orgId === biology)).toBe(true);
    // The service keeps the place for the library and the next share.
    await expect.poll(() => service().cloud.lastSpace.get(ada.userId)).toBe(biology);
    await dialog.locator('sl-button', { hasText: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });

    const again = openDialog();
    await again.getByTestId('share-store-in').waitFor();
    expect(await chosen()).toBe('Biology storage');
  });

  it('starts a new window on the place the service remembers from another device', async () => {
    const reads = () => service().requests.filter((r) => r.method === 'GET' && r.path === '/v1/sync/space').length;
    // The first start read the own storage as the last place.
    await expect.poll(reads).toBeGreaterThan(0);
    expect(await withServices(page, (s) => s.libraryFilter.defaultSpace())).toBe('');
    const before = reads();
    service().cloud.lastSpace.set(ada.userId, biology);
    await page.reload();
    await page.waitForSelector('#app > *', { timeout: 30_000 });
    await expect.poll(() => withServices(page, (s) => s.libraryFilter.defaultSpace()), { timeout: 30_000 }).toBe(biology);
    expect(reads()).toBeGreaterThan(before);
    const dialog = openDialog();
    await dialog.getByTestId('share-store-in').waitFor();
    expect(await chosen()).toBe('Biology storage');
  });

  it('shows the service refusing a place that stopped taking uploads, and uploads nothing', async () => {
    const dialog = openDialog();
    await dialog.getByTestId('share-store-in').selectOption({ label: 'Biology storage' });
    service().cloud.orgs.addMember(biology, ada.userId, 'viewer');
    await dialog.getByTestId('share-start').click();
    await expect.poll(() => dialog.getByTestId('share-error').textContent()).toBe("You can't store files in that organization's storage.");
    expect([...service().cloud.objects.values()].filter((o) => o.key.startsWith('shared/'))).toEqual([]);
  });

  it('has no choice to make with the own storage alone', async () => {
    service().cloud.orgs.addMember(biology, ada.userId, 'viewer');
    await withServices(page, (s) => s.accountStore.refresh());
    const dialog = openDialog();
    await dialog.getByTestId('share-title').waitFor();
    expect(await dialog.getByTestId('share-store-in').count()).toBe(0);
  });
});
