// Recording a voiceover over a scene in Chromium with its fake microphone: the take lands on a
// free audio track at the playhead, "Record again" replaces it, and the end of the scene stops it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { chromiumArgs } from './globalSetup';
import { baseUrl, withServices } from './support';

let browser: Browser;
let context: BrowserContext;
let page: Page;
const dir = mkdtempSync(join(tmpdir(), 'quorvel-voiceover-'));

interface Placed {
  start: number;
  duration: number;
  sourceIn: number;
  path: string;
}
const store = <T>(fn: string) => withServices(page, new Function('s', `const p = s.projects.projectStore; return (${fn});`) as () => T);
const voiceovers = () =>
  store<Placed[]>(
    `p.project.flow.nodes[0].timeline.audio.flatMap((t) => t.items).map((i) => ({ start: i.start, duration: i.duration, sourceIn: i.sourceIn, path: p.project.assets.find((a) => a.id === i.asset).local.path }))`,
  );
const audioFiles = () => withServices(page, async (s) => (await s.library().list('Recordings/Audio')).filter((e: { kind: string }) => e.kind === 'file').map((e: { name: string }) => e.name).sort());
const dialog = () => page.locator('[data-testid="voiceover-dialog"][open]');
const status = () => dialog().locator('[role="status"], [role="alert"]').allTextContents().then((t) => t.join(' | '));

beforeAll(async () => {
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=6',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '300k', join(dir, 'clip.webm')]);
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...chromiumArgs, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    timeout: 60_000,
  });
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.route('**/__fixture/*', (route) => route.fulfill({ status: 200, body: readFileSync(join(dir, 'clip.webm')) }));
  page = await context.newPage();
  await page.goto(baseUrl() + '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    s.setSettings({ countdownSeconds: 0 });
    await s.library().writeBlob('Recordings/Video/clip.webm', await (await fetch('/__fixture/clip.webm')).blob());
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
  await page.locator('[data-item="Recordings/Video/clip.webm"]').waitFor();

  await page.click('[data-section="projects"] button[aria-label="New project"]');
  const create = page.locator('[data-testid="new-project"][open]');
  await create.getByLabel('Name', { exact: true }).fill('Talk');
  await create.getByLabel('Name', { exact: true }).press('Enter');
  await create.getByRole('button', { name: 'Create' }).click();
  await page.waitForSelector('[data-testid="project-editor"] [data-testid="picked"]:text-is("Talk")');
  await page.getByRole('button', { name: /Add a video or image/ }).click();
  await page.locator('[data-testid="item-picker"][open] [data-pick-row][data-path="Recordings/Video/clip.webm"]').dblclick();
  const head = page.locator('[data-step] .head').filter({ has: page.locator('.title', { hasText: 'clip' }) });
  await head.waitFor();
  await head.focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-testid="step-editor"][open]').getByRole('tab', { name: 'Add' }).click();
}, 120_000);
afterAll(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('a voiceover', () => {
  it('lands on a free audio track at the playhead, and "Record again" replaces it in the project and the library', { timeout: 120_000 }, async () => {
    await store('void (p.playhead = 1_000_000)');
    const before = await store<number>('p.past.length');
    await page.getByRole('button', { name: 'Voiceover', exact: true }).click();
    await expect.poll(() => dialog().locator('p').first().textContent()).toBe(
      'Recording starts at 0:01.0 and the scene plays without its sound so you can talk over it. Recording stops at the end of the scene, or when you press Stop.',
    );
    await dialog().getByRole('button', { name: 'Record', exact: true }).click();
    await dialog().getByText('Recording…').waitFor();
    // The scene plays silently from the start point while the microphone records.
    await expect.poll(() => store<number>('p.playhead'), { timeout: 30_000 }).toBeGreaterThan(2_500_000);
    expect(await page.locator('[data-testid="preview-player"] video').evaluateAll((vs) => vs.every((v) => (v as HTMLVideoElement).muted))).toBe(true);
    await dialog().getByRole('button', { name: 'Stop', exact: true }).click();
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^Added “Talk voiceover 1\.webm” on Audio track at 0:01\.0\.$/);

    const [first] = await voiceovers();
    expect(first.path).toBe('Recordings/Audio/Talk voiceover 1.webm');
    expect(first.start).toBe(1_000_000);
    // What was recorded before the picture passed the start point is left out.
    expect(first.sourceIn).toBeGreaterThanOrEqual(0);
    expect(first.sourceIn).toBeLessThan(1_000_000);
    expect(first.duration).toBeGreaterThan(1_000_000);
    expect(await store<number>('p.past.length')).toBe(before + 1);

    await dialog().getByRole('button', { name: 'Record again' }).click();
    await dialog().getByText('Recording…').waitFor();
    await expect.poll(() => store<number>('p.playhead'), { timeout: 30_000 }).toBeGreaterThan(2_000_000);
    await dialog().getByRole('button', { name: 'Stop', exact: true }).click();
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^Added “Talk voiceover 2\.webm” on Audio track at 0:01\.0\.$/);
    expect((await voiceovers()).map((v) => v.path)).toEqual(['Recordings/Audio/Talk voiceover 2.webm']);
    expect(await store<number>('p.past.length')).toBe(before + 1);
    await expect.poll(audioFiles).toEqual(['Talk voiceover 2.webm']);
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('stops by itself at the end of the scene', { timeout: 120_000 }, async () => {
    await store('void (p.playhead = 4_500_000)');
    await page.getByRole('button', { name: 'Voiceover', exact: true }).click();
    await dialog().getByRole('button', { name: 'Record', exact: true }).click();
    // Nobody presses Stop: the scene ends at 6 s.
    await expect.poll(status, { timeout: 60_000 }).toMatch(/^Added “Talk voiceover 3\.webm” on Audio track at 0:04\.5\.$/);
    const placed = (await voiceovers()).find((v) => v.path.endsWith('3.webm'))!;
    expect(placed.start).toBe(4_500_000);
    expect(placed.duration).toBeLessThan(4_000_000);
    await dialog().getByRole('button', { name: 'Done' }).click();
  });
});
