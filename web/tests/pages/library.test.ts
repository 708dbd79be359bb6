// The shared table of library cases on the browser's backend (the origin-private file system),
// and the folder picker in the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';
import { libraryCases, type LibraryCase } from '../support/libraryCases';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
});

/** Empties the library folder, then runs one case in the page with the page's own modules. */
async function runInPage(c: LibraryCase): Promise<unknown> {
  const script = `(async () => {
    const s = await window.quorvelServices();
    const top = await navigator.storage.getDirectory();
    const root = await top.getDirectoryHandle('library', { create: true });
    const names = [];
    for await (const [name] of root.entries()) names.push(name);
    for (const name of names) await root.removeEntry(name, { recursive: true });
    const lib = s.library();
    const api = {
      lib,
      store: s.libraryStore,
      uniquePath: (path, options = {}) => s.uniquePath(path, { ...options, lib }),
      putInTrash: (path, now) => s.putInTrash(lib, path, now),
      repair: async (paths) => {
        const touched = [];
        const finalized = [];
        for (const p of paths) {
          if (await s.repairRecording(lib, p, async (f) => { finalized.push(f); })) touched.push(p);
        }
        return { touched, finalized };
      },
      put: (path, text = '') => lib.writeText(path, text),
      present: async (paths) => {
        const out = {};
        for (const p of paths) out[p] = await lib.exists(p);
        return out;
      },
    };
    return (${c.run.toString()})(api);
  })()`;
  return page.evaluate(script);
}

describe('library cases on the browser backend', () => {
  it('runs on the private file system', async () => {
    expect(await withServices(page, (s) => s.library().kind)).toBe('opfs');
  });

  for (const c of libraryCases) {
    it(c.name, async () => {
      expect(await runInPage(c)).toEqual(c.expected);
    });
  }

  it('gives free space from the storage estimate and refuses disk paths', async () => {
    const out = await withServices(page, async (s) => {
      let message = '';
      try {
        await s.diskPath('Scripts/a.txt');
      } catch (e) {
        message = (e as Error).message;
      }
      return { free: await s.library().freeSpace(), message };
    });
    expect(typeof out.free).toBe('number');
    expect(out.free).toBeGreaterThan(0);
    expect(out.message).toBe('Library files have no disk path on web.');
  });
});

describe('folder picker', () => {
  const tree = {
    path: 'Recordings/Video',
    name: 'Video',
    items: [],
    folders: [
      { path: 'Recordings/Video/A', name: 'A', items: [], folders: [{ path: 'Recordings/Video/A/Inner', name: 'Inner', items: [], folders: [] }] },
      { path: 'Recordings/Video/B', name: 'B', items: [], folders: [] },
    ],
  };

  async function open(options: Record<string, unknown>): Promise<void> {
    await page.evaluate(
      `(async () => {
        const s = await window.quorvelServices();
        window.pickAnswer = undefined;
        s.FolderPicker.pick(${JSON.stringify(options)}).then((p) => { window.pickAnswer = p; });
      })()`,
    );
    await page.waitForFunction(() => {
      const d = document.querySelector('[data-testid="folder-picker"]') as (HTMLElement & { open: boolean }) | null;
      return !!d?.open;
    });
  }

  const lines = () =>
    page.$$eval('[data-testid="folder-picker"] sl-radio', (radios) =>
      radios.map((r) => ({ text: r.textContent?.trim(), indent: (r as HTMLElement).style.marginInlineStart })),
    );
  const primaryDisabled = () =>
    page.$eval('[data-testid="folder-picker"] sl-button[variant="primary"]', (b) => (b as HTMLElement & { disabled: boolean }).disabled);
  const answer = () => page.waitForFunction(() => (window as unknown as { pickAnswer?: string | null }).pickAnswer !== undefined).then(() => page.evaluate(() => (window as unknown as { pickAnswer: string | null }).pickAnswer));

  it('marks the current folder and opens the action only for another choice', async () => {
    await open({ title: 'Move Clip', root: tree, current: 'Recordings/Video/A' });
    expect(await lines()).toEqual([
      { text: 'Video', indent: '0rem' },
      { text: 'A (current folder)', indent: '1.1rem' },
      { text: 'Inner', indent: '2.2rem' },
      { text: 'B', indent: '1.1rem' },
    ]);
    expect(await primaryDisabled()).toBe(true);
    await page.locator('[data-testid="folder-picker"] sl-radio', { hasText: /^\s*B\s*$/ }).click();
    expect(await primaryDisabled()).toBe(false);
    await page.locator('[data-testid="folder-picker"] sl-button[variant="primary"]').click();
    expect(await answer()).toBe('Recordings/Video/B');
    await page.waitForFunction(() => !document.querySelector('[data-testid="folder-picker"]'));
  });

  it('leaves excluded folders out, selects the root without a current folder, and cancels with null', async () => {
    await open({ title: 'Save in', root: tree, exclude: ['Recordings/Video/A'], action: 'Choose', here: 'current' });
    expect((await lines()).map((l) => l.text)).toEqual(['Video', 'B']);
    expect(await primaryDisabled()).toBe(false);
    expect(await page.$eval('[data-testid="folder-picker"] sl-radio-group', (g) => (g as HTMLInputElement).value)).toBe('Recordings/Video');
    await page.locator('[data-testid="folder-picker"] sl-button:not([variant="primary"])').click();
    expect(await answer()).toBeNull();
  });
});
