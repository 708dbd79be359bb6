// The image editor's drawing in Chromium on the browser library: a new drawing, a brush stroke,
// a fill, undo and redo, a second layer at half opacity saved with its sidecar and read back,
// the sidecar ignored once the picture changed, and transparency turning white in a JPEG.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { inWideWindow as wideWindow, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();

/** Colours within a few steps per channel: overlapping dabs round a little differently. */
const near = (got: unknown, want: string, steps = 3) => {
  expect(typeof got).toBe('string');
  const parts = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const a = parts(got as string);
  const b = parts(want);
  expect(a.every((v, i) => Math.abs(v - b[i]) <= steps), `${got} is near ${want}`).toBe(true);
};
const inWideWindow = (use: (p: Page) => Promise<void>) => wideWindow(browser(), use);
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
});

describe('image editor drawing', () => {
  it('draws, fills, undoes, and saves layers that come back on the next opening', async () => {
    const r = await withServices(page, async (s) => {
      await s.libraryStore.ready();
      const lib = s.library();
      const ed = s.imageEditor;
      const path: string = await ed.createDrawing('Recordings/Images', 'Sketch', 64, 48, 'white');
      const opened = await ed.openPicture(path, lib, { newDrawing: true });
      const doc = opened.doc;
      const history = new ed.History();
      const settings = ed.defaultDrawSettings();
      const out: Record<string, unknown> = { path, first: doc.layers[0].name };
      ed.stroke(doc, history, [{ x: 10, y: 10 }, { x: 50, y: 10 }], settings.brush, '#e5484d');
      out.stroked = [ed.pickColour(doc, 30, 10), ed.pickColour(doc, 30, 30)];
      out.filled = ed.fillAt(doc, history, 5, 40, '#0000ff', settings.fill);
      out.afterFill = [ed.pickColour(doc, 5, 40), ed.pickColour(doc, 30, 10)];
      history.undo();
      out.undone = [ed.pickColour(doc, 5, 40), doc.applied];
      history.redo();
      out.redone = ed.pickColour(doc, 5, 40);
      const layer = ed.addLayer(doc, history);
      ed.setLayer(doc, history, 1, { opacity: 0.5 });
      ed.stroke(doc, history, [{ x: 10, y: 30 }, { x: 20, y: 30 }], { ...settings.brush, size: 6, hardness: 1 }, '#000000');
      out.layer = [layer.name, ed.pickColour(doc, 15, 30)];
      out.changed = ed.isChanged(doc);
      await ed.replacePicture(path, doc);
      out.sidecar = await lib.exists(path + '.layers.zip');
      const again = await ed.openPicture(path, lib);
      out.reopened = {
        fromSidecar: again.fromSidecar,
        layers: again.doc.layers.map((l: { name: string; opacity: number }) => [l.name, l.opacity]),
        active: again.doc.active,
        colours: [ed.pickColour(again.doc, 15, 30), ed.pickColour(again.doc, 5, 40)],
      };
      // The picture changed outside the editor: its layers no longer belong to it.
      const other: string = await ed.createDrawing('Recordings/Images', 'Other', 64, 48, 'black');
      await lib.writeBlob(path, await lib.readBlob(other));
      const changed = await ed.openPicture(path, lib);
      out.afterOutsideEdit = { fromSidecar: changed.fromSidecar, notice: changed.notice, layers: changed.doc.layers.length, colour: ed.pickColour(changed.doc, 5, 40) };
      return out;
    });
    expect(r.path).toBe('Recordings/Images/Sketch.png');
    expect(r.first).toBe('Layer 1');
    const stroked = r.stroked as string[];
    near(stroked[0], '#e5484d');
    expect(stroked[1]).toBe('#ffffff');
    expect(r.filled).toBe(true);
    // The fill stops at the stroke and grows one pixel into its soft edge, never over its middle.
    const afterFill = r.afterFill as string[];
    expect(afterFill[0]).toBe('#0000ff');
    near(afterFill[1], '#e5484d');
    expect(r.undone).toEqual(['#ffffff', 1]);
    expect(r.redone).toBe('#0000ff');
    const [name, half] = r.layer as string[];
    expect(name).toBe('Layer 2');
    // Black at half opacity over the blue the fill left everywhere but the stroke.
    near(half, '#000080', 2);
    expect(r.changed).toBe(true);
    expect(r.sidecar).toBe(true);
    expect(r.reopened).toEqual({ fromSidecar: true, layers: [['Layer 1', 1], ['Layer 2', 0.5]], active: 1, colours: [half, '#0000ff'] });
    expect(r.afterOutsideEdit).toEqual({ fromSidecar: false, notice: 'picture changed', layers: 1, colour: '#000000' });
  });

  it('turns see-through areas white in a JPEG and keeps them in a PNG, and names the copies', async () => {
    const r = await withServices(page, async (s) => {
      await s.libraryStore.ready();
      const lib = s.library();
      const ed = s.imageEditor;
      const path: string = await ed.createDrawing('Recordings/Images', 'Clear', 8, 8, 'clear');
      const { doc } = await ed.openPicture(path, lib);
      const asJpeg: string = await ed.savePictureAs(path, 'Clear (edited).png', 'jpeg', doc);
      const asPng: string = await ed.savePictureAs(path, 'Clear (edited)', 'png', doc);
      const pixel = async (p: string) => {
        const bitmap = await createImageBitmap(await lib.readBlob(p));
        const c = document.createElement('canvas');
        c.width = bitmap.width;
        c.height = bitmap.height;
        const ctx = c.getContext('2d')!;
        ctx.drawImage(bitmap, 0, 0);
        return [...ctx.getImageData(4, 4, 1, 1).data];
      };
      return { asJpeg, asPng, jpeg: await pixel(asJpeg), png: await pixel(asPng), sidecar: await lib.exists(asPng + '.layers.zip') };
    });
    expect(r.asJpeg).toBe('Recordings/Images/Clear (edited).jpg');
    expect(r.asPng).toBe('Recordings/Images/Clear (edited).png');
    expect(r.jpeg.slice(0, 3).every((v: number) => v >= 250)).toBe(true);
    expect(r.png[3]).toBe(0);
    expect(r.sidecar).toBe(false);
  });

  it('renders turns, mirroring and crops with the right pixels where they belong', async () => {
    const r = await withServices(page, async (s) => {
      const ed = s.imageEditor;
      // A 3 × 2 picture: top row red, green, blue; bottom row white.
      const c = document.createElement('canvas');
      c.width = 3;
      c.height = 2;
      const ctx = c.getContext('2d')!;
      ['#ff0000', '#00ff00', '#0000ff'].forEach((colour, x) => {
        ctx.fillStyle = colour;
        ctx.fillRect(x, 0, 1, 1);
      });
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 1, 3, 1);
      const read = (canvas: HTMLCanvasElement) => {
        const d = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        const rows: string[] = [];
        for (let y = 0; y < canvas.height; y++) {
          let row = '';
          for (let x = 0; x < canvas.width; x++) {
            const i = (y * canvas.width + x) * 4;
            row += d[i] > 200 && d[i + 1] > 200 ? 'w' : d[i] > 200 ? 'r' : d[i + 1] > 200 ? 'g' : d[i + 2] > 200 ? 'b' : '?';
          }
          rows.push(row);
        }
        return rows;
      };
      const edits = (o: Record<string, unknown>) => ({ ...ed.noEdits(3, 2), ...o });
      return {
        plain: read(ed.renderPicture(c, edits({}))),
        right: read(ed.renderPicture(c, edits({ turns: 1, crop: { x: 0, y: 0, width: 2, height: 3 } }))),
        mirrored: read(ed.renderPicture(c, edits({ mirrored: true }))),
        cropped: read(ed.renderPicture(c, edits({ crop: { x: 1, y: 0, width: 2, height: 1 } }))),
        edited: [ed.isEdited(edits({}), 3, 2), ed.isEdited(edits({ mirrored: true }), 3, 2), ed.isEdited(edits({ scale: 2 }), 3, 2)],
      };
    });
    expect(r).toEqual({
      plain: ['rgb', 'www'],
      right: ['wr', 'wg', 'wb'],
      mirrored: ['bgr', 'www'],
      cropped: ['gb'],
      edited: [false, true, true],
    });
  });

  it('opens a picture picked in the library for drawing: fill by clicking, undo by key, a layer added and saved as a new file', async () => {
    await inWideWindow(async (p) => {
      await withServices(p, async (s) => {
        await s.libraryStore.ready();
        await s.imageEditor.createDrawing('Recordings/Images', 'Board', 40, 30, 'white');
        await s.libraryStore.changed();
        await s.libraryIndex.refresh();
      });
      await p.click('[data-item="Recordings/Images/Board.png"]');
      const canvas = p.getByTestId('image-canvas');
      await p.waitForSelector('[data-testid="image-editor"] [data-layer="Layer 1"], [data-testid="image-editor"] [data-layer="Image"]');
      const pixel = () =>
        canvas.evaluate((c: HTMLCanvasElement) => {
          const d = c.getContext('2d')!.getImageData(20, 15, 1, 1).data;
          return `#${[d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
        });
      expect(await pixel()).toBe('#ffffff');
      await p.click('[data-tool="fill"]');
      await canvas.click({ position: { x: 5, y: 5 } });
      await expect.poll(pixel, { timeout: 10_000 }).toBe('#e5484d');
      await p.keyboard.press('Control+z');
      await expect.poll(pixel, { timeout: 10_000 }).toBe('#ffffff');
      await p.keyboard.press('Control+Shift+z');
      await expect.poll(pixel, { timeout: 10_000 }).toBe('#e5484d');
      await p.click('button:text-is("Add layer")');
      await p.waitForSelector('[data-layer="Layer 2"]');
      const editor = p.getByTestId('image-editor');
      await editor.locator('button:text-is("Save as a new file")').click();
      await editor.locator('[role="dialog"] button:text-is("Save")').click();
      const made = () => withServices(p, (s) => s.library().exists('Recordings/Images/Board (edited).png'));
      await expect.poll(made, { timeout: 20_000 }).toBe(true);
      // Two layers are not a plain drawing: the layers go beside the new file.
      await expect.poll(() => withServices(p, (s) => s.library().exists('Recordings/Images/Board (edited).png.layers.zip')), { timeout: 20_000 }).toBe(true);
    });
  });

  it('makes a new drawing from the library\'s add menu: a see-through PNG of the size chosen, opened with "Layer 1"', async () => {
    await inWideWindow(async (p) => {
      await withServices(p, async (s) => {
        await s.libraryStore.ready();
        await s.library().mkdir('Recordings/Images/Art');
        await s.libraryStore.changed();
        await s.libraryIndex.refresh();
      });
      await p.click('button[aria-label="Actions for folder Art"]');
      await p.click('[role="menuitem"]:has-text("Add here")');
      await p.click('[data-way="draw"]');
      const dialog = p.getByTestId('new-drawing');
      await dialog.locator('input[value="other"]').check();
      await dialog.getByRole('spinbutton', { name: 'Width' }).fill('0');
      await dialog.locator('button:text-is("Create")').click();
      expect(await dialog.getByRole('alert').textContent()).toBe('Width and height must be between 1 and 16384 pixels.');
      await dialog.getByRole('spinbutton', { name: 'Width' }).fill('32');
      await dialog.getByRole('spinbutton', { name: 'Height' }).fill('24');
      await dialog.locator('button:text-is("Create")').click();
      await p.waitForSelector('[data-testid="image-editor"] [data-layer="Layer 1"]');
      const made = await withServices(p, async (s) => {
        const bitmap = await createImageBitmap(await s.library().readBlob('Recordings/Images/Art/Drawing.png'));
        const c = document.createElement('canvas');
        c.width = bitmap.width;
        c.height = bitmap.height;
        c.getContext('2d')!.drawImage(bitmap, 0, 0);
        return [bitmap.width, bitmap.height, c.getContext('2d')!.getImageData(5, 5, 1, 1).data[3]];
      });
      expect(made).toEqual([32, 24, 0]);
    });
  });
});
