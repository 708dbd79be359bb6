// The main shell's header and views, and the leave guard keeping unsaved work.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Screens"]');
});
afterAll(async () => {
  await context.close();
});

const current = () => page.getAttribute('nav[aria-label="Screens"] [aria-current="page"]', 'data-view');

describe('main shell', () => {
  it('opens on Create with its title and switches views by the tabs', async () => {
    expect(await current()).toBe('record');
    expect(await page.title()).toBe('Create · Quorvel');
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    expect(await current()).toBe('publish');
    await page.waitForFunction(() => document.title === 'Publish · Quorvel');
    await page.click('button[aria-label="Quorvel: back to Create"]');
    expect(await current()).toBe('record');
    expect(await page.locator('nav[aria-label="Screens"] [data-view="library"]').count()).toBe(0);
  });

  it('the leave guard keeps unsaved work when it answers no, and lets go when it answers yes', async () => {
    await page.evaluate(() => {
      (window as unknown as { answer: boolean }).answer = false;
    });
    await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<any> }).quorvelServices();
      const w = window as unknown as { answer: boolean; asked: number };
      w.asked = 0;
      s.navigation.leaveGuard = () => {
        w.asked++;
        return w.answer;
      };
    });
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    await page.waitForFunction(() => (window as unknown as { asked: number }).asked === 1);
    expect(await current()).toBe('record');
    await page.evaluate(() => ((window as unknown as { answer: boolean }).answer = true));
    await page.click('nav[aria-label="Screens"] >> text=Publish');
    await page.waitForFunction(() => document.querySelector('[aria-current="page"]')?.getAttribute('data-view') === 'publish');
  });

  it('shows the logo in the mark button, and offers the desktop app in the browser', async () => {
    const logo = page.locator('button[aria-label="Quorvel: back to Create"] img');
    await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
    expect(await logo.evaluate((img: HTMLImageElement) => img.getBoundingClientRect().height)).toBe(22);

    // The maker's download list, answered here: the button links to this platform's download.
    await page.route('**/downloads.json', (route) => route.fulfill({ json: { linux: '/get/quorvel.deb' } }));
    await page.getByTestId('get-the-app').click();
    const dialog = page.locator('[data-testid="app-dialog"][open]');
    await dialog.waitFor();
    expect(await dialog.getAttribute('label')).toBe('Quorvel works best as an app');
    expect(await dialog.locator('p').textContent()).toBe("You're using Quorvel in the browser. The desktop app adds:");
    const items = (await dialog.locator('li').allTextContents()).map((t) => t.trim());
    expect(items.slice(-3)).toEqual([
      'Faster captions, transcripts and scripts from audio, made on your computer',
      "Dictation and voice follow using your computer's speech recognition, with punctuation",
      "Your recordings and scripts in a folder on your computer, not the browser's storage",
    ]);
    const canMp4 = await page.evaluate(() => MediaRecorder.isTypeSupported('video/mp4'));
    expect(items.includes('Saving recordings as MP4')).toBe(!canMp4);
    const download = dialog.locator('sl-button[variant="primary"]');
    expect((await download.textContent())?.trim()).toBe('Get the desktop app');
    await expect.poll(() => download.evaluate((b) => [(b as any).target, (b as any).href])).toEqual(['_blank', 'https://quorvel.app/get/quorvel.deb']);
    await dialog.locator('sl-button:has-text("Close")').click();
    await page.locator('[data-testid="app-dialog"][open]').waitFor({ state: 'detached' });
  });

  it('keeps a tooltip open while the pointer crosses from its trigger to its body, and closes it once it leaves', async () => {
    await page.evaluate(() => {
      const t = document.createElement('sl-tooltip');
      t.id = 'bridge-test';
      t.setAttribute('content', 'A tooltip with a link');
      t.setAttribute('placement', 'top');
      t.setAttribute('distance', '12');
      t.innerHTML = '<button style="position:fixed;left:300px;top:300px;width:80px;height:30px">Trigger</button>';
      document.body.append(t);
    });
    const tooltip = page.locator('#bridge-test');
    await page.mouse.move(340, 315);
    await expect.poll(() => tooltip.getAttribute('open')).not.toBeNull();
    const body = await tooltip.evaluate((t) => {
      const r = t.shadowRoot!.querySelector('.tooltip__body')!.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    });
    // Up through the 12 px gap into the body, in small steps.
    // The tooltip's own hide timer (no delay) runs before a later timer of the page.
    const openAfterTimers = () =>
      tooltip.evaluate(async (t) => {
        await new Promise((r) => setTimeout(r, 20));
        return t.hasAttribute('open');
      });
    for (let y = 299; y >= body.top + 2; y -= 3) {
      await page.mouse.move(340, y);
      expect(await openAfterTimers()).toBe(true);
    }
    await page.mouse.move(600, 600);
    await expect.poll(() => tooltip.getAttribute('open')).toBeNull();

    // The trigger counts 1 px larger on each side: leaving it by 1 px keeps the tooltip, by 3 px closes it.
    await page.mouse.move(340, 315);
    await expect.poll(() => tooltip.getAttribute('open')).not.toBeNull();
    await page.mouse.move(299, 315);
    expect(await openAfterTimers()).toBe(true);
    await page.mouse.move(297, 315);
    await expect.poll(() => tooltip.getAttribute('open')).toBeNull();
  });

  it('opens a tooltip by a long touch press, swallows the click that follows, and closes it at the next touch', async () => {
    const clicks = await page.evaluate(() => {
      const t = document.createElement('sl-tooltip');
      t.id = 'touch-test';
      t.setAttribute('content', 'Held');
      t.innerHTML = '<button style="position:fixed;left:500px;top:300px;width:80px;height:30px">Hold me</button>';
      document.body.append(t);
      const w = window as unknown as { clicks: number };
      w.clicks = 0;
      t.querySelector('button')!.addEventListener('click', () => w.clicks++);
      return 0;
    });
    const touch = (type: string, selector: string) =>
      page.evaluate(
        ({ type, selector }) => {
          const el = document.querySelector(selector)!;
          const r = el.getBoundingClientRect();
          const init = { bubbles: true, composed: true, cancelable: true, pointerType: 'touch', clientX: r.left + 5, clientY: r.top + 5 };
          el.dispatchEvent(type === 'click' ? new PointerEvent('click', init) : new PointerEvent(type, init));
        },
        { type, selector },
      );
    const tooltip = page.locator('#touch-test');
    await touch('pointerdown', '#touch-test button');
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-touch'))).toBe(true);
    await expect.poll(() => tooltip.getAttribute('data-held')).not.toBeNull();
    await expect.poll(() => tooltip.getAttribute('open')).not.toBeNull();
    await touch('pointerup', '#touch-test button');
    await touch('click', '#touch-test button');
    expect(await page.evaluate(() => (window as unknown as { clicks: number }).clicks)).toBe(clicks);
    await touch('pointerdown', 'nav[aria-label="Screens"]');
    await expect.poll(() => tooltip.getAttribute('open')).toBeNull();
    expect(await tooltip.getAttribute('data-held')).toBeNull();
    await touch('pointerup', 'nav[aria-label="Screens"]');
    // A mouse press clears the touch mark again.
    await page.mouse.click(5, 500);
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-touch'))).toBe(false);
  });

  it('closes an open colour picker when the pointer presses outside it', async () => {
    await page.evaluate(() => {
      // A stand-in with the colour picker's drop-down handle.
      customElements.define(
        'sl-color-picker',
        class extends HTMLElement {
          dropdown = { open: true, hide: async () => void (this.dropdown.open = false) };
        },
      );
      const inside = document.createElement('sl-color-picker');
      inside.id = 'picker-a';
      inside.style.cssText = 'position:fixed;left:10px;top:600px;width:40px;height:40px;display:block';
      const other = document.createElement('sl-color-picker');
      other.id = 'picker-b';
      document.body.append(inside, other);
    });
    const open = (id: string) => page.evaluate((id) => (document.getElementById(id) as any).dropdown.open, id);
    await page.mouse.click(20, 610);
    expect([await open('picker-a'), await open('picker-b')]).toEqual([true, false]);
    await page.mouse.click(600, 600);
    expect(await open('picker-a')).toBe(false);
  });
});
