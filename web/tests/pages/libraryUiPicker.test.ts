// The item picker by keyboard: searching, moving between rows, opening folders and choosing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

const tree = {
  path: 'Scripts',
  name: 'Scripts',
  items: [{ path: 'Scripts/Welcome video.md', name: 'Welcome video', icon: 'file-text' }],
  folders: [
    {
      path: 'Scripts/Work',
      name: 'Work',
      folders: [],
      items: [{ path: 'Scripts/Work/intro.md', name: 'Intro', icon: 'file-text' }],
    },
  ],
};

/** Starts a pick in the page; the answer lands in window.answer. */
async function startPick(extra: Record<string, unknown> = {}): Promise<void> {
  await page.evaluate(
    async ({ tree, extra }) => {
      const s = await (window as unknown as { quorvelServices: () => Promise<any> }).quorvelServices();
      const w = window as unknown as { answer?: string | null };
      delete w.answer;
      const options = { title: 'Choose a script', tree, ...extra } as Record<string, unknown>;
      if (extra.withPreview) options.preview = (path: string) => `Text of ${path}`;
      // Previews the test answers itself, one at a time: window.previews[i].answer(text | Error).
      if (extra.heldPreview) {
        const held: { path: string; answer: (v: unknown) => void }[] = [];
        (window as unknown as { previews: unknown[] }).previews = held;
        options.preview = (path: string) =>
          new Promise((resolve, reject) => held.push({ path, answer: (v: unknown) => (v instanceof Error ? reject(v) : resolve(v)) }));
      }
      void s.ItemPicker.pick(options).then((p: string | null) => (w.answer = p));
    },
    { tree, extra },
  );
  await page.locator('[data-testid="item-picker"][open]').waitFor();
}

const answer = () => page.waitForFunction(() => 'answer' in window).then(() => page.evaluate(() => (window as unknown as { answer: unknown }).answer));

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
});

describe('item picker', () => {
  it('Enter in the search field answers the first hit', async () => {
    await startPick();
    await page.keyboard.type('intro');
    expect(await page.locator('[data-testid="item-picker"] .found').textContent()).toBe('1 found');
    await page.keyboard.press('Enter');
    expect(await answer()).toBe('Scripts/Work/intro.md');
  });

  it('arrows move between rows and open a folder; a click answers without a preview', async () => {
    await startPick();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    const focused = await page.evaluate(() => document.activeElement?.getAttribute('data-path'));
    expect(focused).toBe('Scripts/Work/intro.md');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('search');
    await page.click('[data-path="Scripts/Welcome video.md"]');
    expect(await answer()).toBe('Scripts/Welcome video.md');
  });

  it('with a preview a click previews, and Enter on a row answers; none is the empty path', async () => {
    await startPick({ withPreview: true, none: 'No script', current: 'Scripts/Work/intro.md' });
    await page.click('[data-path="Scripts/Welcome video.md"]');
    await page.locator('[data-testid="picker-preview"]:has-text("Text of Scripts/Welcome video.md")').waitFor();
    await page.focus('[data-testid="item-picker"] [data-pick-row][data-path=""]');
    await page.keyboard.press('Enter');
    expect(await answer()).toBe('');
  });

  it('the preview pane: a hint first, the name while loading, a failure as empty, a late answer dropped, long text cut', async () => {
    await startPick({ heldPreview: true });
    const pane = page.locator('[data-testid="picker-preview"]');
    expect((await pane.textContent())?.trim()).toBe('Click a script to see it here.');
    type Held = { previews: { path: string; answer: (v: unknown) => void }[] };
    const answerPreview = (i: number, v: string | null) =>
      page.evaluate(
        async ({ i, v }) => {
          (window as unknown as Held).previews[i].answer(v === null ? new Error('unreadable') : v);
          await new Promise((r) => setTimeout(r, 0));
        },
        { i, v },
      );
    const asked = () => page.evaluate(() => (window as unknown as Held).previews.map((p) => p.path));

    await page.click('[data-path="Scripts/Welcome video.md"]');
    await pane.locator('h4:text-is("Welcome video")').waitFor();
    expect(await pane.locator('pre').textContent()).toBe('…');
    await page.click('[data-path="Scripts/Work"]');
    await page.click('[data-path="Scripts/Work/intro.md"]');
    expect(await asked()).toEqual(['Scripts/Welcome video.md', 'Scripts/Work/intro.md']);
    await answerPreview(1, null);
    await pane.locator('pre:text-is("This script is empty.")').waitFor();
    expect(await pane.locator('h4').textContent()).toBe('Intro');
    await answerPreview(0, 'Late text of the welcome');
    expect(await pane.textContent()).not.toContain('Late text');
    expect(await pane.locator('h4').textContent()).toBe('Intro');

    // Moving the focus onto a row previews it too.
    await page.focus('[data-path="Scripts/Welcome video.md"]');
    await expect.poll(asked).toHaveLength(3);
    await answerPreview(2, 'x'.repeat(5000));
    await expect.poll(() => pane.locator('pre').textContent()).toBe('x'.repeat(4000));
    await page.keyboard.press('Escape');
    expect(await answer()).toBeNull();
  });

  it('Escape cancels', async () => {
    await startPick();
    await page.keyboard.press('Escape');
    expect(await answer()).toBeNull();
  });
});
