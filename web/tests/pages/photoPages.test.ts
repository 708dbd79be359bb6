// Photographed pages with the real OCR engine and the English data the app ships: a page of
// text drawn here, turned a quarter, is read back through the dialog into the script.
import { describe, expect, it } from 'vitest';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();

const paragraphs = [
  'Good morning and welcome to the quarterly review. Today we look at how the team did over the last three months and what comes next.',
  'First, sales grew in every region. The new product line sold better than we planned, and customers asked for more colours.',
];

describe('photographed pages', () => {
  it('reads a page turned a quarter with the shipped English data, paragraphs in order', { timeout: 240_000 }, async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    // Nothing may come from outside the app's own origin.
    const outside: string[] = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(new URL(page.url()).origin) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) outside.push(r.url());
    });
    await withServices(page, async (s) => {
      localStorage.setItem('speech.language', 'en-US');
      await s.libraryStore.ready();
      await s.library().mkdir('Scripts');
      await s.library().writeText('Scripts/Photo.md', '');
      await s.libraryStore.changed();
      s.navigation.picked = { kind: 'script', path: 'Scripts/Photo.md' };
    });
    await page.waitForSelector('.doc[contenteditable="true"]');

    // The page: black serif text on white, wrapped at 1,100 px, then turned clockwise.
    const png = await page.evaluate(async (texts: string[]) => {
      const flat = document.createElement('canvas');
      flat.width = 1240;
      flat.height = 900;
      const ctx = flat.getContext('2d')!;
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, flat.width, flat.height);
      ctx.fillStyle = '#111';
      ctx.font = '34px serif';
      let y = 90;
      for (const text of texts) {
        let line = '';
        for (const word of text.split(' ')) {
          const next = line ? `${line} ${word}` : word;
          if (ctx.measureText(next).width > 1100) {
            ctx.fillText(line, 70, y);
            y += 50;
            line = word;
          } else line = next;
        }
        ctx.fillText(line, 70, y);
        y += 110;
      }
      const turned = document.createElement('canvas');
      turned.width = flat.height;
      turned.height = flat.width;
      const t = turned.getContext('2d')!;
      t.translate(turned.width, 0);
      t.rotate(Math.PI / 2);
      t.drawImage(flat, 0, 0);
      const blob = await new Promise<Blob>((resolve) => turned.toBlob((b) => resolve(b!), 'image/png'));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let bin = '';
      for (const b of bytes) bin += String.fromCharCode(b);
      return btoa(bin);
    }, paragraphs);

    await page.getByTestId('add-menu').click();
    await page.getByRole('menuitem', { name: /Text from a photo/ }).click();
    const dialog = page.locator('dialog[open][data-testid="photos-dialog"]');
    await dialog.getByText('Quorvel reads them on this device, in English').waitFor();
    await dialog.getByTestId('photos-input').setInputFiles({ name: 'page.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await dialog.getByText('Page 1').waitFor();
    await dialog.getByTestId('photos-read').click();
    await page.waitForFunction(() => !document.querySelector('dialog[open][data-testid="photos-dialog"]'), null, { timeout: 220_000 });

    const read = await page.locator('.doc p').allTextContents();
    expect(read.length).toBe(2);
    const words = (t: string) => t.toLowerCase().replace(/[^a-z ]/g, '').split(/\s+/).filter(Boolean);
    paragraphs.forEach((expected, i) => {
      const got = words(read[i]!);
      const want = words(expected);
      const right = want.filter((w, k) => got[k] === w || got.includes(w)).length;
      expect(right / want.length).toBeGreaterThanOrEqual(0.9);
    });
    expect(outside).toEqual([]);
    await context.close();
  });
});
