// Recording through the recorder screens in Chromium with its fake camera, microphone and
// screen; every file is read back out of the page and checked with FFmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumArgs } from './globalSetup';
import { baseUrl, newProject, withServices } from './support';

// Chromium's encoders here give their first bytes only 3–4 s into a recording (sooner when the
// machine is idle), so video recordings run for 5 s.
let browser: Browser;
let context: BrowserContext;
let page: Page;
const dir = mkdtempSync(join(tmpdir(), 'quorvel-recorder-'));

beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...chromiumArgs, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    timeout: 60_000,
  });
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(baseUrl() + '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    // The fake camera's 1080p picture takes the software encoder seconds to start.
    s.setSettings({ countdownSeconds: 3, cameraResolution: '480p' });
  });
});
afterAll(async () => {
  await browser?.close();
  if (!process.env.KEEP_PROBE) rmSync(dir, { recursive: true, force: true });
});

/** The files of a library folder, by name. */
async function filesIn(folder: string): Promise<string[]> {
  return withServices(page, async (s, f: string) => (await s.library().list(f)).filter((e: { kind: string }) => e.kind === 'file').map((e: { name: string }) => e.name), folder);
}

/** The time of the last video (else audio) packet: recorded WebM carries no duration. */
function lastPacketTime(file: string): number {
  const times = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file])
    .toString()
    .split('\n')
    .map(Number)
    .filter((t) => Number.isFinite(t));
  return Math.max(...times);
}

interface Probe {
  streams: { codec_type: string; codec_name: string; width?: number; height?: number }[];
  format: { duration: string };
}

/** Copies a library file out of the page and describes it with ffprobe; also decodes it all. */
async function probe(path: string): Promise<Probe & { errors: string; seconds: number }> {
  const bytes: number[] = await withServices(page, async (s, p: string) => [...new Uint8Array(await (await s.library().readBlob(p)).arrayBuffer())], path);
  const file = join(dir, path.split('/').pop()!);
  writeFileSync(file, Buffer.from(bytes));
  const info = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]).toString()) as Probe;
  const errors = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  if (process.env.KEEP_PROBE) console.log(JSON.stringify(info.streams), file, bytes.length);
  return { ...info, errors, seconds: lastPacketTime(file) };
}

async function openWay(section: 'video' | 'audio', label: string): Promise<void> {
  await page.click(`[data-section="${section}"] button[aria-label="${section === 'video' ? 'Add video' : 'Add audio'}"]`);
  await page.click(`[role="menuitem"]:has-text("${label}")`);
  await page.waitForSelector('[data-testid="recording-mode"]');
}

/** Fails with the recorder's message when it shows one before `wanted` settles. */
async function orRecorderError<T>(wanted: Promise<T>): Promise<T> {
  return Promise.race([
    wanted,
    page.waitForSelector('[data-testid="recorder-error"]', { timeout: 60_000 }).then(async (e) => {
      throw new Error(`The recorder failed: ${await e.textContent()}`);
    }),
  ]);
}

/** Stops and answers the saved notice once recording mode has closed. */
async function stopAndSave(): Promise<string> {
  await page.click('button.stop:not([disabled])');
  const notice = page.locator('sl-alert[variant="success"]', { hasText: 'Saved to' }).last();
  await orRecorderError(notice.waitFor({ state: 'attached', timeout: 30_000 }));
  await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
  return (await notice.textContent())!.trim();
}

/** Records until the clock shows `seconds` and stops; answers the saved notice. */
async function recordFor(seconds: number): Promise<string> {
  await page.click('button.record:not([disabled])');
  await orRecorderError(
    page.waitForFunction((n) => document.querySelector('[data-testid="recorder-status"]')?.textContent?.endsWith(`0:0${n}`), seconds, { timeout: 30_000 }),
  );
  return stopAndSave();
}

describe('recording in the browser', () => {
  it('counts down, records camera and microphone, and saves a playable file named by the date', async () => {
    await openWay('video', 'New camera recording');
    await page.waitForFunction(() => (document.querySelector('[data-testid="camera-preview"]') as HTMLVideoElement | null)?.videoWidth);
    expect(await page.textContent('[data-testid="recorded-size"]')).toMatch(/^\d+×\d+ · \d+ fps$/);
    await page.click('button.record:not([disabled])');
    expect(await page.textContent('[data-testid="countdown"] [role="timer"]')).toBe('3');
    await page.waitForSelector('[data-testid="countdown"]', { state: 'detached', timeout: 10_000 });
    await orRecorderError(page.waitForFunction(() => document.querySelector('[data-testid="recorder-status"]')?.textContent?.endsWith('0:05'), null, { timeout: 30_000 }));
    const notice = await stopAndSave();
    const files = (await filesIn('Recordings/Video')).filter((n) => n.startsWith('Recording '));
    expect(files).toHaveLength(1);
    const [name] = files;
    expect(name).toMatch(/^Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(mp4|webm)$/);
    expect(notice).toBe(`Saved to Video › ${name.replace(/\.\w+$/, '')}.`);
    const info = await probe(`Recordings/Video/${name}`);
    expect(info.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(info.seconds).toBeGreaterThan(3);
    expect(info.errors).toBe('');
  });

  it('cancels the countdown with Escape and leaves no file and no message', async () => {
    const before = await filesIn('Recordings/Video');
    await openWay('video', 'New camera recording');
    await page.waitForFunction(() => (document.querySelector('[data-testid="camera-preview"]') as HTMLVideoElement | null)?.videoWidth);
    await page.click('button.record:not([disabled])');
    await page.waitForSelector('[data-testid="countdown"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="countdown"]', { state: 'detached' });
    await page.waitForSelector('button.record:not([disabled])');
    expect(await page.locator('[data-testid="recorder-error"]').count()).toBe(0);
    expect(await filesIn('Recordings/Video')).toEqual(before);
    await page.click('[data-testid="camera-recorder"] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
  });

  it('records the microphone alone into Audio, asking before leaving while it records', async () => {
    await withServices(page, (s) => s.setSettings({ countdownSeconds: 0 }));
    await openWay('audio', 'New audio recording');
    await page.waitForSelector('[data-testid="camera-recorder"] :text("Microphone only")');
    await page.click('button.record:not([disabled])');
    await orRecorderError(page.waitForSelector('[data-testid="recorder-status"]'));
    const dialog = page.locator('[data-testid="stop-recording-dialog"]');
    await page.click('button[data-view="publish"]');
    await dialog.locator('sl-button:has-text("Keep recording")').click();
    await dialog.waitFor({ state: 'detached' });
    expect(await page.getAttribute('button[data-view="record"]', 'aria-current')).toBe('page');
    await page.waitForFunction(() => document.querySelector('[data-testid="recorder-status"]')?.textContent?.endsWith('0:02'));
    await page.click('button[data-view="publish"]');
    expect(await dialog.locator('p').textContent()).toBe("It's still recording. Stop now and save it, or keep recording?");
    await dialog.locator('sl-button:has-text("Stop and save")').click();
    await page.waitForSelector('button[data-view="publish"][aria-current="page"]');
    await page.locator('sl-alert[variant="success"]', { hasText: 'Saved to Audio › Audio ' }).last().waitFor({ state: 'attached' });
    await page.click('button[data-view="record"]');
    const [name] = (await filesIn('Recordings/Audio')).filter((n) => n.startsWith('Audio '));
    expect(name).toMatch(/^Audio \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(webm|m4a)$/);
    const info = await probe(`Recordings/Audio/${name}`);
    expect(info.streams.map((s) => s.codec_type)).toEqual(['audio']);
    expect(info.seconds).toBeGreaterThan(1.5);
    expect(info.errors).toBe('');
  });

  it('records the entire screen', async () => {
    await openWay('video', 'New screen recording');
    expect(await page.locator('[data-testid="screen-recorder"] button.record').isDisabled()).toBe(true);
    await page.click('[data-testid="screen-recorder"] button:has-text("Entire screen")');
    await page.waitForFunction(() => (document.querySelector('[data-testid="screen-preview"]') as HTMLVideoElement | null)?.videoWidth);
    const meta = await page.textContent('[data-testid="source-meta"]');
    const [, w, h] = /(\d+)×(\d+)/.exec(meta!)!;
    expect(meta).toMatch(/^Entire screen · \d+×\d+$/);
    await recordFor(5);
    const [name] = (await filesIn('Recordings/Video')).filter((n) => n.startsWith('Screen '));
    expect(name).toMatch(/^Screen \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(mp4|webm)$/);
    const info = await probe(`Recordings/Video/${name}`);
    const video = info.streams.find((s) => s.codec_type === 'video')!;
    expect([video.width, video.height]).toEqual([Number(w), Number(h)]);
    expect(info.streams.some((s) => s.codec_type === 'audio')).toBe(true);
    expect(info.errors).toBe('');
  });

  it('asks for a region first, then records only the region at its even size', async () => {
    await openWay('video', 'New screen recording');
    await page.click('[data-testid="screen-recorder"] button:has-text("Region")');
    await page.waitForFunction(() => (document.querySelector('[data-testid="screen-preview"]') as HTMLVideoElement | null)?.videoWidth);
    await page.click('button.record:not([disabled])');
    expect(await page.textContent('[data-testid="recorder-error"]')).toBe('Drag on the preview to select a region first.');
    const picker = page.locator('[data-testid="region-picker"]');
    expect(await picker.getAttribute('aria-valuetext')).toBe('No region selected.');
    await picker.focus();
    await page.keyboard.press('ArrowUp');
    expect(await picker.getAttribute('aria-valuetext')).toBe('Region 50% wide and 50% high, 25% from the left and 25% from the top.');
    const box = (await picker.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.8, { steps: 4 });
    await page.mouse.up();
    const meta = (await page.textContent('[data-testid="source-meta"]'))!;
    const [, W, H] = /(\d+)×(\d+)/.exec(meta)!;
    const [, rw, rh] = /region (\d+)×(\d+)/.exec(meta)!;
    expect(Number(rw) % 2 + (Number(rh) % 2)).toBe(0);
    expect(Math.abs(Number(rw) - 0.4 * Number(W))).toBeLessThanOrEqual(4);
    expect(Math.abs(Number(rh) - 0.3 * Number(H))).toBeLessThanOrEqual(4);
    await recordFor(5);
    const names = (await filesIn('Recordings/Video')).filter((n) => n.startsWith('Screen ')).sort();
    const info = await probe(`Recordings/Video/${names[names.length - 1]}`);
    const video = info.streams.find((s) => s.codec_type === 'video')!;
    expect([video.width, video.height]).toEqual([Number(rw), Number(rh)]);
    expect(info.errors).toBe('');
  });
});

describe('reading beside a recording', () => {
  it('practises a script with nothing recorded, then records with it from the prompter beside the preview', async () => {
    await withServices(page, async (s) => {
      await s.library().writeText('Scripts/Talk.md', 'Hello and welcome to the show.\n\nToday we talk about voices.');
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
      s.setSettings({ countdownSeconds: 0, recordSource: 'camera' });
    });
    await page.click('[data-item="Scripts/Talk.md"]');
    await page.click('button:has-text("Practice reading")');
    const practice = page.locator('[data-testid="practice"]');
    await practice.waitFor();
    expect(await practice.locator('h2').textContent()).toBe('Practice: Talk');
    expect(await practice.textContent()).toContain('Nothing is recorded.');
    await practice.locator('[data-testid="prompter-screen"]').waitFor();
    expect(await page.locator('[data-testid="lent-record"]').count()).toBe(0);

    await practice.locator('button:has-text("Record with this script")').click();
    const pane = page.locator('[data-testid="pane-prompter"]');
    await pane.locator('[data-testid="prompter-screen"]').waitFor();
    expect(await page.locator('[data-testid="recording-script"] .title').textContent()).toBe('Talk');
    await page.waitForFunction(() => (document.querySelector('[data-testid="camera-preview"]') as HTMLVideoElement | null)?.videoWidth);
    await pane.locator('[data-testid="lent-record"]:not([disabled])').click();
    await orRecorderError(page.waitForFunction(() => document.querySelector('[data-testid="lent-time"]')?.textContent?.endsWith('0:05'), null, { timeout: 30_000 }));
    expect(await withServices(page, (s) => s.recordingActivity.active)).toBe(true);
    await pane.locator('[data-testid="lent-stop"]').click();
    const notice = page.locator('sl-alert[variant="success"]', { hasText: 'Saved to' }).last();
    await orRecorderError(notice.waitFor({ state: 'attached', timeout: 30_000 }));
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
    expect(await withServices(page, (s) => s.recordingActivity.active)).toBe(false);
    await withServices(page, (s) => s.setSettings({ recordWithScript: false }));
  });

  it('chooses the script to record with from the library\'s picker, or none', async () => {
    await withServices(page, async (s) => {
      await s.library().mkdir('Scripts/Talks');
      await s.library().writeText('Scripts/Talks/Intro.md', 'Welcome, everyone.');
      await s.libraryStore.changed();
      s.setSettings({ recordWithScript: false, recordSource: 'camera' });
    });
    await openWay('video', 'New camera recording');
    const choice = page.locator('[data-testid="recording-script"]');
    expect(await choice.textContent()).toContain('No script');

    await choice.click();
    const picker = page.locator('[data-testid="item-picker"]');
    expect(await picker.locator('h3').textContent()).toBe('Record with a script');
    expect(await picker.locator('[data-pick-row]').first().textContent()).toContain('No script');
    await picker.locator('input[type="search"]').fill('intro');
    await picker.locator('[data-path="Scripts/Talks/Intro.md"]').dblclick();
    await page.waitForFunction(() => document.querySelector('[data-testid="recording-script"] .title')?.textContent === 'Intro');
    expect(await choice.getAttribute('title')).toBe('Talks › Intro');
    expect(await withServices(page, (s) => [s.appSettings.recordWithScript, s.prompter.prompterSettings.scriptPath])).toEqual([true, 'Scripts/Talks/Intro.md']);
    await page.locator('[data-testid="pane-prompter"] [data-testid="prompter-screen"]').waitFor();

    await choice.click();
    await picker.locator('[data-pick-row]', { hasText: 'No script' }).dblclick();
    await page.waitForFunction(() => document.querySelector('[data-testid="recording-script"] .title')?.textContent === 'No script');
    expect(await withServices(page, (s) => s.appSettings.recordWithScript)).toBe(false);
    await page.click('[data-testid="camera-recorder"] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
  });
});

describe('recording from a project', () => {
  const recordButton = () => page.locator('[data-testid="first-step"] button', { hasText: 'Record a video' });

  it('goes back to the project with nothing added when the recording is cancelled', async () => {
    await withServices(page, (s) => s.setSettings({ recordWithScript: false, recordSource: 'camera' }));
    await newProject(page, 'Recorded talk');
    await recordButton().click();
    await page.waitForSelector('[data-testid="recording-mode"]');
    await page.click('[data-testid="camera-recorder"] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
    await page.locator('[data-testid="first-step"]').getByText('What comes first?').waitFor();
    expect(await page.textContent('[data-testid="project-editor"] [data-testid="picked"]')).toBe('Recorded talk');
  });

  it('records a video and comes back to the project with it as the first scene', async () => {
    await recordButton().click();
    await page.waitForSelector('[data-testid="recording-mode"]');
    await page.waitForFunction(() => (document.querySelector('[data-testid="camera-preview"]') as HTMLVideoElement | null)?.videoWidth);
    await recordFor(5);
    await page.waitForSelector('[data-testid="flow-graph"] [data-step]');
    const recorded = (await filesIn('Recordings/Video')).filter((n) => n.startsWith('Recording ')).sort().pop()!;
    const stem = recorded.replace(/\.\w+$/, '');
    expect(await page.locator('[data-testid="flow-graph"] [data-step] .title').first().textContent()).toContain(stem);
    // The autosave writes the scene, pointing at the recording, into the project file.
    await expect
      .poll(() => withServices(page, (s, p: string) => s.library().readText(p).catch(() => ''), 'Projects/Recorded talk.project.json'), { timeout: 30_000 })
      .toContain(`Recordings/Video/${recorded}`);
  });
});
