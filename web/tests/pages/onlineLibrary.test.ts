// The online Library in Chromium against the service stand-in: publishing a synced recording
// and a link, watching, commenting and reporting; members kept out of the settings (and the
// same calls refused by the service); "/library" going to the stored organisation's home in
// place; a like whose call fails going back; a wrong-shaped answer.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';

vi.setConfig({ testTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
const contexts: BrowserContext[] = [];
let dir = '';
let clip: Buffer;
let ada: { userId: string; token: string };
let bob: { userId: string; token: string };
let org: string;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-library-'));
  const out = join(dir, 'talk.webm');
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10', '-t', '2', '-c:v', 'libvpx', '-b:v', '200k', out]);
  clip = readFileSync(out);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(() => {
  const s = service();
  ada = s.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  bob = s.cloud.addAccount({ email: 'bob@school.edu', name: 'Bob' });
  org = s.cloud.orgs.addOrg({ name: 'Biology', admins: [ada.userId] });
  s.cloud.orgs.addMember(org, bob.userId, 'member');
  s.cloud.library.openFor(org);
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

/** A signed-in page (the session cookie and a cached record), not yet at any address. */
async function signedIn(who: { token: string }, email: string, storage: Record<string, string> = {}): Promise<Page> {
  const context = await browser().newContext();
  contexts.push(context);
  const url = new URL(service().url);
  await context.addCookies([{ name: 'qv_session', value: who.token, domain: url.hostname, path: '/' }]);
  await context.addInitScript(
    ([mail, extra]) => {
      if (localStorage.getItem('cloud.account')) return;
      localStorage.setItem('cloud.account', JSON.stringify({ user: { userId: 'cached', email: mail } }));
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [email, storage] as const,
  );
  return context.newPage();
}

/** Bob's synced recording and his share link of the same clip. */
function bobsThings(): { linkToken: string } {
  const c = service().cloud as any;
  c.objects.set('obj_clip', { id: 'obj_clip', key: 'Recordings/talk.webm', owner: bob.userId, bytes: clip, size: clip.length, contentType: 'video/webm' });
  c.space(bob.userId, '').files.set('f_talk', { id: 'f_talk', path: 'Recordings/talk.webm', version: 1, size: clip.length, contentType: 'video/webm', modifiedAt: Date.now(), objectId: 'obj_clip' });
  const manifest = Buffer.from(JSON.stringify({ version: 1, kind: 'video', title: 'Lab tour', video: { key: 'Recordings/talk.webm', contentType: 'video/webm', width: 320, height: 240 }, media: ['Recordings/talk.webm'] }));
  c.objects.set('obj_manifest', { id: 'obj_manifest', key: 'links/tour/manifest.json', owner: bob.userId, bytes: manifest, size: manifest.length, contentType: 'application/json' });
  return { linkToken: c.links.create(bob.userId, 'obj_manifest', 'Lab tour').token };
}

const status = (page: Page) => page.locator('[data-testid="library-message"]').innerText();

describe('online Library', () => {
  it('publishes a synced recording and a link, then others watch, comment and report', async () => {
    bobsThings();
    const page = await signedIn(bob, 'bob@school.edu');
    await page.goto(`${service().url}/library/${org}/mine`);
    await page.locator('[data-testid="library-synced"] button', { hasText: 'Publish' }).click();
    const dialog = page.locator('[data-testid="library-publish"]');
    await expect.poll(() => dialog.locator('[data-testid="library-publish-title"]').inputValue()).toBe('talk');
    await dialog.getByText('0:02 · 320×240.', { exact: false }).or(dialog.locator('[role="alert"]')).waitFor();
    expect(await dialog.locator('p').allInnerTexts()).toContain('0:02 · 320×240. Publishing puts a copy in your organization’s Quorvel Library. Your synced recording stays private.');
    await dialog.locator('[data-testid="library-publish-send"]').click();
    await page.getByText('“talk” is in the Library.').waitFor();

    await page.locator('[data-testid="library-link"] button', { hasText: 'Publish' }).click();
    await expect.poll(() => dialog.locator('[data-testid="library-publish-title"]').inputValue()).toBe('Lab tour');
    await dialog.locator('textarea').first().fill('Where <b>we</b> work');
    await dialog.locator('[data-testid="library-publish-send"]').click();
    await page.getByText('“Lab tour” is in the Library.').waitFor();
    expect(await page.locator('[data-testid="library-link"]').innerText()).toContain('Published');

    // Ada finds it by its description, watches it and comments.
    const admin = await signedIn(ada, 'ada@school.edu');
    await admin.goto(`${service().url}/library/${org}/search?q=WE`);
    const snippet = admin.locator('[data-testid="library-snippet"]');
    expect(await snippet.innerText()).toBe('Where <b>we</b> work');
    expect(await snippet.locator('mark').allInnerTexts()).toEqual(['we']);
    await admin.locator('[data-testid="library-card"] h3 a', { hasText: 'Lab tour' }).click();
    const video = admin.locator('[data-testid="library-watch"] video');
    await video.waitFor();
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThan(0);
    await admin.locator('[data-testid="library-comments"] textarea').fill('Nice <i>tour</i>');
    await admin.locator('[data-testid="library-comments"] button', { hasText: 'Comment' }).click();
    await admin.locator('[data-testid="library-comment"]').getByText('Nice <i>tour</i>').waitFor();

    // Bob reports Ada's comment; Ada sees it in the queue.
    const item = [...(service().cloud.library.libs.get(org)!.items.values())].find((i: any) => i.title === 'Lab tour');
    await page.goto(`${service().url}/library/${org}/watch/${item.id}`);
    await page.locator('[data-testid="library-comment"] button', { hasText: 'Report' }).click();
    const report = page.locator('[data-testid="library-report"][open]');
    await report.locator('select').selectOption('violence');
    await report.locator('sl-button', { hasText: 'Send report' }).click();
    await report.getByText('Thanks. Your report was sent.').waitFor();
    await admin.goto(`${service().url}/library/${org}/settings`);
    expect(await admin.locator('[data-testid="library-report-entry"]').innerText()).toContain('Violence or threats');
  });

  it('sends a member asking for the settings home, and the service refuses the same calls', async () => {
    const page = await signedIn(bob, 'bob@school.edu');
    await page.goto(`${service().url}/library/${org}/settings`);
    await page.locator('[data-testid="library-home"]').waitFor();
    expect(new URL(page.url()).pathname).toBe(`/library/${org}`);
    const statuses = await page.evaluate(
      async (o) => Promise.all([fetch(`/v1/library/${o}/settings`), fetch(`/v1/library/${o}/reports`), fetch(`/v1/library/${o}/settings`, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: '{"libraryComments":false}' })].map((p) => p.then((r) => r.status))),
      org,
    );
    expect(statuses).toEqual([403, 403, 403]);
  });

  it('goes from "/library" to the stored organisation’s home in place, so Back leaves the Library', async () => {
    const other = service().cloud.orgs.addOrg({ name: 'Chemistry', admins: [ada.userId] });
    service().cloud.orgs.addMember(other, bob.userId, 'member');
    service().cloud.library.openFor(other);
    const page = await signedIn(bob, 'bob@school.edu', { 'library.org': other });
    await page.goto(`${service().url}/health`);
    await page.goto(`${service().url}/library`);
    await page.locator('[data-testid="library-home"]').waitFor();
    expect(new URL(page.url()).pathname).toBe(`/library/${other}`);
    expect(await page.locator('select[aria-label="Organization"]').inputValue()).toBe(other);
    await page.goBack();
    expect(new URL(page.url()).pathname).toBe('/health');
  });

  it('puts a like back with the message when its call fails', async () => {
    const id = service().cloud.library.addItem(org, { creator: ada.userId, title: 'Cells' });
    service().cloud.fault('PUT', '/v1/library/:org/items/:id/like', { status: 503, body: { error: 'down', message: 'The Library is resting.' }, times: 1 });
    const page = await signedIn(bob, 'bob@school.edu');
    await page.goto(`${service().url}/library/${org}/watch/${id}`);
    const like = page.locator('[data-testid="library-like"]');
    await like.click();
    await expect.poll(() => status(page)).toBe('The Library is resting.');
    expect(await like.innerText()).toBe('Like 0');
    expect(await like.getAttribute('aria-pressed')).toBe('false');
    await like.click();
    await expect.poll(() => like.innerText()).toBe('Liked 1');
  });

  it('shows the failure text and "Try again" for a wrong-shaped answer', async () => {
    service().answer('GET', `/v1/library/${org}/feed`, { status: 200, body: { newest: 'all of them' } }, { once: true });
    const page = await signedIn(bob, 'bob@school.edu');
    await page.goto(`${service().url}/library/${org}`);
    const failure = page.locator('[data-testid="library-failure"]');
    expect(await failure.locator('[role="alert"]').innerText()).toBe("The Library sent an answer Quorvel couldn't read. Try again in a moment.");
    await failure.locator('button', { hasText: 'Try again' }).click();
    await page.getByText("Nothing's published yet. Publish a recording from Your videos to show it here.").waitFor();
  });
});
