// The interface in French and German: picking the language in the settings dialog reloads the
// page in it, and the Create view, the library and the settings dialog keep no English text.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fillLibrary, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

// Names, not English: the fixture's file and folder names are none of the interface's words.
const FILES = ['Recordings/Video/Porto.mp4', 'Recordings/Video/Lyon/Anna.webm', 'Recordings/Audio/Kolja.m4a', 'Recordings/Images/Sintra.png', 'Scripts/Mira.md'];
const NAMES = new Set(['quorvel', 'porto', 'lyon', 'anna', 'kolja', 'sintra', 'mira', 'md', 'mp4', 'webm', 'm4a', 'png']);

const table = (id: string) => JSON.parse(readFileSync(join(import.meta.dirname, '../../i18n/app', `${id}.json`), 'utf8')) as Record<string, string>;
const words = (text: string) => (text.toLowerCase().match(/\p{L}+/gu) ?? []).filter((w) => w.length > 1);

/** Words of the English texts that the language's translations never use: English left over. */
function englishOnlyWords(id: string): Set<string> {
  const t = table(id);
  const theirs = new Set(Object.values(t).flatMap(words));
  return new Set(Object.keys(t).flatMap(words).filter((w) => !theirs.has(w) && !NAMES.has(w)));
}

/** Every text of an element's own markup and the labels it gives in attributes, hidden ones too. */
const textsOf = (selector: string) =>
  page.locator(selector).evaluate((root) => {
    const out: string[] = [];
    const attributes = ['aria-label', 'title', 'placeholder', 'label', 'summary', 'help-text', 'alt'];
    const walk = (el: Element) => {
      for (const name of attributes) {
        const v = el.getAttribute(name)?.trim();
        if (v) out.push(v);
      }
      for (const node of el.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) {
          const t = node.textContent?.trim();
          if (t) out.push(t);
        } else if (node instanceof Element && !['STYLE', 'SCRIPT', 'TEMPLATE'].includes(node.tagName)) walk(node);
      }
    };
    walk(root);
    return out;
  });

function englishIn(texts: string[], english: Set<string>): string[] {
  return texts.filter((t) => words(t).some((w) => english.has(w)));
}

async function populate(): Promise<void> {
  await fillLibrary(page, FILES);
  await withServices(page, async (s) => {
    await s.libraryStore.trash('Recordings/Video/Porto.mp4');
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
}

const dialog = () => page.locator('sl-dialog.settings-dialog');

async function openSettings(): Promise<void> {
  await page.locator('[data-testid="open-settings"]').click();
  await expect.poll(() => dialog().evaluate((d) => (d as HTMLElement & { open: boolean }).open)).toBe(true);
}

/** The Create view with the library's folders and trash open, then the settings dialog. */
async function shownTexts(): Promise<{ create: string[]; settings: string[] }> {
  // Open state is kept across the reload: open what is still shut.
  const folder = page.locator('[data-folder="Recordings/Video/Lyon"]');
  await folder.waitFor();
  if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  await page.locator('[data-item="Recordings/Video/Lyon/Anna.webm"]').waitFor();
  const trash = page.locator('[data-section="trash"] .toggle');
  if ((await trash.getAttribute('aria-expanded')) !== 'true') await trash.click();
  await page.locator('[data-section="trash"] .note').first().waitFor();
  const create = await textsOf('.shell');
  await openSettings();
  const settings = await textsOf('sl-dialog.settings-dialog');
  await dialog().locator('sl-button[slot="footer"]').click();
  return { create, settings };
}

/** Picks a language in the General tab of the settings dialog, which reloads the page. */
async function pickLanguage(name: string): Promise<void> {
  await openSettings();
  const reloaded = page.waitForEvent('load');
  await dialog()
    .locator('[data-testid="setting-language"]')
    .evaluate((select, wanted) => {
      const option = [...select.querySelectorAll('sl-option')].find((o) => o.textContent?.trim() === wanted);
      if (!option) throw new Error(`No language named ${wanted}`);
      (select as HTMLElement & { value: string }).value = option.getAttribute('value') ?? '';
      select.dispatchEvent(new CustomEvent('sl-change', { bubbles: true }));
    }, name);
  await reloaded;
  await page.waitForSelector('#app > *');
}

beforeEach(async () => {
  context = await browser().newContext({ viewport: { width: 1280, height: 900 } });
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await populate();
});
afterEach(async () => {
  await context.close();
});

describe('the interface in another language', () => {
  it.each([
    ['fr', 'Français', 'Créer', 'Bibliothèque', 'Paramètres'],
    ['de', 'Deutsch', 'Erstellen', 'Bibliothek', 'Einstellungen'],
  ])('in %s shows the Create view, the library and the settings dialog without English', async (id, name, create, library, settings) => {
    const english = englishOnlyWords(id);
    // The same look in English finds English everywhere, so the check below can see it.
    const before = await shownTexts();
    expect(englishIn(before.create, english).length).toBeGreaterThan(20);
    expect(englishIn(before.settings, english).length).toBeGreaterThan(20);

    await pickLanguage(name);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(id);
    expect(await page.locator('.shell-header nav [aria-current="page"]').innerText()).toBe(create);
    await page.locator(`nav[aria-label="${library}"]`).waitFor();
    expect(await page.locator('[data-testid="open-settings"]').innerText()).toBe(settings);

    const after = await shownTexts();
    expect(englishIn(after.create, english), 'English left in the Create view and the library').toEqual([]);
    expect(englishIn(after.settings, english), 'English left in the settings dialog').toEqual([]);
  });
});
