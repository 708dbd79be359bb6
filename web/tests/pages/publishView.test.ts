// The Publish view in Chromium against the stand-in: the Overview signed out and in, an empty
// list of upcoming streams, the narrow frame, a video's share link, a take, a file deleted while
// selected, and the Library section's states.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { fillLibrary, openApp, useBrowser, withServices } from './support';
import { signedInPage } from './signedIn';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
const service = useStandIn();
const contexts: BrowserContext[] = [];
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

const VIDEO = 'Recordings/Video/talk.webm';

async function signedIn(email = 'ada@example.org'): Promise<{ page: Page; userId: string }> {
  const s = service();
  const account = s.cloud.addAccount({ email, name: 'Ada' });
  const { context, page } = await signedInPage(browser(), s.url, account.token, email);
  contexts.push(context);
  return { page, userId: account.userId };
}

async function signedOut(viewport = { width: 1200, height: 800 }): Promise<Page> {
  const context = await browser().newContext({ viewport });
  contexts.push(context);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  return openApp(context, '/');
}

const showPublish = (page: Page) => page.click('button[data-view="publish"]');
const entry = (page: Page, path: string) => page.locator(`[data-testid="publish-entry"][data-path="${path}"]`);

async function writeLink(page: Page, path: string, url: string, token: string): Promise<void> {
  await withServices(
    page,
    async (s, a: { path: string; text: string }) => {
      await s.library().writeText(`${a.path}.link.json`, a.text);
      await s.libraryStore.changed();
    },
    { path, text: JSON.stringify({ url, token }) },
  );
}

describe('the Overview', () => {
  it('signed out: says what Publish is for and asks to sign in for links and streams', async () => {
    const page = await signedOut();
    await showPublish(page);
    const overview = page.getByTestId('publish-overview');
    await overview.getByText("Choose something you've made to share, download or stream.").waitFor();
    await overview.getByText('Sign in to see your share links and scheduled videos here too.').waitFor();
    expect(await page.getByTestId('upcoming-streams').count()).toBe(0);
    await overview.getByText('Go to Create').click();
    await page.waitForSelector('button[data-view="record"][aria-current="page"]');
  });

  it('signed in with no upcoming streams: offers going live, or recording a video to stream in a browser', async () => {
    const { page } = await signedIn();
    await showPublish(page);
    const choices = page.getByTestId('upcoming-empty-choices');
    await page.getByTestId('upcoming-streams').getByText('No upcoming streams.').waitFor();
    expect(await choices.locator('sl-button').allInnerTexts()).toEqual(['Go live', 'Record a video to stream']);
    // Scheduling reads a library file, which a browser page can't hand to the service.
    await fillLibrary(page, [VIDEO]);
    expect(await choices.locator('sl-button').allInnerTexts()).toEqual(['Go live', 'Record a video to stream']);
    await choices.getByText('Record a video to stream').click();
    await page.waitForSelector('button[data-view="record"][aria-current="page"]');
    await showPublish(page);
    await choices.getByText('Go live').click();
    await page.waitForSelector('button[data-view="record"][aria-current="page"]');
  });
});

describe('the frame', () => {
  it.each([
    [700, true],
    [768, false],
  ])('at %i px the list and the body take turns: %s', async (width, alternate) => {
    const page = await signedOut({ width, height: 800 });
    await fillLibrary(page, [VIDEO]);
    await showPublish(page);
    const list = page.getByTestId('publish-list');
    const body = page.getByTestId('publish-overview');
    await body.waitFor();
    if (!alternate) {
      expect(await list.isVisible()).toBe(true);
      expect(await page.getByTestId('publish-choose').count()).toBe(0);
      await entry(page, VIDEO).click();
      await page.getByTestId('publish-media').waitFor();
      expect(await list.isVisible()).toBe(true);
      return;
    }
    expect(await list.count()).toBe(0);
    await page.getByTestId('publish-choose').click();
    await list.waitFor();
    expect(await body.count()).toBe(0);
    await entry(page, VIDEO).click();
    await page.getByTestId('publish-media').waitFor();
    expect(await list.count()).toBe(0);
    await page.getByTestId('publish-choose').click();
    await page.getByTestId('publish-back').click();
    await page.getByTestId('publish-media').waitFor();
  });

  it('lists by name, newest first, and says when nothing matches', async () => {
    const page = await signedOut();
    await fillLibrary(page, ['Recordings/Video/first.webm', 'Recordings/Audio/song.m4a', 'Recordings/Images/cover.png']);
    await fillLibrary(page, ['Recordings/Video/second.webm']);
    await showPublish(page);
    const names = () => page.getByTestId('publish-entry').locator('.name').allInnerTexts();
    await expect.poll(names).toEqual(['second', 'first', 'song', 'cover']);
    await page.getByTestId('publish-find').fill('SEC');
    await expect.poll(names).toEqual(['second']);
    await page.getByTestId('publish-find').fill('zzz');
    await page.getByText('Nothing by that name.').waitFor();
  });
});

describe("a file's page", () => {
  it('offers a video\'s link from its sidecar, copying whichever link is there now', async () => {
    const page = await signedOut();
    await fillLibrary(page, [VIDEO]);
    await writeLink(page, VIDEO, 'https://quorvel.example/s/first-link-0001', 'first-link-0001');
    await showPublish(page);
    await entry(page, VIDEO).click();
    const link = page.getByTestId('publish-link');
    await link.getByText('Share a new link…').waitFor();
    await page.getByTestId('publish-no-captions').waitFor();
    await page.getByTestId('publish-copy-link').click();
    await expect.poll(() => page.getByTestId('publish-link-result').innerText()).toBe('Link copied.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://quorvel.example/s/first-link-0001');

    // Sharing again replaces the sidecar.
    await writeLink(page, VIDEO, 'https://quorvel.example/s/second-link-002', 'second-link-002');
    await page.getByTestId('publish-copy-link').click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('https://quorvel.example/s/second-link-002');
  });

  it('offers only "Share link…" without a sidecar, and a take only its sentence', async () => {
    const page = await signedOut();
    await fillLibrary(page, [VIDEO, 'Recordings/Video/Take 1/take.json', 'Recordings/Video/Take 1/screen.webm']);
    await showPublish(page);
    await entry(page, VIDEO).click();
    await page.getByTestId('publish-link').getByText('Share link…').waitFor();
    expect(await page.getByTestId('publish-copy-link').count()).toBe(0);

    await entry(page, 'Recordings/Video/Take 1').click();
    const take = page.getByTestId('publish-media');
    await take.getByTestId('publish-take-note').waitFor();
    expect(await take.getByTestId('publish-link').count()).toBe(0);
    expect(await take.getByTestId('publish-more').count()).toBe(0);
    expect(await take.locator('video, audio, img').count()).toBe(0);
  });

  it('returns to the Overview when the selected file is deleted elsewhere', async () => {
    const page = await signedOut();
    await fillLibrary(page, [VIDEO]);
    await showPublish(page);
    await entry(page, VIDEO).click();
    await page.getByTestId('publish-media').waitFor();
    // Another window removes it and says the library changed.
    await withServices(page, async (s, path: string) => {
      await s.library().remove(path);
      s.libraryStore.changed();
    }, VIDEO);
    await page.getByTestId('publish-overview').waitFor();
    // The Overview shows as soon as the file is missing; the selection is cleared once the disk confirms it.
    await expect.poll(() => withServices(page, (s) => s.navigation.publishing), { timeout: 10_000 }).toBeNull();
  });
});

describe("a video's Library section", () => {
  it("goes from not ready to ready to published through the file's link, then opens the item in the Library", async () => {
    const s = service();
    const { page, userId } = await signedIn();
    const org = s.cloud.orgs.addOrg({ name: 'Biology', admins: [userId] });
    s.cloud.library.openFor(org);
    await page.reload();
    await page.waitForSelector('button[data-view="library"]');
    await fillLibrary(page, [VIDEO]);
    await showPublish(page);
    await page.getByTestId('publish-overview').getByText("Choose something you've made to share, download, stream or add to your organization's Quorvel Library.").waitFor();
    await entry(page, VIDEO).click();
    const section = page.getByTestId('publish-library');
    await expect.poll(() => section.getAttribute('data-state')).toBe('not-ready');
    await section.getByText('To add this to the Quorvel Library, turn on sync in Create or share it by link above.').waitFor();

    // Shared by link: ready to publish through the link.
    const c = s.cloud as any;
    const manifest = Buffer.from(JSON.stringify({ version: 1, kind: 'video', title: 'Talk', video: { key: 'talk.webm', contentType: 'video/webm', width: 320, height: 240 }, media: ['talk.webm'] }));
    c.objects.set('obj_manifest_pv', { id: 'obj_manifest_pv', key: 'links/talk/manifest.json', owner: userId, bytes: manifest, size: manifest.length, contentType: 'application/json' });
    const link = c.links.create(userId, 'obj_manifest_pv', 'Talk');
    await writeLink(page, VIDEO, `${s.url}/s/${link.token}`, link.token);
    await expect.poll(() => section.getAttribute('data-state')).toBe('ready');
    await section.getByText('Publish to Quorvel Library…').click();
    const dialog = page.locator('[data-testid="library-publish"]');
    await expect.poll(() => dialog.locator('[data-testid="library-publish-title"]').inputValue()).toBe('Talk');
    await dialog.locator('[data-testid="library-publish-send"]').click();
    await expect.poll(() => page.getByTestId('publish-library-message').innerText()).toBe("“Talk” is in your organization's Quorvel Library.");
    await expect.poll(() => section.getAttribute('data-state')).toBe('published');
    await section.getByText('See in Quorvel Library').click();
    await page.waitForSelector('button[data-view="library"][aria-current="page"]');
  });

  it("says so when no organisation lets the user publish", async () => {
    const s = service();
    const other = s.cloud.addAccount({ email: 'root@example.org', name: 'Root' });
    const { page, userId } = await signedIn('member@example.org');
    const org = s.cloud.orgs.addOrg({ name: 'Chemistry', admins: [other.userId] });
    s.cloud.orgs.addMember(org, userId, 'member');
    s.cloud.library.openFor(org);
    // Only admins publish here.
    const set = await fetch(`${s.url}/v1/library/${org}/settings`, {
      method: 'PUT',
      headers: { authorization: `Bearer ${other.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ libraryPublish: 'admins' }),
    });
    expect(set.status).toBe(200);
    await page.reload();
    await page.waitForSelector('button[data-view="library"]');
    await fillLibrary(page, [VIDEO]);
    await showPublish(page);
    await entry(page, VIDEO).click();
    const section = page.getByTestId('publish-library');
    await expect.poll(() => section.getAttribute('data-state')).toBe('no-org');
    await section.getByText("You can't publish to your organization's Quorvel Library. Ask an admin for access.").waitFor();
  });
});

describe("a project's page", () => {
  it.each([
    ['render', 'Rendered video', true],
    ['dynamic', 'Interactive', false],
  ] as const)('a %s project names its output, counts its issues and lists them in the Issues dialog', async (mode, label, videoFile) => {
    const page = await signedOut();
    const path = await withServices(page, async (s, m: string) => {
      await s.libraryStore.ready();
      const made = await s.projects.projectStore.create('Tour', m);
      await s.libraryStore.changed();
      return made;
    }, mode);
    await showPublish(page);
    await entry(page, path).click();
    const project = page.getByTestId('publish-project');
    await expect.poll(() => project.getByTestId('publish-project-mode').innerText()).toBe(label);
    const counted = await withServices(page, (s) => {
      const p = s.projects.projectStore;
      return p.issues.length;
    });
    const button = project.getByTestId('publish-issues');
    expect((await button.innerText()).trim()).toMatch(/^\d+ issues? detected$/);
    expect(await project.getByTestId('publish-video-file').count()).toBe(videoFile ? 1 : 0);
    expect(await project.getByTestId('publish-interactive-only').count()).toBe(videoFile ? 0 : 1);
    await button.click();
    const dialog = page.getByTestId('project-issues');
    await dialog.waitFor();
    // The check's issues, then the caption warnings: at least as many rows as the check alone finds.
    const rows = await dialog.locator('li').count();
    expect(rows).toBeGreaterThanOrEqual(counted);
    expect(Number((await button.innerText()).trim().split(' ')[0])).toBe(rows);
    if (rows === 0) await dialog.getByText('Nothing to fix, and no accessibility problems found.').waitFor();
    await dialog.locator('sl-button', { hasText: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
