// What the image editor's page tests share: a picture painted with blocks of colour, opened
// from the library, and the view's pixels read back.
import type { Page } from 'playwright-core';
import { withServices } from './support';

/** A block of colour in picture pixels. */
export interface Block {
  x: number;
  y: number;
  width: number;
  height: number;
  colour: string;
}

/** Writes "Recordings/Images/<name>.png", white with the blocks painted over it, and opens it in the editor. */
export async function openPainted(p: Page, name: string, width: number, height: number, blocks: Block[]): Promise<void> {
  const path = `Recordings/Images/${name}.png`;
  await withServices(
    p,
    async (s, a) => {
      await s.libraryStore.ready();
      const c = document.createElement('canvas');
      c.width = a.width;
      c.height = a.height;
      const ctx = c.getContext('2d')!;
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, a.width, a.height);
      for (const b of a.blocks) {
        ctx.fillStyle = b.colour;
        ctx.fillRect(b.x, b.y, b.width, b.height);
      }
      const bytes = await s.imageEditor.encodePicture(c, 'png');
      await s.library().mkdir('Recordings/Images');
      await s.library().writeBlob(a.path, new Blob([bytes], { type: 'image/png' }));
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    },
    { path, width, height, blocks },
  );
  await p.click(`[data-item="${path}"]`);
  await p.waitForSelector('[data-testid="image-editor"] [data-layer]');
}

/** The RGBA of one pixel of the drawing view. */
export const pixelAt = (p: Page, x: number, y: number) =>
  p.getByTestId('image-canvas').evaluate(
    (c: HTMLCanvasElement, [px, py]) => {
      const d = c.getContext('2d')!.getImageData(px, py, 1, 1).data;
      return [d[0], d[1], d[2], d[3]];
    },
    [x, y],
  );
