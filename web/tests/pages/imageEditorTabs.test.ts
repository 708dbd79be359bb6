// The image editor's tabs in Chromium on the browser library: turning and resizing a picture
// and saving it over the original; an adjustment baked into the layers on the way to drawing
// and undone in one step; a rectangle selection whose pixels are deleted and nothing else;
// zoom by keys; the retouch tools and paste on real canvases; and the question on leaving with
// changes.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openPainted, pixelAt } from './imageEditorSupport';
import { inWideWindow as wideWindow, useBrowser, withServices } from './support';

const browser = useBrowser();

const inWideWindow = (use: (p: Page) => Promise<void>) => wideWindow(browser(), use);

/** Makes white drawings and opens the first one from the library. */
async function openDrawing(p: Page, names: string[]): Promise<void> {
  await withServices(
    p,
    async (s, list) => {
      await s.libraryStore.ready();
      for (const name of list) await s.imageEditor.createDrawing('Recordings/Images', name, 40, 30, 'white');
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    },
    names,
  );
  await p.click(`[data-item="Recordings/Images/${names[0]}.png"]`);
  await p.waitForSelector('[data-testid="image-editor"] [data-layer]');
}

const sizeOf = (p: Page, path: string) =>
  withServices(
    p,
    async (s, file) => {
      const bitmap = await createImageBitmap(await s.library().readBlob(file));
      return [bitmap.width, bitmap.height];
    },
    path,
  );

describe('image editor tabs', () => {
  it('turns and resizes the picture, saves it over the original, and starts again from the saved file', async () => {
    await inWideWindow(async (p) => {
      await openDrawing(p, ['Turned']);
      const editor = p.getByTestId('image-editor');
      await editor.locator('[role="tab"][data-tab="turn"]').click();
      await p.click('[data-testid="turn-right"]');
      await expect.poll(() => p.getByTestId('output-size').textContent()).toBe('30 × 40');
      await editor.locator('[role="tab"][data-tab="resize"]').click();
      await p.click('[data-preset="50"]');
      await expect.poll(() => p.getByTestId('output-size').textContent()).toBe('15 × 20');
      // Undo takes the resize back, redo brings it again.
      await p.keyboard.press('Control+z');
      await expect.poll(() => p.getByTestId('output-size').textContent()).toBe('30 × 40');
      await p.keyboard.press('Control+Shift+z');
      await expect.poll(() => p.getByTestId('output-size').textContent()).toBe('15 × 20');
      await editor.locator('button:text-is("Save over it")').click();
      await expect(editor.locator('[role="dialog"] p').textContent()).resolves.toContain('(15 × 20)');
      await editor.locator('[role="dialog"] button:text-is("Save over it")').click();
      await expect.poll(() => sizeOf(p, 'Recordings/Images/Turned.png'), { timeout: 20_000 }).toEqual([15, 20]);
      // The editor reopened the saved picture with nothing left to undo or save.
      await expect.poll(() => p.getByTestId('image-canvas').evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([15, 20]);
    });
  });

  it('crops with the arrow keys and a shape', async () => {
    await inWideWindow(async (p) => {
      await openDrawing(p, ['Cropped']);
      await p.getByTestId('image-editor').locator('[role="tab"][data-tab="crop"]').click();
      await p.click('[data-shape="1:1"]');
      const box = p.getByTestId('crop-box');
      await expect.poll(() => box.getAttribute('aria-label')).toContain('30 × 30, from 5, 0.');
      await box.focus();
      await p.keyboard.press('Alt+ArrowLeft');
      await p.keyboard.press('ArrowRight');
      await expect.poll(() => box.getAttribute('aria-label')).toContain('30 × 30, from 5, 0.');
      await p.keyboard.press('ArrowLeft');
      await expect.poll(() => box.getAttribute('aria-label')).toContain('from 4, 0.');
      await p.keyboard.press('Shift+ArrowUp');
      // A square stays square when resized by keys.
      await expect.poll(() => box.getAttribute('aria-label')).toContain('29 × 29');
      await expect.poll(() => p.getByTestId('output-size').textContent()).toBe('29 × 29');
    });
  });

  it('bakes an adjustment into the layers when drawing starts, as one undo step', async () => {
    await inWideWindow(async (p) => {
      await openDrawing(p, ['Adjusted']);
      const editor = p.getByTestId('image-editor');
      expect(await pixelAt(p, 10, 10)).toEqual([255, 255, 255, 255]);
      await editor.locator('[role="tab"][data-tab="adjust"]').click();
      await p.locator('[data-adjust="contrast"]').evaluate((el: HTMLInputElement) => {
        el.value = '-60';
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await editor.locator('[role="tab"][data-tab="draw"]').click();
      // Contrast −60 takes white to 0.5 + 0.5 × 0.4 of full.
      const after = await pixelAt(p, 10, 10);
      await p.keyboard.press('Control+z');
      const undone = await pixelAt(p, 10, 10);
      expect({ after, undone }).toEqual({ after: [179, 179, 179, 255], undone: [255, 255, 255, 255] });
    });
  });

  it('deletes only the selected pixels and zooms by keys', async () => {
    await inWideWindow(async (p) => {
      await openDrawing(p, ['Selected']);
      const editor = p.getByTestId('image-editor');
      await editor.locator('[role="tab"][data-tab="select"]').click();
      await expect.poll(() => editor.locator('[data-tool="rectangle"]').getAttribute('aria-pressed')).toBe('true');
      const r = (await p.getByTestId('image-canvas').boundingBox())!;
      const kx = r.width / 40;
      const ky = r.height / 30;
      await p.mouse.move(r.x + 5 * kx, r.y + 5 * ky);
      await p.mouse.down();
      await p.mouse.move(r.x + 15 * kx, r.y + 12 * ky, { steps: 4 });
      await p.mouse.up();
      await p.waitForSelector('[data-testid="selection"] path');
      await p.keyboard.press('Delete');
      await expect.poll(() => pixelAt(p, 10, 8)).toEqual([0, 0, 0, 0]);
      expect(await pixelAt(p, 20, 20)).toEqual([255, 255, 255, 255]);
      expect(await pixelAt(p, 4, 4)).toEqual([255, 255, 255, 255]);
      await p.keyboard.press('Control+Equal');
      await expect.poll(() => p.getByTestId('image-canvas').getAttribute('data-zoom')).toBe('1.25');
      await p.keyboard.press('Control+0');
      await expect.poll(() => p.getByTestId('image-canvas').getAttribute('data-zoom')).toBe('1');
    });
  });

  it('moves the selected pixels with the Move tool, leaving a hole, and undoes it in one step', async () => {
    await inWideWindow(async (p) => {
      await openPainted(p, 'Mover', 40, 30, [{ x: 5, y: 5, width: 10, height: 7, colour: '#0000ff' }]);
      await p.getByTestId('image-editor').locator('[role="tab"][data-tab="select"]').click();
      const r = (await p.getByTestId('image-canvas').boundingBox())!;
      const to = (x: number, y: number) => [r.x + (x * r.width) / 40, r.y + (y * r.height) / 30] as const;
      await p.mouse.move(...to(5, 5));
      await p.mouse.down();
      await p.mouse.move(...to(15, 12), { steps: 3 });
      await p.mouse.up();
      await p.waitForSelector('[data-testid="selection"] path');
      await p.click('[data-tool="move"]');
      await p.mouse.move(...to(10, 8));
      await p.mouse.down();
      await p.mouse.move(...to(30, 18), { steps: 5 });
      await p.mouse.up();
      await p.getByTestId('move-controls').waitFor();
      await p.keyboard.press('Enter');
      await p.getByTestId('move-controls').waitFor({ state: 'hidden' });
      expect(await pixelAt(p, 30, 18)).toEqual([0, 0, 255, 255]);
      expect(await pixelAt(p, 10, 8)).toEqual([0, 0, 0, 0]);
      expect(await pixelAt(p, 2, 2)).toEqual([255, 255, 255, 255]);
      await p.keyboard.press('Control+z');
      await expect.poll(() => pixelAt(p, 10, 8)).toEqual([0, 0, 255, 255]);
      expect(await pixelAt(p, 30, 18)).toEqual([255, 255, 255, 255]);
    });
  });

  it('asks before leaving a changed picture, stays when the question is closed, and leaves without saving', async () => {
    await inWideWindow(async (p) => {
      await openDrawing(p, ['Leave', 'Next']);
      await p.click('[data-tool="fill"]');
      await p.getByTestId('image-canvas').click({ position: { x: 5, y: 5 } });
      await expect.poll(() => pixelAt(p, 10, 10)).toEqual([229, 72, 77, 255]);
      await p.click('[data-item="Recordings/Images/Next.png"]');
      const dialog = p.getByTestId('save-picture-first-dialog');
      await dialog.waitFor();
      const buttons = await dialog.locator('sl-button').allTextContents();
      expect(buttons).toEqual(["Don't save", 'Save over it', 'Save as a new file']);
      await dialog.locator('[part~="close-button"]').click();
      await dialog.waitFor({ state: 'detached' });
      expect(await pixelAt(p, 10, 10)).toEqual([229, 72, 77, 255]);
      await p.click('[data-item="Recordings/Images/Next.png"]');
      await dialog.locator('sl-button:text-is("Don\'t save")').click();
      await expect.poll(() => p.getByTestId('media-page').getAttribute('data-path').catch(() => null), { timeout: 10_000 }).toBe('Recordings/Images/Next.png');
      // The page names the next file before its picture has finished loading.
      await expect.poll(() => pixelAt(p, 10, 10)).toEqual([255, 255, 255, 255]);
    });
  });
});

describe('retouch and paste on canvases', () => {
  it('dodges, burns, smudges and blurs the active layer, each one undo step, inside the selection only', async () => {
    await inWideWindow(async (p) => {
      const r = await withServices(p, async (s) => {
        const ed = s.imageEditor;
        const doc = ed.newDocument(40, 20);
        const ctx = doc.layers[0].canvas.getContext('2d')!;
        ctx.fillStyle = '#808080';
        ctx.fillRect(0, 0, 40, 20);
        ctx.fillStyle = '#ff0000';
        ctx.fillRect(0, 0, 10, 20);
        const history = new ed.History();
        const at = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data];
        const line = [
          { x: 12, y: 10 },
          { x: 30, y: 10 },
        ];
        const tool = { size: 10, hardness: 0.5, strength: 1, pressure: false };
        const out: Record<string, unknown> = {};
        ed.retouchStroke(doc, history, line, 'dodge', tool);
        out.dodge = at(20, 10);
        history.undo();
        out.undone = at(20, 10);
        ed.retouchStroke(doc, history, line, 'burn', tool);
        out.burn = at(20, 10);
        history.undo();
        ed.retouchStroke(doc, history, [{ x: 5, y: 10 }, { x: 20, y: 10 }], 'smudge', { ...tool, strength: 0.8 });
        out.smudge = at(14, 10);
        history.undo();
        // The selection keeps the blur to the left half of the edge.
        const mask = ed.selectionMask(doc, { shapes: [ed.rectShape({ x: 0, y: 0 }, { x: 10, y: 20 })], inverted: false });
        ed.retouchStroke(doc, history, [{ x: 10, y: 4 }, { x: 10, y: 16 }], 'blur', tool, mask);
        out.blur = [at(9, 10), at(10, 10)];
        out.applied = doc.applied;
        return out;
      });
      const [dodge, undone, burn, smudge] = [r.dodge, r.undone, r.burn, r.smudge] as number[][];
      expect(undone).toEqual([128, 128, 128, 255]);
      expect(dodge[0]).toBeGreaterThan(128);
      expect(burn[0]).toBeLessThan(128);
      expect(smudge[0]).toBeGreaterThan(smudge[1]);
      const [inside, outside] = r.blur as number[][];
      expect(inside[1]).toBeGreaterThan(0);
      expect(outside).toEqual([128, 128, 128, 255]);
      expect(r.applied).toBe(1);
    });
  });

  it('copies the selected pixels trimmed to what shows and pastes them back at their place as a new layer', async () => {
    await inWideWindow(async (p) => {
      const r = await withServices(p, async (s) => {
        const ed = s.imageEditor;
        const doc = ed.newDocument(40, 30);
        const ctx = doc.layers[0].canvas.getContext('2d')!;
        ctx.fillStyle = '#0000ff';
        ctx.fillRect(12, 8, 6, 4);
        const history = new ed.History();
        const clip = ed.copySelected(doc, { shapes: [ed.rectShape({ x: 10, y: 5 }, { x: 30, y: 25 })], inverted: false });
        const layer = ed.pasteLayer(doc, history, clip.canvas, { x: clip.x, y: clip.y });
        const lctx = layer.canvas.getContext('2d')!;
        const big = document.createElement('canvas');
        big.width = 80;
        big.height = 20;
        const centred = ed.pasteLayer(doc, history, big, null);
        return { clip: [clip.x, clip.y, clip.canvas.width, clip.canvas.height], name: layer.name, at: [...lctx.getImageData(12, 8, 1, 1).data], layers: doc.layers.length, centred: centred.name, nothing: ed.copySelected(doc, { shapes: [ed.rectShape({ x: 0, y: 0 }, { x: 5, y: 5 })], inverted: false }) };
      });
      expect(r).toEqual({ clip: [12, 8, 6, 4], name: 'Pasted', at: [0, 0, 255, 255], layers: 3, centred: 'Pasted', nothing: null });
    });
  });
});
