// Takes in Chromium with its fake camera, microphone and screen: recording screen and camera
// together hides both files, the finish screen saves them as one video made in the page (read
// back by the media library and FFmpeg), as two files, or puts them in the trash.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumArgs } from './globalSetup';
import { baseUrl, withServices } from './support';

vi.setConfig({ testTimeout: 300_000 });

let browser: Browser;
let page: Page;
const dir = mkdtempSync(join(tmpdir(), 'quorvel-takes-'));
const V = 'Recordings/Video';

beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...chromiumArgs, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    timeout: 60_000,
  });
  page = await (await browser.newContext()).newPage();
  await page.goto(baseUrl() + '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    s.setSettings({ countdownSeconds: 3, cameraResolution: '480p', takeKeep: 'combined', takeLayout: 'corner-br' });
  });
});
afterAll(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

/** Every name in the folder, hidden ones too. */
const namesIn = (folder: string): Promise<string[]> => withServices(page, async (s, f: string) => (await s.library().listNames(f)).sort(), folder);
const takeFiles = async () => (await namesIn(V)).filter((n) => /^\.?Take .*\.(webm|mp4)$/.test(n));
const pending = (): Promise<unknown[]> => withServices(page, (s) => s.readPendingTakes());
const trashed = (): Promise<number> => withServices(page, async (s) => (await s.libraryStore.listTrash()).length);

async function failOnError<T>(wanted: Promise<T>): Promise<T> {
  return Promise.race([
    wanted,
    page.waitForSelector('[data-testid="recorder-error"], [data-testid="take-error"]', { timeout: 120_000 }).then(async (e) => {
      throw new Error(`The take failed: ${await e.textContent()}`);
    }),
  ]);
}

/** Records screen and camera for 5 s; answers the hidden names seen while it recorded. */
async function recordTake(): Promise<string[]> {
  await page.click('[data-section="video"] button[aria-label="Add video"]');
  await page.click('[role="menuitem"]:has-text("New screen and camera recording")');
  await page.click('[data-testid="screen-recorder"] button:has-text("Entire screen")');
  await page.waitForFunction(() => (document.querySelector('[data-testid="screen-preview"]') as HTMLVideoElement | null)?.videoWidth);
  await page.click('button.record:not([disabled])');
  await failOnError(page.waitForFunction(() => document.querySelector('[data-testid="recorder-status"]')?.textContent?.endsWith('0:05'), null, { timeout: 60_000 }));
  const whileRecording = await takeFiles();
  await page.click('button.stop:not([disabled])');
  await failOnError(page.waitForSelector('[data-testid="take-finish"]', { timeout: 60_000 }));
  // Both recordings load in the finish screen.
  await page.waitForFunction(() => [...document.querySelectorAll<HTMLVideoElement>('[data-testid="take-player"] video')].every((v) => v.videoWidth > 0));
  return whileRecording;
}

async function savedNotice(): Promise<string> {
  const notice = page.locator('sl-alert[variant="success"]', { hasText: 'Saved to' }).last();
  await failOnError(notice.waitFor({ state: 'attached', timeout: 180_000 }));
  await page.waitForSelector('[data-testid="take-finish"]', { state: 'detached' });
  return (await notice.textContent())!.trim();
}

describe('takes in the browser', () => {
  it('hides both files while recording and saves one side-by-side video made in the page', async () => {
    const hidden = await recordTake();
    expect(hidden).toHaveLength(2);
    expect(hidden.every((n) => /^\.Take \d{4}-\d\d-\d\d \d\d-\d\d-\d\d - (Screen|Camera)\.(webm|mp4)$/.test(n))).toBe(true);
    expect(await pending()).toHaveLength(1);
    // The combined video lasts as long as the longer recording's pictures.
    let longer = 0;
    for (const h of hidden) {
      const f = await withServices(page, async (s, p: string) => s.takes.mediaFacts(new Uint8Array(await (await s.library().readBlob(p)).arrayBuffer())), `${V}/${h}`);
      longer = Math.max(longer, f.video.end - f.video.start);
    }
    // The saved layout's family is chosen; pick another and a layout in it.
    expect(await page.getAttribute('[data-testid="take-choice-corner"]', 'aria-checked')).toBe('true');
    await page.click('[data-testid="take-choice-beside"]');
    await page.selectOption('[data-testid="take-layout"]', 'side-right');
    await page.click('[data-testid="take-save"]');
    await page.waitForSelector('[data-testid="take-job"]');
    const notice = await savedNotice();
    const files = await takeFiles();
    expect(files).toHaveLength(1);
    const [name] = files;
    expect(name).toMatch(/^Take \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(mp4|webm)$/);
    expect(notice).toBe(`Saved to Video › ${name.replace(/\.\w+$/, '')}.`);
    expect(await pending()).toEqual([]);
    expect(await trashed()).toBe(2);
    expect(await withServices(page, (s) => s.appSettings.takeLayout)).toBe('side-right');

    const facts = await withServices(page, async (s, p: string) => {
      const bytes = new Uint8Array(await (await s.library().readBlob(p)).arrayBuffer());
      return s.takes.mediaFacts(bytes);
    }, `${V}/${name}`);
    expect(facts.video).not.toBeNull();
    expect(facts.audio).not.toBeNull();
    expect(facts.video!.end - facts.video!.start).toBeCloseTo(longer, 1);
    const bytes: number[] = await withServices(page, async (s, p: string) => [...new Uint8Array(await (await s.library().readBlob(p)).arrayBuffer())], `${V}/${name}`);
    const file = join(dir, name);
    writeFileSync(file, Buffer.from(bytes));
    const errors = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    expect(errors).toBe('');
  });

  it('keeps the take as two files named after it', async () => {
    await recordTake();
    await page.click('[data-testid="take-choice-separate"]');
    await page.fill('[data-testid="take-name"]', 'Demo');
    await page.click('[data-testid="take-save"]');
    await savedNotice();
    const names = await namesIn(V);
    expect(names.filter((n) => n.startsWith('Demo'))).toEqual([expect.stringMatching(/^Demo - Camera\.(webm|mp4)$/), expect.stringMatching(/^Demo - Screen\.(webm|mp4)$/)]);
    expect(names.filter((n) => n.startsWith('.'))).toEqual([]);
    expect(await pending()).toEqual([]);
  });

  it('discarding puts both recordings in the trash', async () => {
    const before = await trashed();
    await recordTake();
    await page.click('[data-testid="take-discard"]');
    await page.click('[data-testid="discard-take-dialog"] sl-button:has-text("Discard")');
    await page.waitForSelector('[data-testid="take-finish"]', { state: 'detached' });
    expect((await namesIn(V)).filter((n) => n.startsWith('.'))).toEqual([]);
    expect(await trashed()).toBe(before + 2);
    expect(await pending()).toEqual([]);
  });
});
