// The share viewer in Chromium against the service stand-in: the size that suits the screen,
// stepping down after stalls, captions, the invited-only gate, embed-only links, views,
// comments, and refusing a manifest that isn't usable.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { SYSTEM_FFMPEG } from '../support/nodeShell';
import { useStandIn } from './standin';
import { useBrowser } from './support';

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });

const browser = useBrowser();
const service = useStandIn();
let dir: string;
const clips: Record<string, Buffer> = {};

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-viewer-'));
  for (const [name, size] of [['orig', '1920x1080'], ['720', '1280x720'], ['360', '640x360']] as const) {
    const out = join(dir, `${name}.mp4`);
    execFileSync(SYSTEM_FFMPEG, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=20`, '-f', 'lavfi', '-i', 'sine=duration=20',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', out,
    ]);
    clips[name] = readFileSync(out);
  }
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

let context: BrowserContext | null = null;
beforeEach(async () => {
  await context?.close();
  context = null;
});
afterAll(async () => context?.close());

interface Made {
  token: string;
  owner: { userId: string; token: string };
}

/** A link as a share would leave it: objects under one folder, a manifest naming them. */
async function makeLink(o: { manifest?: (folder: string) => unknown; manifestText?: string; captionsText?: string; access?: 'invited'; sites?: string[]; comments?: boolean } = {}): Promise<Made> {
  const s = service();
  const owner = s.cloud.addAccount({ email: `owner${Math.random()}@example.com`, name: 'Owner' });
  const folder = `shared/${Math.random().toString(16).slice(2)}`;
  const put = (key: string, bytes: Buffer, contentType: string) => {
    const id = `obj_${Math.random().toString(36).slice(2)}`;
    s.cloud.objects.set(id, { id, key: `${folder}/${key}`, owner: owner.userId, bytes, size: bytes.length, contentType, createdAt: Date.now() } as never);
    return id;
  };
  put('clip.mp4', clips.orig, 'video/mp4');
  put('720p.mp4', clips['720'], 'video/mp4');
  put('360p.mp4', clips['360'], 'video/mp4');
  put('captions.vtt', Buffer.from(o.captionsText ?? 'WEBVTT\n\n00:00.000 --> 00:19.000\nHello viewers\n'), 'text/vtt');
  const manifest = o.manifest?.(folder) ?? {
    version: 1,
    kind: 'video',
    title: 'Talk',
    media: [`${folder}/clip.mp4`, `${folder}/720p.mp4`, `${folder}/360p.mp4`, `${folder}/captions.vtt`],
    video: { key: `${folder}/clip.mp4`, contentType: 'video/mp4', size: clips.orig.length, width: 1920, height: 1080 },
    renditions: [
      { key: `${folder}/720p.mp4`, contentType: 'video/mp4', size: 1, width: 1280, height: 720 },
      { key: `${folder}/360p.mp4`, contentType: 'video/mp4', size: 1, width: 640, height: 360 },
    ],
    captions: { key: `${folder}/captions.vtt`, language: 'en' },
  };
  const manifestId = put('manifest.json', Buffer.from(o.manifestText ?? JSON.stringify(manifest)), 'application/json');
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(s.url + path, { method, headers: { Authorization: `Bearer ${owner.token}`, 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    return res.status === 204 ? null : res.json();
  };
  const link = (await call('POST', '/v1/links', { manifestObjectId: manifestId, title: 'Talk' })) as { token: string };
  if (o.access) await call('PUT', `/v1/links/${link.token}/access`, { access: o.access });
  if (o.access) await call('POST', `/v1/links/${link.token}/invites`, { emails: 'viewer@example.com' });
  if (o.sites) await call('PUT', `/v1/links/${link.token}/sites`, { sites: o.sites });
  if (o.comments) await call('PUT', `/v1/links/${link.token}/comments`, { commentsOn: true });
  return { token: link.token, owner };
}

async function open(path: string, viewport = { width: 1440, height: 900 }, deviceScaleFactor = 1, isMobile = false): Promise<Page> {
  context = await browser().newContext({ viewport, deviceScaleFactor, isMobile, hasTouch: isMobile });
  const page = await context.newPage();
  await page.goto(service().url + path);
  return page;
}

const videoHeight = (page: Page) =>
  page.locator('[data-testid="viewer-video"]').evaluate(
    (v: HTMLVideoElement) => new Promise<number>((done) => (v.readyState >= 1 ? done(v.videoHeight) : v.addEventListener('loadedmetadata', () => done(v.videoHeight), { once: true }))),
  );

describe('playing a link', () => {
  it.each([
    ['a 390 px phone plays the 360 copy', { width: 390, height: 844 }, 3, true, 360],
    ['1440 x 900 at ratio 2 plays the original', { width: 1440, height: 900 }, 2, false, 1080],
  ])('%s', async (_, viewport, ratio, mobile, height) => {
    const { token } = await makeLink();
    const page = await open(`/s/${token}`, viewport, ratio, mobile);
    expect(await videoHeight(page)).toBe(height);
    expect(await page.title()).toBe('Talk');
    expect(await page.locator('meta[name="robots"]').getAttribute('content')).toBe('noindex, nofollow');
  });

  it('shows captions and the transcript, and steps down after two stalls', async () => {
    const { token } = await makeLink();
    const page = await open(`/s/${token}`, { width: 1440, height: 900 }, 2);
    expect(await videoHeight(page)).toBe(1080);
    await expect.poll(() => page.locator('[data-testid="viewer-video"]').evaluate((v: HTMLVideoElement) => v.textTracks[0]?.mode)).toBe('showing');
    await expect.poll(() => page.locator('[data-testid="transcript"]').textContent()).toContain('Hello viewers');
    await page.locator('[data-testid="captions-toggle"]').click();
    expect(await page.locator('[data-testid="viewer-video"]').evaluate((v: HTMLVideoElement) => v.textTracks[0].mode)).toBe('hidden');
    await page.locator('[data-testid="viewer-video"]').evaluate((v) => {
      v.dispatchEvent(new Event('waiting'));
      v.dispatchEvent(new Event('waiting'));
    });
    await expect.poll(() => page.locator('[data-testid="viewer-video"]').evaluate((v: HTMLVideoElement) => v.currentSrc)).toContain('720p.mp4');
  });

  it('reports what was watched to the owner, and takes a comment at its moment', async () => {
    const { token, owner } = await makeLink({ comments: true });
    const page = await open(`/s/${token}`);
    await videoHeight(page);
    await page.locator('[data-testid="viewer-video"]').evaluate(async (v: HTMLVideoElement) => {
      v.muted = true;
      await v.play();
      await new Promise<void>((done) => {
        const check = () => (v.currentTime >= 3 ? done() : setTimeout(check, 50));
        check();
      });
      v.pause();
      v.currentTime = 12;
      await new Promise((done) => v.addEventListener('seeked', done, { once: true }));
    });
    await page.locator('[data-testid="comment-name"]').fill('Vera');
    await page.locator('[data-testid="comment-text"]').fill('Nice bit here');
    await page.locator('[data-testid="comment-post"]').click();
    await expect.poll(() => page.locator('[data-testid="comments-box"]').textContent()).toContain('Nice bit here');
    const link = service().cloud.links.links.get(token)!;
    expect(link.comments[0]).toMatchObject({ name: 'Vera', text: 'Nice bit here', at: 12000 });
    await page.close({ runBeforeUnload: true });
    // Seconds played count once the page goes; the seek to 0:12 adds nothing.
    await expect.poll(() => link.views[0]?.watched ?? 0).toBeGreaterThanOrEqual(1);
    expect(link.views[0].watched).toBeLessThanOrEqual(4);
    const stats = await (await fetch(`${service().url}/v1/links/${token}/views?days=30`, { headers: { Authorization: `Bearer ${owner.token}` } })).json();
    expect(stats).toMatchObject({ views: 1 });
    expect(stats.watchedSeconds).toBe(link.views[0].watched);
  });
});

describe('who may watch', () => {
  it('asks an invited viewer for the mailbox code, then plays', async () => {
    const { token } = await makeLink({ access: 'invited' });
    const page = await open(`/s/${token}`);
    await page.locator('[data-testid="gate-email"]').fill('stranger@example.com');
    await page.locator('[data-testid="gate-submit"]').click();
    await expect.poll(() => page.locator('[data-testid="invite-gate"] [role="alert"]').textContent()).toContain("isn't on the list");
    await page.locator('[data-testid="gate-email"]').fill('viewer@example.com');
    await page.locator('[data-testid="gate-submit"]').click();
    await page.locator('[data-testid="gate-code"]').waitFor();
    const code = service().cloud.mailbox.filter((m) => m.to === 'viewer@example.com').at(-1)!.code;
    await page.locator('[data-testid="gate-code"]').fill(code);
    await page.locator('[data-testid="gate-submit"]').click();
    expect(await videoHeight(page)).toBe(720);
    // The stored pass lets the next visit straight in.
    await page.reload();
    expect(await videoHeight(page)).toBe(720);
  });

  it('moves an embed-only link to "/e/" inside a frame, with its query, and explains itself in a tab', async () => {
    const { token } = await makeLink({ sites: ['school.example'] });
    const page = await open(`/s/${token}`);
    await page.locator('[data-testid="embed-only"]').waitFor();
    await page.goto(`${service().url}/nothing-here-404`);
    await page.setContent(`<iframe src="${service().url}/s/${token}?t=5" width="640" height="360"></iframe>`);
    await expect.poll(() => page.frames().find((f) => f !== page.mainFrame())?.url() ?? '', { timeout: 30_000 }).toBe(`${service().url}/e/${token}?t=5`);
    await page.frames()[1].locator('[data-testid="viewer-video"]').waitFor();
  });
});

describe('links that cannot play', () => {
  it.each([
    ['a manifest that is not JSON', { manifestText: 'not json' }],
    ['a key aiming outside its folder', { manifest: (folder: string) => ({ version: 1, kind: 'video', title: 'x', media: [], video: { key: `${folder}/../../v1/me`, contentType: 'video/mp4', size: 1 } }) }],
  ])('shows "Nothing here" for %s', async (_, o) => {
    const { token } = await makeLink(o);
    const page = await open(`/s/${token}`);
    await expect.poll(() => page.locator('[data-testid="viewer-failure"]').textContent()).toBe("This link isn't available. It may have been turned off.");
    expect(service().cloud.links.mediaRequests ?? 0).toBeLessThanOrEqual(1);
  });

  it('plays without captions when the captions file is damaged', async () => {
    const { token } = await makeLink({ captionsText: '\u0000\u00ff WEBVTT? 00:00 --> nowhere\n\n-->-->' });
    const page = await open(`/s/${token}`, { width: 1440, height: 900 }, 2);
    expect(await videoHeight(page)).toBe(1080);
    const video = page.locator('[data-testid="viewer-video"]');
    await video.evaluate((v: HTMLVideoElement) => ((v.muted = true), v.play()));
    expect(await video.evaluate((v: HTMLVideoElement) => [...v.textTracks].reduce((n, t) => n + (t.cues?.length ?? 0), 0))).toBe(0);
    expect(await page.locator('[data-testid="viewer-failure"]').count()).toBe(0);
  });
});
