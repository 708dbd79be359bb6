// The script page in Chromium: writing and formatting, saving into the library and reading it
// back, the leave guard, a Word document imported at the cursor, and dictation.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { Document, Packer, Paragraph, TextRun } from 'docx';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
const soon = { timeout: 15_000 };

/** Writes a script into the library and opens it on the Create page. */
async function openScript(page: Page, path: string, text: string): Promise<void> {
  await withServices(
    page,
    async (s, a: { path: string; text: string }) => {
      await s.libraryStore.ready();
      const lib = s.library();
      await lib.mkdir('Scripts');
      await lib.writeText(a.path, a.text);
      await s.libraryStore.changed();
      s.navigation.picked = { kind: 'script', path: a.path };
    },
    { path, text },
  );
  await page.waitForSelector('.doc[contenteditable="true"]');
}

const readFile = (page: Page, path: string) => withServices(page, (s, p: string) => s.library().readText(p), path);
const saveButton = (page: Page) => page.getByTestId('script-save');
const editorHtml = (page: Page) => page.locator('.doc').innerHTML();

async function endOfText(page: Page): Promise<void> {
  await page.locator('.doc').click();
  await page.keyboard.press('Control+End');
}

describe('script page', () => {
  it('types, formats, undoes and redoes, saves as Markdown and reads the same blocks back', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await openScript(page, 'Scripts/Talk.txt', 'Hello world\n');
    await expect.poll(() => saveButton(page).textContent(), soon).toContain('Saved');
    await expect.poll(() => page.getByTestId('script-meta').textContent(), soon).toBe('2 words · about 1 min to read aloud');
    const words = async (id: string) => (await page.getByTestId(id).textContent())!.replace(/\s+/g, ' ').trim();
    expect([await words('script-record'), await words('script-practice')]).toEqual(['Record with this script', 'Practice reading']);

    await endOfText(page);
    await page.keyboard.type(' again');
    // "Saved" holds "Save" too: wait for the button's own word.
    await expect.poll(async () => (await saveButton(page).textContent())?.trim(), soon).toBe('Save');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('loud');
    await page.keyboard.press('Control+b');
    await page.keyboard.press('Enter');
    // The heading is made once "## " is typed; the rest goes into it.
    await page.keyboard.type('## ');
    await page.locator('.doc h2').waitFor();
    await page.keyboard.type('Part two');
    expect(await editorHtml(page)).toContain('<strong>loud</strong>');
    expect(await editorHtml(page)).toContain('<h2>Part two</h2>');

    // Undo takes the heading back; redo brings it again.
    await page.getByRole('button', { name: 'Undo (Ctrl+Z)' }).click();
    await expect.poll(() => editorHtml(page), soon).not.toContain('<h2>');
    await page.getByRole('button', { name: 'Redo (Ctrl+Shift+Z)' }).click();
    await expect.poll(() => editorHtml(page), soon).toContain('<h2>Part two</h2>');

    // Ctrl+S saves; the bold word and the heading turn the ".txt" script into ".md".
    // Ctrl+S reaches the editor once the redo button has handed focus back to it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('ProseMirror') ?? false), soon).toBe(true);
    await expect.poll(async () => (await saveButton(page).textContent())?.trim(), soon).toBe('Save');
    await page.keyboard.press('Control+s');
    await expect.poll(async () => (await saveButton(page).textContent())?.trim(), soon).toBe('Saved');
    const md = await readFile(page, 'Scripts/Talk.md');
    expect(md).toBe('Hello world again**loud**\n\n## Part two\n');
    expect(await withServices(page, (s) => s.library().exists('Scripts/Talk.txt'))).toBe(false);
    expect(await withServices(page, (s) => s.navigation.picked)).toEqual({ kind: 'script', path: 'Scripts/Talk.md' });

    // A fresh page opens the same blocks.
    await page.reload();
    await page.waitForSelector('#app > *');
    await withServices(page, async (s) => {
      await s.libraryStore.ready();
      s.navigation.picked = { kind: 'script', path: 'Scripts/Talk.md' };
    });
    await page.waitForSelector('.doc[contenteditable="true"]');
    expect(await editorHtml(page)).toBe('<p>Hello world again<strong>loud</strong></p><h2>Part two</h2>');
    await expect.poll(() => saveButton(page).textContent(), soon).toContain('Saved');
    await context.close();
  });

  it('asks before leaving unsaved changes: Escape stays, "Don\'t save" leaves, undoing makes it clean', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await openScript(page, 'Scripts/Guard.txt', 'Keep me\n');
    await endOfText(page);
    await page.keyboard.type('!');
    const leave = () => withServices(page, (s) => s.navigation.leave(() => (s.navigation.picked = null)));

    let left = leave();
    await page.getByTestId('save-changes').getByText('“Guard” has changes that aren\'t saved yet.').waitFor();
    await page.keyboard.press('Escape');
    expect(await left).toBe(false);
    expect(await editorHtml(page)).toContain('Keep me!');

    // Back to the loaded text: nothing to save, nothing to ask.
    await page.locator('.doc').click();
    await page.keyboard.press('Control+z');
    await expect.poll(() => saveButton(page).textContent(), soon).toContain('Saved');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('?');

    left = leave();
    await page.getByTestId('save-changes').getByRole('button', { name: "Don't save" }).click();
    expect(await left).toBe(true);
    expect(await readFile(page, 'Scripts/Guard.txt')).toBe('Keep me\n');
    await context.close();
  });

  it('follows a rename of the open file and saves its changes where the file now is', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await openScript(page, 'Scripts/Old name.txt', 'Draft\n');
    await endOfText(page);
    await page.keyboard.type(' two');
    await withServices(page, (s) => s.libraryStore.rename('Scripts/Old name.txt', 'New name.txt'));
    await expect.poll(() => page.getByTestId('picked').textContent(), soon).toBe('New name');
    expect(await editorHtml(page)).toBe('<p>Draft two</p>');
    await saveButton(page).click();
    await expect.poll(() => readFile(page, 'Scripts/New name.txt'), soon).toBe('Draft two\n');
    expect(await withServices(page, (s) => s.library().exists('Scripts/Old name.txt'))).toBe(false);
    await context.close();
  });

  it('opens a long script in parts that join without a gap, outside the undo history, and saves it whole', async () => {
    const parts: string[] = [];
    for (let n = 1; n <= 1500; n++) {
      if (n % 10 === 1) parts.push(`## Section ${n}`);
      if (n % 50 === 0) parts.push('- one point\n- another point');
      parts.push(`Paragraph ${n} has a **few** words.`);
    }
    const original = parts.join('\n\n') + '\n';
    const context = await browser().newContext();
    const page = await openApp(context);
    await openScript(page, 'Scripts/Long.md', original);
    // Typed as soon as the page shows the script.
    await page.locator('.doc h2').first().click();
    await page.keyboard.press('Control+Home');
    await page.keyboard.insertText('Now: ');
    await expect.poll(() => page.locator('.doc').textContent(), soon).toContain('Paragraph 1500 has');
    expect(await page.locator('.doc > p:empty, .doc > p:has(> br:only-child)').count()).toBe(0);
    // The length counts the whole script, with what was typed before the rest came.
    await expect.poll(() => page.getByTestId('script-meta').textContent(), soon).toMatch(/^9,421 words/);

    // Undo takes back the typing, not the part added later.
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.locator('.doc h2').first().textContent(), soon).toBe('Section 1');
    expect(await page.locator('.doc').textContent()).toContain('Paragraph 1500 has');
    await page.keyboard.press('Control+Shift+z');
    // The document's end, though the blocks out of view aren't laid out.
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' The end.');
    await expect.poll(async () => (await saveButton(page).textContent())?.trim(), soon).toBe('Save');
    await page.keyboard.press('Control+s');
    await expect.poll(async () => (await saveButton(page).textContent())?.trim(), soon).toBe('Saved');
    expect(await readFile(page, 'Scripts/Long.md')).toBe(original.replace('## Section 1\n', '## Now: Section 1\n').replace(/words\.\n$/, 'words. The end.\n'));
    await context.close();
  });

  it('imports a Word document at the cursor, and a damaged one leaves the script as it was', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await openScript(page, 'Scripts/Import.md', 'First paragraph.\n\nLast paragraph.\n');
    const docx = Buffer.from(
      await Packer.toArrayBuffer(new Document({ sections: [{ children: [new Paragraph({ children: [new TextRun('From '), new TextRun({ text: 'Word', italics: true })] })] }] })),
    );
    // The cursor at the end of the first paragraph.
    await page.locator('.doc p').first().click();
    await page.keyboard.press('End');
    await page.getByTestId('script-import').setInputFiles({ name: 'notes.docx', mimeType: 'application/octet-stream', buffer: docx });
    await page.waitForFunction(() => document.querySelector('.doc')!.innerHTML.includes('Word') || document.querySelector('[data-testid="script-error"]'));
    expect(await page.getByTestId('script-error').count()).toBe(0);
    await expect.poll(() => editorHtml(page), soon).toBe('<p>First paragraph.</p><p>From <em>Word</em></p><p>Last paragraph.</p>');

    await page.getByTestId('script-import').setInputFiles({ name: 'broken.odt', mimeType: 'application/octet-stream', buffer: Buffer.from('not a zip') });
    await expect.poll(() => page.getByTestId('script-error').textContent(), soon).toBe('"broken.odt" isn\'t an OpenDocument file that can be read.');
    expect(await editorHtml(page)).toBe('<p>First paragraph.</p><p>From <em>Word</em></p><p>Last paragraph.</p>');
    await context.close();
  });

  it('dictates with spoken punctuation at the cursor, and asks before clearing', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await withServices(page, (s) => {
      localStorage.setItem('speech.language', 'en-US');
      (window as any).__driven = s.prompter.useDrivenRecognizer();
    });
    await openScript(page, 'Scripts/Dictated.md', '');
    await page.getByTestId('add-menu').click();
    await page.getByTestId('dictate').click();
    await page.getByTestId('dictation').getByText('Listening').waitFor();
    await page.evaluate(() => (window as any).__driven().final('hello comma how are you question mark'));
    await expect.poll(() => editorHtml(page), soon).toBe('<p>Hello, how are you?</p>');
    await page.evaluate(() => (window as any).__driven().final('fine period new paragraph next point'));
    await expect.poll(() => editorHtml(page), soon).toBe('<p>Hello, how are you? Fine.</p><p>Next point</p>');
    await page.getByRole('button', { name: 'Stop dictating' }).click();
    await expect.poll(() => page.getByTestId('dictation').count(), soon).toBe(0);

    // With text in the script, dictation asks first; "Clear it" can be undone.
    await page.getByTestId('add-menu').click();
    await page.getByTestId('dictate').click();
    await page.getByTestId('clear-first').getByRole('button', { name: 'Clear it' }).click();
    await page.getByTestId('dictation').getByText('Listening').waitFor();
    await expect.poll(() => page.locator('.doc').textContent(), soon).toBe('');
    // Clearing hands focus to the editor on the next frame; Ctrl+Z must wait for it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('ProseMirror') ?? false), soon).toBe(true);
    await page.keyboard.press('Control+z');
    await expect.poll(() => editorHtml(page), soon).toBe('<p>Hello, how are you? Fine.</p><p>Next point</p>');
    await context.close();
  });

  it('turns audio into paragraphs through the transcription hook, and a cancel inserts nothing and shows no error', async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await withServices(page, (s) => {
      const w = window as any;
      s.scripts.transcriptionHooks.fromFile = (file: File, o: { signal: AbortSignal; onprogress: (p: unknown) => void }) =>
        new Promise((resolve, reject) => {
          o.onprogress({ step: 'transcribing', fraction: 0.5 });
          o.signal.addEventListener('abort', () => reject(new Error('Transcription cancelled.')));
          w.__finish = () => resolve(`Words from ${file.name}.\n\nSecond part.`);
        });
    });
    await openScript(page, 'Scripts/Heard.md', 'Start.\n');
    const pick = async () => {
      await page.getByTestId('add-menu').click();
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('menuitem', { name: /Text from audio/ }).click();
      await (await chooser).setFiles({ name: 'talk.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') });
    };
    await endOfText(page);
    await pick();
    const progress = page.getByTestId('transcription-progress');
    await expect.poll(() => progress.textContent(), soon).toContain('Transcribing…');
    expect(await progress.locator('progress').getAttribute('value')).toBe('50');
    await page.evaluate(() => (window as any).__finish());
    await expect.poll(() => editorHtml(page), soon).toBe('<p>Start.</p><p>Words from talk.wav.</p><p>Second part.</p>');
    await expect.poll(() => progress.count(), soon).toBe(0);

    await pick();
    await progress.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => progress.count(), soon).toBe(0);
    expect(await page.getByTestId('script-error').count()).toBe(0);
    expect(await editorHtml(page)).toBe('<p>Start.</p><p>Words from talk.wav.</p><p>Second part.</p>');
    await context.close();
  });
});
