// Titles and question cards drawn by the page, checked by their pixels, with the text fonts
// coming from the app's own files and every other address blocked.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { baseUrl, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
const elsewhere: string[] = [];
const fontFiles: string[] = [];

beforeAll(async () => {
  context = await browser().newContext({ viewport: { width: 1000, height: 700 } });
  const origin = new URL(baseUrl()).origin;
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin) || url.startsWith('data:') || url.startsWith('blob:')) {
      if (url.endsWith('.woff2')) fontFiles.push(url);
      return route.continue();
    }
    elsewhere.push(url);
    return route.abort();
  });
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
});

describe('drawing titles and cards', () => {
  it('a title draws its box in its background colour behind the text', async () => {
    const px = await withServices(page, (s) => {
      const item = { id: 't', kind: 'title', start: 0, duration: 1, text: 'Hi', style: { font: 'system-ui', size: 0.1, weight: 700, align: 'center', color: '#ffffff', background: '#ff0000' } };
      const c: HTMLCanvasElement = s.projects.drawTitle(item, { width: 600, height: 200 }, 1080);
      const g = c.getContext('2d')!;
      const size = 0.1 * 1080;
      const w = (g.font = `700 ${size}px system-ui`, g.measureText('Hi').width);
      const left = (600 - w) / 2 - 0.3 * size;
      return [...g.getImageData(Math.ceil(left) + 3, 100, 1, 1).data, ...g.getImageData(2, 2, 1, 1).data];
    });
    expect(px).toEqual([255, 0, 0, 255, 0, 0, 0, 0]);
  });

  it('an answer card marks the right choice with its green tile and no other', async () => {
    const counts = await withServices(page, (s) => {
      const node = {
        id: 'q',
        type: 'interaction',
        backdrop: 'hold',
        exits: {},
        interaction: { kind: 'multiple-choice', question: 'Which?', choices: [{ id: 'a', text: 'Left' }, { id: 'b', text: 'Right', correct: true }], multiple: false, scored: true },
      };
      const count = (showAnswer: boolean) => {
        const c: HTMLCanvasElement = s.projects.drawCard({ node, showAnswer, width: 960, height: 540, color: '#000000' });
        const d = c.getContext('2d')!.getImageData(0, 0, 960, 540).data;
        let green = 0;
        let firstRow = -1;
        for (let i = 0; i < d.length; i += 4)
          if (d[i] === 0xd9 && d[i + 1] === 0xf2 && d[i + 2] === 0xe0) {
            green++;
            if (firstRow < 0) firstRow = Math.floor(i / 4 / 960);
          }
        return { green, firstRow };
      };
      return [count(false), count(true)];
    });
    expect(counts[0].green).toBe(0);
    expect(counts[1].green).toBeGreaterThan(5000);
    // The second tile, not the first: it starts below the middle of the choices.
    expect(counts[1].firstRow).toBeGreaterThan(270);
  });

  it('the six named fonts load from the app itself, with everything else blocked', async () => {
    const loaded = await withServices(page, async (s) => {
      const out: Record<string, boolean> = {};
      for (const f of s.projects.TEXT_FONTS.slice(0, 6)) {
        await s.projects.loadFonts({ font: f.value, weight: 700, italic: false }, 'Quiz');
        const family = f.value.split(',')[0];
        out[family] = document.fonts.check(`700 16px ${family}`, 'Quiz');
      }
      return out;
    });
    expect(Object.values(loaded)).toEqual([true, true, true, true, true, true]);
    expect(fontFiles.length).toBeGreaterThanOrEqual(6);
    expect(elsewhere).toEqual([]);
  });
});
