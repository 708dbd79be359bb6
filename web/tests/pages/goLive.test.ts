// The recorder panel's live controls and the go-live dialog in Chromium: setting up
// destinations with their problems, choosing them, the upload each choice needs, what is kept
// in "streaming", and the "Go live" entry.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { chromiumArgs } from './globalSetup';
import { baseUrl, withServices } from './support';

let browser: Browser;
let page: Page;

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
    s.setSettings({ countdownSeconds: 3, cameraResolution: '480p' });
  });
});
afterAll(async () => {
  await browser?.close();
});

async function openWay(section: 'video' | 'audio', label: string): Promise<void> {
  await page.click(`[data-section="${section}"] button[aria-label="${section === 'video' ? 'Add video' : 'Add audio'}"]`);
  await page.click(`[role="menuitem"]:has-text("${label}")`);
  await page.waitForSelector('[data-testid="recording-mode"]');
}

async function leaveRecording(): Promise<void> {
  await page.click('[data-testid="camera-recorder"] button:has-text("Cancel")');
  await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
}

const dialog = '[data-testid="golive-dialog"]';
const view = () => page.getAttribute(dialog, 'data-view');
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('streaming') ?? '{}'));

/** Sets up a destination of a preset from the pick view; answers the problem shown before saving. */
async function setUp(preset: string, fields: { server?: string; key: string; name?: string }): Promise<void> {
  await page.click(`${dialog} button[data-preset="${preset}"]`);
  await page.waitForSelector('[data-testid="destination-setup"]');
  if (fields.server !== undefined) await page.fill('[data-testid="destination-server"]', fields.server);
  await page.fill('[data-testid="destination-key"]', fields.key);
  if (fields.name !== undefined) await page.fill('[data-testid="destination-name"]', fields.name);
}

const problem = () => page.locator('[data-testid="destination-problem"]').textContent({ timeout: 2000 }).catch(() => null);
const need = () => page.locator('[data-testid="upload-need"]').textContent().then((t) => t!.replace(/\s+/g, ' ').trim());

describe('going live from the recorder panel', () => {
  it('sets up destinations, refusing ones with problems, and keeps the choice', async () => {
    await openWay('video', 'New camera recording');
    const button = page.locator('[data-testid="go-live"]');
    expect((await button.textContent())!.trim()).toBe('Go live on…');
    await button.click();
    // Nothing set up yet: the pick view.
    await page.waitForSelector(`${dialog}[data-view="pick"]`);

    // YouTube has its server; without a key it can't be saved.
    await setUp('youtube', { key: '' });
    expect(await problem()).toBe('Paste the stream key.');
    expect(await page.isDisabled('[data-testid="destination-save"]')).toBe(true);
    await page.click(`${dialog} button:has-text("Back")`);
    expect(await view()).toBe('pick');

    // Another service: the checks in order, then the unencrypted warning and the caption note.
    await setUp('custom', { server: 'rtmp:// 127.0.0.1/live', key: 'k 1', name: 'Local' });
    expect(await problem()).toBe('The server URL should start with rtmp:// or rtmps://.');
    await page.fill('[data-testid="destination-server"]', 'rtmp://127.0.0.1/live');
    expect(await problem()).toBe('The stream key has a space in it.');
    await page.fill('[data-testid="destination-key"]', 'k1');
    expect(await problem()).toBeNull();
    expect(await page.textContent('[data-testid="plain-rtmp"]')).toBe("This server isn't encrypted (rtmp://), so the stream key travels as plain text.");
    expect(await page.textContent('[data-testid="caption-note"]')).toBe(
      "Captions aren't sent with a live stream, unless they're drawn into the video. Check whether the service lets you add a captions file to the replay.",
    );
    await page.click('[data-testid="destination-save"]');
    await page.waitForSelector(`${dialog}[data-view="list"]`);
    expect(await need()).toBe('Needs about 7 Mb/s of upload.');

    // A second one: two destinations at 1080p, then 720p.
    await page.click(`${dialog} button:has-text("Add a destination")`);
    await setUp('custom', { server: 'rtmps://127.0.0.1/live/', key: 'k2', name: 'Local 2' });
    await page.click('[data-testid="destination-save"]');
    await page.waitForSelector(`${dialog}[data-view="list"]`);
    expect(await page.locator(`${dialog} [data-destination] .host`).allTextContents()).toEqual(['127.0.0.1', '127.0.0.1']);
    expect(await need()).toBe('Needs about 13.9 Mb/s of upload for 2 destinations. Through Quorvel, you upload only once.');
    await page.click(`${dialog} label:has-text("720p (3 Mb/s)") input`);
    expect(await need()).toBe('Needs about 9.4 Mb/s of upload for 2 destinations. Through Quorvel, you upload only once.');

    await page.click('[data-testid="golive-confirm"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="go-live"]')?.textContent?.trim() === 'Live on Local, Local 2');
    const s = await stored();
    expect(s.quality).toBe('720p');
    expect(s.destinations.map((d: { name: string; server: string; key: string }) => [d.name, d.server, d.key])).toEqual([
      ['Local', 'rtmp://127.0.0.1/live', 'k1'],
      ['Local 2', 'rtmps://127.0.0.1/live/', 'k2'],
    ]);
    expect(s.chosen).toEqual(s.destinations.map((d: { id: string }) => d.id));
    await leaveRecording();

    // Kept across a reload; a destination opened again shows its key; removing one unselects it.
    await page.reload();
    await page.waitForSelector('nav[aria-label="Library"]');
    await openWay('video', 'New camera recording');
    await page.waitForFunction(() => document.querySelector('[data-testid="go-live"]')?.textContent?.trim() === 'Live on Local, Local 2');
    await page.click('[data-testid="go-live"]');
    await page.waitForSelector(`${dialog}[data-view="list"]`);
    await page.click(`${dialog} [data-destination] button:has-text("Checklist and key") >> nth=0`);
    expect(await page.inputValue('[data-testid="destination-key"]')).toBe('k1');
    expect(await page.textContent('[data-testid="destination-save"]')).toContain('Save');
    await page.click(`${dialog} button:has-text("Back")`);
    await page.click(`${dialog} button[aria-label="Remove Local 2"]`);
    await page.click('[data-testid="golive-confirm"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="go-live"]')?.textContent?.trim() === 'Live on Local');
    expect((await stored()).destinations).toHaveLength(1);

    // "Don't go live" clears the choice but keeps the destination.
    await page.click('[data-testid="dont-go-live"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="go-live"]')?.textContent?.trim() === 'Go live on…');
    expect((await stored()).chosen).toEqual([]);
    expect((await stored()).destinations).toHaveLength(1);
    await leaveRecording();
  });

  it('asks for video on an audio recording, and says why a browser can\'t stream it yet', async () => {
    await openWay('audio', 'New audio recording');
    const button = page.locator('[data-testid="go-live"]');
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute('title')).toBe('Going live needs video. Choose Camera, Screen, or Screen and camera.');
    await page.click('[data-testid="camera-recorder"] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });

    // Chosen in a browser: the recording doesn't start, and the reason is given.
    await openWay('video', 'New camera recording');
    await page.click('[data-testid="go-live"]');
    await page.click(`${dialog} [data-destination] input[type="checkbox"]`);
    await page.click('[data-testid="golive-confirm"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="go-live"]')?.textContent?.trim() === 'Live on Local');
    await page.waitForFunction(() => (document.querySelector('[data-testid="camera-preview"]') as HTMLVideoElement | null)?.videoWidth);
    expect((await page.textContent('button.record'))!.trim()).toBe('Go live and record');
    await page.click('button.record:not([disabled])');
    expect(await page.textContent('[data-testid="recorder-error"]')).toMatch(/^Going live isn't available in this browser: it can't record a stream to send\./);
    await page.click('[data-testid="dont-go-live"]');
    await leaveRecording();
  });

  it('chooses the live layout of a screen and camera recording, and the preview\'s corner follows it', async () => {
    await openWay('video', 'New screen and camera recording');
    await page.check('[data-testid="show-camera"]');
    await page.waitForSelector('[data-testid="camera-corner"]');
    expect(await page.locator('[data-testid="live-layout-chooser"]').count()).toBe(0);
    expect(await page.locator('[data-testid="camera-corner"]').count()).toBe(1);

    await page.click('[data-testid="go-live"]');
    await page.click(`${dialog} [data-destination] input[type="checkbox"]`);
    await page.click('[data-testid="golive-confirm"]');
    await page.waitForSelector('[data-testid="live-layout-chooser"]');
    expect(await page.getAttribute('[data-testid="live-layout-chooser"] label', 'title')).toBe('How the stream shows the screen and camera');
    // The ten layouts in their three families; the corner now comes from the layout.
    const families = await page.$$eval('[data-testid="live-layout"] optgroup', (gs) => gs.map((g) => [(g as HTMLOptGroupElement).label, g.children.length]));
    expect(families).toEqual([['Camera over the screen', 4], ['Side by side', 4], ['Tall, for phones', 2]]);
    expect(await page.locator('[data-testid="camera-corner"]').count()).toBe(0);
    expect(await page.inputValue('[data-testid="live-layout"]')).toBe('corner-br');
    expect(await page.getAttribute('[data-testid="live-layout-picture"]', 'data-size')).toBe('1920x1080');

    // A tall layout: a tall picture, no camera size, saved for the take too.
    await page.selectOption('[data-testid="live-layout"]', 'stack-above');
    expect(await page.getAttribute('[data-testid="live-layout-picture"]', 'data-size')).toBe('1080x1920');
    expect(await page.isDisabled('[data-testid="live-camera-size"]')).toBe(true);
    await page.selectOption('[data-testid="live-layout"]', 'corner-tl');
    await page.selectOption('[data-testid="live-camera-size"]', 'large');
    const saved = await withServices(page, async (s) => [s.appSettings.takeLayout, s.appSettings.takeCameraSize]);
    expect(saved).toEqual(['corner-tl', 'large']);
    await page.waitForSelector('[data-testid="corner-camera"].top-left');

    // Not going live: the chooser goes and the corner is the user's own again.
    await page.click('[data-testid="dont-go-live"]');
    await page.waitForSelector('[data-testid="live-layout-chooser"]', { state: 'detached' });
    expect(await page.locator('[data-testid="camera-corner"]').count()).toBe(1);
    await withServices(page, async (s) => s.setSettings({ takeLayout: 'corner-br', takeCameraSize: 'medium', showCamera: false }));
    await page.click('[data-testid="screen-recorder"] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
  });

  it('opens the dialog at once through "Go live", needs a destination, and leaves when cancelled', async () => {
    await openWay('video', 'Go live');
    await page.waitForSelector(`${dialog}[data-view="list"]`);
    expect((await page.textContent('[data-testid="golive-confirm"]'))!.trim()).toBe('Go live');
    expect(await page.isDisabled('[data-testid="golive-confirm"]')).toBe(true);
    await page.click(`${dialog} [data-destination] input[type="checkbox"]`);
    expect(await page.isDisabled('[data-testid="golive-confirm"]')).toBe(false);
    await page.click(`${dialog} .footer button:has-text("Cancel")`);
    await page.waitForSelector('[data-testid="recording-mode"]', { state: 'detached' });
    expect((await stored()).chosen).toEqual([]);
  });
});
