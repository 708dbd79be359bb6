// The prompter screen in Chromium with a driven recogniser: timed reading, keys, the
// microphone hint and voice following.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();

const script = 'One two three four five six seven eight nine ten.\n\nEleven twelve thirteen fourteen fifteen.';

async function screen(page: Page, mode: 'voice' | 'timed', wpm = 140): Promise<void> {
  await withServices(
    page,
    (s, arg: { script: string; mode: string; wpm: number }) => {
      (window as any).__driven = s.prompter.useDrivenRecognizer();
      s.prompter.updatePrompterSettings({ mode: arg.mode, wpm: arg.wpm, scriptPath: null });
      const holder = document.createElement('div');
      holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
      document.body.append(holder);
      (window as any).__screen = s.prompter.mountPrompterScreen(holder, { 'Scripts/talk.txt': arg.script });
    },
    { script, mode, wpm },
  );
  await page.waitForSelector('[data-i="0"]');
}

const current = (page: Page) =>
  page.evaluate(() => Number(document.querySelector('.current')?.getAttribute('data-i') ?? -1));

describe('prompter screen', () => {
  it('reads at a set speed: first word after 300 ms, the next one word-time later', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await screen(page, 'timed', 140);
    // Times of each change of the current word, on the page's own clock.
    await page.evaluate(() => {
      const seen: { i: number; t: number }[] = [];
      (window as any).__seen = seen;
      new MutationObserver(() => {
        const i = Number(document.querySelector('.current')?.getAttribute('data-i') ?? -1);
        if (i >= 0 && (seen.length === 0 || seen[seen.length - 1]!.i !== i)) seen.push({ i, t: performance.now() });
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
      (window as any).__t0 = performance.now();
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => (window as any).__seen.length >= 3, null, { timeout: 10_000 });
    const { seen, t0 } = await page.evaluate(() => ({ seen: (window as any).__seen, t0: (window as any).__t0 }));
    expect(seen[0].i).toBe(0);
    expect(seen[0].t - t0).toBeGreaterThanOrEqual(295);
    expect(seen[1].i).toBe(1);
    // A weight-one word at 140 words a minute: 428.6 ms.
    expect(seen[1].t - seen[0].t).toBeGreaterThanOrEqual(420);
    expect(seen[1].t - seen[0].t).toBeLessThan(428.6 + 400);
    await expect
      .poll(() => page.getByTestId('prompter-status').textContent(), { timeout: 5000 })
      .toContain('Scrolling at 140 words a minute.');
    await context.close();
  });

  it('moves by keys and keeps the speed in range', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await screen(page, 'timed', 260);
    await page.getByTestId('prompter-view').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await current(page)).toBe(1);
    await page.keyboard.press('ArrowLeft');
    expect(await current(page)).toBe(0);
    await page.keyboard.press('ArrowUp');
    const wpm = await withServices(page, (s) => s.prompter.prompterSettings.wpm);
    expect(wpm).toBe(260);
    await page.keyboard.press('ArrowDown');
    expect(await withServices(page, (s) => s.prompter.prompterSettings.wpm)).toBe(250);
    await page.keyboard.press('PageDown');
    expect(await current(page)).toBeGreaterThan(0);
    await page.keyboard.press('Home');
    expect(await current(page)).toBe(-1);
    // "b" in a text field does nothing; on the page it starts timed reading.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'typing';
      document.body.append(input);
    });
    await page.focus('#typing');
    await page.keyboard.press('b');
    await page.waitForTimeout(600);
    expect(await current(page)).toBe(-1);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press('b');
    await page.waitForFunction(() => document.querySelector('.current') !== null, null, { timeout: 5000 });
    await context.close();
  });

  it('shows the microphone hint after 6 s of silence, then the heard text, and follows the voice', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await screen(page, 'voice');
    // Each change of the status, stamped on the page's own clock when it happens (a poll from
    // here sees it late, by as much as a busy machine likes).
    await page.evaluate(() => {
      const w = window as unknown as { __statusTimes: { at: number; text: string }[] };
      w.__statusTimes = [];
      let last: string | null = null;
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="prompter-status"]')?.textContent ?? null;
        if (text !== null && text !== last) w.__statusTimes.push({ at: performance.now(), text });
        last = text;
      }).observe(document.body, { childList: true, characterData: true, subtree: true });
    });
    await page.getByTestId('prompter-play').click();
    const status = page.getByTestId('prompter-status');
    await expect.poll(() => status.textContent()).toContain('Listening. Read aloud and the highlight follows you.');
    const hint = "Check that your microphone is on, not muted, and set as the system's default input.";
    await expect.poll(() => status.textContent(), { timeout: 10_000 }).toContain(hint);
    const times = await page.evaluate(() => (window as unknown as { __statusTimes: { at: number; text: string }[] }).__statusTimes);
    const listening = times.find((t) => t.text.includes('Listening.'))!;
    const hinted = times.find((t) => t.text.includes(hint))!;
    expect(hinted.at - listening.at).toBeGreaterThanOrEqual(5000);
    await page.evaluate(() => (window as any).__driven().partial('one two three'));
    await expect.poll(() => status.textContent()).toContain('Heard: “one two three”');
    await page.evaluate(() => (window as any).__driven().final('one two three four five'));
    await expect.poll(() => current(page), { timeout: 5000 }).toBeGreaterThanOrEqual(4);
    await context.close();
  });

  it('keeps the shared choice of script to screens over the library, and steps past a script that is gone', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    const stored = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('prompter.settings') ?? '{}').scriptPath ?? null);
    // A screen over scripts in memory leaves the other windows' choice alone.
    await withServices(page, (s) => {
      s.prompter.updatePrompterSettings({ scriptPath: 'Scripts/Real.txt' });
      const holder = document.createElement('div');
      document.body.append(holder);
      (window as any).__screen = s.prompter.mountPrompterScreen(holder, { 'Scripts/talk.txt': 'Hello there.' });
    });
    await page.waitForSelector('[data-i="0"]');
    expect(await page.getByTestId('script-picker').textContent()).toContain('talk');
    expect(await stored()).toBe('Scripts/Real.txt');
    await page.evaluate(() => (window as any).__screen.unmount());

    // A screen over the library, pointed at a script removed elsewhere, opens one that is
    // there without an error.
    await withServices(page, async (s) => {
      await s.libraryStore.ready();
      await s.libraryStore.writeText('Scripts/Real.txt', 'Alpha beta gamma.');
      s.prompter.updatePrompterSettings({ scriptPath: 'Scripts/Gone.txt' });
      const holder = document.createElement('div');
      holder.id = 'library-screen';
      holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
      document.body.append(holder);
      (window as any).__libraryScreen = s.prompter.mountPrompterScreen(holder, null);
    });
    await page.waitForFunction(() => document.querySelector('#library-screen [data-i="0"]')?.textContent === 'Alpha');
    await expect.poll(stored).toBe('Scripts/Real.txt');
    expect(await page.locator('#library-screen sl-alert[open]').count()).toBe(0);
    await context.close();
  });

  it('keeps the listen button off until the first availability check answers, and picks scripts in the item picker', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await withServices(page, (s) => {
      const w = window as any;
      w.__driven = s.prompter.useDrivenRecognizer(new Promise((release) => (w.__release = release)));
      s.prompter.updatePrompterSettings({ mode: 'voice', scriptPath: null });
      const holder = document.createElement('div');
      holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
      document.body.append(holder);
      w.__screen = s.prompter.mountPrompterScreen(holder, {
        'Scripts/Work/intro.md': '# Intro\n\nHello **there**.',
        'Scripts/talk.txt': 'One two three.',
      });
    });
    await page.waitForSelector('[data-i="0"]');
    const play = page.getByTestId('prompter-play');
    expect(await play.getAttribute('disabled')).not.toBeNull();
    await page.evaluate(() => (window as any).__release());
    await expect.poll(() => play.getAttribute('disabled')).toBeNull();

    expect(await page.getByTestId('script-picker').textContent()).toContain('Script: talk');
    await page.getByTestId('script-picker').click();
    const picker = page.locator('[data-testid="item-picker"][open]');
    await picker.waitFor();
    expect(await picker.getAttribute('aria-label')).toBe('Choose a script');
    expect(await picker.locator('input[type="search"]').getAttribute('placeholder')).toBe('Search scripts by name or folder');
    // The current script is marked; the others sit in their folders.
    expect(await picker.locator('[data-path="Scripts/talk.txt"] sl-icon[name="check2"]').count()).toBe(1);
    await picker.locator('[data-path="Scripts/Work"]').click();
    await picker.locator('[data-path="Scripts/Work/intro.md"]').click();
    await expect.poll(() => picker.locator('[data-testid="picker-preview"] pre').textContent()).toBe('Intro\n\nHello there.');
    await picker.locator('button.primary').click();
    await expect.poll(() => page.getByTestId('script-picker').textContent()).toContain('Script: Work/intro');
    await page.waitForFunction(() => document.querySelector('[data-i="0"]')?.textContent === 'Intro');
    await context.close();
  });

  it('pops out as a window on top that mirrors the status line, labelled as its tooltip says', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    // A picture-in-picture stand-in: the browser's pop-up window, requested the same way.
    await page.evaluate(() => {
      Object.defineProperty(window, 'documentPictureInPicture', {
        configurable: true,
        value: { requestWindow: async () => ((window as any).__pip = window.open('', 'pip-test', 'popup,width=600,height=300')) },
      });
    });
    await screen(page, 'timed');
    const button = page.getByTestId('prompter-popout');
    const labels = () =>
      button.evaluate((b: any) => ({ name: b.name, label: b.label, tooltip: (b.closest('sl-tooltip') as any).content }));
    expect(await labels()).toEqual({ name: 'pip', label: 'Open in a window on top', tooltip: 'Open in a window on top' });
    await button.click();
    await page.waitForFunction(() => !!(window as any).__pip?.document.querySelector('[data-i="0"]'));
    expect(await labels()).toEqual({ name: 'pip-fill', label: "Close the prompter's window", tooltip: "Close the prompter's window" });
    await page.getByTestId('prompter-play').click();
    await page.waitForFunction(() =>
      (window as any).__pip.document.querySelector('[data-testid="popout-status"]')?.textContent.includes('Scrolling at 140 words a minute.'),
    );
    await button.click();
    await page.waitForFunction(() => (window as any).__pip.closed);
    await context.close();
  });

  it("loads the reading fonts from the app's own files", async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await screen(page, 'timed');
    const loaded = await page.evaluate(async () => {
      const faces = ['600 20px OpenDyslexic', 'italic 700 20px OpenDyslexic', '600 20px Lexend', '800 20px Lexend', '900 20px Lexend'];
      return Promise.all(faces.map(async (f) => (await document.fonts.load(f)).filter((x) => x.status === 'loaded').length));
    });
    expect(loaded).toEqual([1, 1, 1, 1, 1]);
    await context.close();
  });

  it("shows its own camera in the corner of the full screen, and lets it go for the recorder's picture", async () => {
    const context = await browser().newContext();
    // A drawn picture in place of a camera; counts what was opened and stopped.
    await context.addInitScript(() => {
      const w = window as any;
      w.__camera = { opened: 0, stopped: 0, asked: [] as unknown[] };
      navigator.mediaDevices.getUserMedia = async (c?: MediaStreamConstraints) => {
        w.__camera.asked.push(c);
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 36;
        canvas.getContext('2d')!.fillRect(0, 0, 64, 36);
        const stream = canvas.captureStream(5);
        w.__camera.opened++;
        for (const t of stream.getTracks()) {
          const stop = t.stop.bind(t);
          t.stop = () => (w.__camera.stopped++, stop());
        }
        return stream;
      };
    });
    const page = await openApp(context);
    await withServices(page, (s) => s.setSettings({ recordSource: 'camera', cameraDevice: 'cam-1' }));
    await screen(page, 'timed');
    const camera = () => page.evaluate(() => ({ ...(window as any).__camera, asked: undefined }));
    await page.getByRole('button', { name: 'Full screen' }).click();
    await page.waitForSelector('[data-testid="corner-camera"]');
    expect(await camera()).toEqual({ opened: 1, stopped: 0 });
    expect(await page.evaluate(() => (window as any).__camera.asked[0].video.deviceId)).toEqual({ exact: 'cam-1' });
    const box = await page.getByTestId('corner-camera').boundingBox();
    const view = page.viewportSize()!;
    expect(view.width - (box!.x + box!.width)).toBeCloseTo(20, 0);
    // The recorder's picture takes its place and the screen's own camera is closed.
    await withServices(page, (s) => {
      const canvas = document.createElement('canvas');
      s.recorderCamera.stream = canvas.captureStream(5);
    });
    await expect.poll(camera).toEqual({ opened: 1, stopped: 1 });
    await withServices(page, (s) => (s.recorderCamera.stream = null));
    // Leaving full screen takes the preview away and closes the camera again.
    await expect.poll(camera).toEqual({ opened: 2, stopped: 1 });
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.fullscreenElement && document.exitFullscreen());
    await expect.poll(() => page.locator('[data-testid="corner-camera"]').count()).toBe(0);
    await expect.poll(camera).toEqual({ opened: 2, stopped: 2 });
    // Not in full screen, or not recording the camera: nothing is opened.
    await withServices(page, (s) => s.setSettings({ recordSource: 'screen' }));
    await page.getByRole('button', { name: 'Full screen' }).click();
    await page.waitForFunction(() => !!document.fullscreenElement);
    await page.waitForTimeout(300);
    expect(await camera()).toEqual({ opened: 2, stopped: 2 });
    await context.close();
  });
});
