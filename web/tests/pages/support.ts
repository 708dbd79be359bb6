// Helpers for page tests: one browser per file, pages of the built app, the entry's services.
import { afterAll, beforeAll, inject } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const baseUrl = () => inject('baseUrl');

let browser: Browser | undefined;

/** Connects to the shared browser for this test file. */
export function useBrowser(): () => Browser {
  beforeAll(async () => {
    browser = await chromium.connect(inject('browserEndpoint'), { timeout: 60_000 });
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error('The browser is not connected yet.');
    return browser;
  };
}

export interface AppHost {
  /** Window label the fake host reports. */
  label?: string;
  target?: string;
  /** Answers by command name; anything else answers null. */
  answers?: Record<string, unknown>;
}

/** Makes the page believe it runs in the desktop host: the bridge object, the target and IPC answers. */
export async function asDesktopApp(context: BrowserContext, host: AppHost = {}): Promise<void> {
  await context.addInitScript(
    ({ label, target }) => {
      (window as unknown as Record<string, unknown>).__QUORVEL_TARGET__ = target;
      (window as unknown as Record<string, unknown>).__webhost = {
        label,
        ipcBase: '/__ipc/',
        listeners: new Set(),
        channels: new Map(),
        nextChannel: 1,
      };
    },
    { label: host.label ?? 'main', target: host.target ?? 'linux' },
  );
  await context.route('**/__ipc/**', (route) => {
    const cmd = decodeURIComponent(new URL(route.request().url()).pathname.replace('/__ipc/', ''));
    const answer = host.answers && cmd in host.answers ? host.answers[cmd] : null;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
}

/** Opens a path of the built app and waits until a page has mounted into the page element. */
export async function openApp(context: BrowserContext, path = '/'): Promise<Page> {
  const page = await context.newPage();
  await page.goto(baseUrl() + path);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
  return page;
}

/** Runs `fn` in the page with the shared services of the running app (same module instances). */
export async function withServices<T, A = undefined>(
  page: Page,
  fn: (services: any, arg: A) => T | Promise<T>,
  arg?: A,
): Promise<T> {
  // Sent as source text: the function runs in the page, with the page's own modules.
  const script = `(async () => {
    const services = await window.quorvelServices();
    return (${fn.toString()})(services, ${JSON.stringify(arg ?? null)});
  })()`;
  return page.evaluate(script) as Promise<T>;
}

/** Writes small files at library paths, folders included, and waits until the library lists them. */
export async function fillLibrary(page: Page, files: readonly string[]): Promise<void> {
  await withServices(
    page,
    async (s, list: string[]) => {
      await s.libraryStore.ready();
      const lib = s.library();
      for (const f of list) {
        await lib.mkdir(f.split('/').slice(0, -1).join('/'));
        await lib.writeText(f, 'x');
      }
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    },
    [...files],
  );
}

/** Runs `use` on the app in a window wide enough for the library beside the work area. */
export async function inWideWindow(browser: Browser, use: (p: Page) => Promise<void>): Promise<void> {
  const wide = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  try {
    const p = await openApp(wide, '/');
    await p.waitForSelector('nav[aria-label="Library"]');
    await use(p);
  } finally {
    await wide.close();
  }
}

/** Makes a project through the New project dialog and waits for its editor. */
export async function newProject(page: Page, name: string): Promise<void> {
  await page.click('[data-section="projects"] button[aria-label="New project"]');
  const dialog = page.locator('[data-testid="new-project"][open]');
  await dialog.getByLabel('Name', { exact: true }).fill(name);
  await dialog.getByLabel('Name', { exact: true }).press('Enter');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await page.waitForSelector(`[data-testid="project-editor"] [data-testid="picked"]:text-is("${name}")`);
}
