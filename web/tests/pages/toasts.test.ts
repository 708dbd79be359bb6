import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
});
afterEach(async () => {
  await context.close();
});

/** Stops the page's clock so timers move only when a test moves them. */
async function pauseClock(): Promise<void> {
  await page.clock.install();
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

/** Shows a toast and waits (moving the paused clock by frames) until it has finished showing. */
async function showToast(args: unknown[]): Promise<void> {
  await page.evaluate(() => {
    (window as unknown as { shown: number }).shown = 0;
    document.addEventListener('sl-after-show', () => (window as unknown as { shown: number }).shown++, {
      once: true,
    });
  });
  await withServices(page, (s, a: unknown[]) => s.toast(...a), args);
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(() => (window as unknown as { shown: number }).shown > 0)) return;
    await page.clock.runFor(16);
  }
  throw new Error('The toast never finished showing.');
}

const openToasts = () => page.evaluate(() => [...document.querySelectorAll('.sl-toast-stack sl-alert')].filter((a) => (a as HTMLElement & { open: boolean }).open).length);

describe('toast timing', () => {
  it('pauses under the pointer and then gets only the rest of its time', async () => {
    await pauseClock();
    await showToast(['Saved.', 'success', 5000]);
    await page.mouse.move(5, 400);
    await page.clock.runFor(1000);
    await page.locator('.sl-toast-stack sl-alert').hover();
    await page.clock.runFor(10_000);
    expect(await openToasts()).toBe(1);
    await page.mouse.move(5, 400);
    await page.clock.runFor(3_900);
    expect(await openToasts()).toBe(1);
    await page.clock.runFor(200);
    expect(await openToasts()).toBe(0);
  });

  it('keeps a danger toast until it is closed, whatever its duration', async () => {
    await pauseClock();
    await showToast(['Failed.', 'danger', 1000]);
    await page.clock.runFor(60_000);
    expect(await openToasts()).toBe(1);
    await page.locator('.sl-toast-stack sl-alert').evaluate((a) => (a as HTMLElement & { hide(): void }).hide());
    expect(await openToasts()).toBe(0);
  });
});

describe('toast content', () => {
  it('shows the message as text and one action beside it, which runs once and hides the toast', async () => {
    await page.evaluate(() => ((window as unknown as { undone: number }).undone = 0));
    await withServices(page, (s) =>
      s.toast('<b>Intro.mp4</b> is in the trash.', 'primary', 8000, {
        label: 'Undo',
        run: () => (window as unknown as { undone: number }).undone++,
      }),
    );
    const alert = page.locator('.sl-toast-stack sl-alert');
    await alert.waitFor();
    expect(await alert.locator('b').count()).toBe(0);
    expect(await alert.innerText()).toContain('<b>Intro.mp4</b> is in the trash.');
    expect(await alert.locator(':scope > sl-button').count()).toBe(1);
    expect(await alert.locator('.toast-actions').count()).toBe(0);
    const undo = alert.locator('sl-button', { hasText: 'Undo' });
    await undo.click();
    await undo.click({ force: true }).catch(() => {});
    expect(await page.evaluate(() => (window as unknown as { undone: number }).undone)).toBe(1);
    await page.waitForFunction(() => !document.querySelector('.sl-toast-stack'));
  });

  it('puts several actions in a row below the text, in order', async () => {
    await withServices(page, (s) =>
      s.toast('Two ways.', 'warning', 5000, [
        { label: 'First', run: () => {} },
        { label: 'Second', run: () => {} },
      ]),
    );
    const row = page.locator('.sl-toast-stack sl-alert .toast-actions');
    await row.waitFor();
    expect(await row.locator('sl-button').allInnerTexts()).toEqual(['First', 'Second']);
    expect(await page.locator('.sl-toast-stack sl-alert sl-icon[slot="icon"]').getAttribute('name')).toBe('exclamation-triangle');
  });
});

describe('placement', () => {
  it('moves the stack off a focused field once a toast has shown, and a fresh stack starts at the top', async () => {
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'field';
      field.style.cssText = 'position:fixed;top:20px;right:20px;width:300px;height:40px';
      document.body.append(field);
      field.focus();
    });
    await withServices(page, (s) => s.toast('Over the field.'));
    await page.waitForFunction(() => document.querySelector('.sl-toast-stack')?.hasAttribute('data-moved'));
    const top = await page.evaluate(() => document.querySelector('.sl-toast-stack')!.getBoundingClientRect().top);
    expect(top).toBeGreaterThan(page.viewportSize()!.height / 2);
    await page.locator('.sl-toast-stack sl-alert').evaluate((a) => (a as HTMLElement & { hide(): Promise<void> }).hide());
    await page.waitForFunction(() => !document.querySelector('.sl-toast-stack'));
    await page.evaluate(() => document.getElementById('field')!.blur());
    await withServices(page, (s) => s.toast('Fresh.'));
    await page.waitForFunction(() => {
      const alert = document.querySelector('.sl-toast-stack sl-alert') as (HTMLElement & { open: boolean }) | null;
      return alert?.open;
    });
    expect(await page.evaluate(() => document.querySelector('.sl-toast-stack')!.hasAttribute('data-moved'))).toBe(false);
  });

  it('moves a notice to the other edge when it covers the focused field', async () => {
    await page.evaluate(() => {
      const notice = document.createElement('sl-alert') as HTMLElement & { open: boolean };
      notice.setAttribute('data-notice', '');
      notice.id = 'notice';
      notice.textContent = 'A notice at the bottom left.';
      notice.open = true;
      document.body.append(notice);
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(
        '#notice::part(base){position:fixed;left:1rem;bottom:1rem;width:20rem}' +
          '#notice[data-moved]::part(base){bottom:auto;top:1rem}',
      );
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      const field = document.createElement('textarea');
      field.style.cssText = 'position:fixed;left:0;bottom:0;width:400px;height:60px';
      document.body.append(field);
      field.focus();
    });
    await page.waitForFunction(() => document.getElementById('notice')!.hasAttribute('data-moved'));
  });
});

describe('Escape', () => {
  it('closes the newest toast first, after the notices', async () => {
    await page.evaluate(() => {
      const notice = document.createElement('sl-alert') as HTMLElement & { open: boolean };
      notice.setAttribute('data-notice', '');
      notice.id = 'crash-notice';
      notice.textContent = 'Quorvel closed unexpectedly.';
      notice.open = true;
      document.body.append(notice);
    });
    await withServices(page, (s) => {
      s.toast('Older.');
      s.toast('Newer.');
    });
    await page.waitForFunction(
      () => [...document.querySelectorAll('.sl-toast-stack sl-alert')].filter((a) => (a as HTMLElement & { open: boolean }).open).length === 2,
    );
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => {
      const alerts = [...document.querySelectorAll('.sl-toast-stack sl-alert')] as (HTMLElement & { open: boolean })[];
      return alerts.filter((a) => a.open).map((a) => a.textContent).join() === 'Older.';
    });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.sl-toast-stack'));
    expect(await page.evaluate(() => (document.getElementById('crash-notice') as HTMLElement & { open: boolean }).open)).toBe(true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !(document.getElementById('crash-notice') as HTMLElement & { open: boolean }).open);
  });

  it('with a dialog open closes only the dialog', async () => {
    await withServices(page, (s) => s.toast('Stays.'));
    await page.evaluate(async () => {
      const dialog = document.createElement('sl-dialog') as HTMLElement & { show(): Promise<void> };
      dialog.setAttribute('label', 'A dialog');
      document.body.append(dialog);
      await customElements.whenDefined('sl-dialog');
      await dialog.show();
    });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('sl-dialog[open]'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(await openToasts()).toBe(1);
  });
});

describe('flash', () => {
  it('three flashes in 300 ms leave one, with the last text, for 900 ms after the third', async () => {
    await pauseClock();
    for (const text of ['1 s', '2 s', '3 s']) {
      await withServices(page, (s, t: string) => s.flash(t), text);
      await page.clock.runFor(100);
    }
    const state = () =>
      page.evaluate(() => {
        const all = document.querySelectorAll('.flash');
        return [all.length, all[0]?.textContent, all[0]?.classList.contains('shown'), all[0]?.getAttribute('role')];
      });
    expect(await state()).toEqual([1, '3 s', true, 'status']);
    await page.clock.runFor(750);
    expect((await state())[2]).toBe(true);
    await page.clock.runFor(100);
    expect((await state())[2]).toBe(false);
  });
});
