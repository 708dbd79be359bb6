// The interactive player in Chromium with Playwright's clock: media play through the browser's
// own decoders, stalls are reported once, questions time out and show their text as text.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { baseUrl, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let fixtures: string;
let clipBytes: Buffer;
let context: BrowserContext;
let page: Page;
const alerts: string[] = [];

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-player-'));
  const out = join(fixtures, 'clip.webm');
  execFileSync('/usr/bin/ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=30:d=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '300k', '-c:a', 'libopus', '-shortest', out,
  ]);
  clipBytes = readFileSync(out);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

beforeEach(async () => {
  context = await browser().newContext({ viewport: { width: 800, height: 500 } });
  const origin = new URL(baseUrl()).origin;
  await context.route(`${origin}/__media/clip.webm`, (route) => route.fulfill({ body: clipBytes, contentType: 'video/webm' }));
  // Never answered: a source that stays loading.
  await context.route(`${origin}/__media/stuck.webm`, () => {});
  page = await context.newPage();
  page.on('dialog', (d) => {
    alerts.push(d.message());
    void d.dismiss();
  });
  await page.clock.install();
  await page.goto(baseUrl() + '/');
  await page.waitForSelector('#app > *', { timeout: 30_000 });
});
afterEach(async () => {
  await context.close();
});

const S = 1_000_000;

/** Mounts a player over the page for a project of one 4 s clip scene, then a question. */
async function mountPlayer(opts: { url: string; live: boolean; question?: Record<string, unknown>; title?: boolean }) {
  await withServices(
    page,
    async (s, o: { url: string; live: boolean; question?: Record<string, unknown>; title?: boolean; S: number }) => {
      const S = o.S;
      const scene = {
        id: 's',
        type: 'scene',
        name: 'Scene',
        exits: o.question ? { next: 'q' } : {},
        timeline: {
          video: [
            {
              id: 'v',
              name: 'v',
              transitions: [],
              items: [
                o.title
                  ? { id: 'c', kind: 'title', text: 'Hi', start: 0, duration: 4 * S, transform: { x: 0, y: 0, width: 1, height: 1, fit: 'cover' } }
                  : { id: 'c', kind: 'clip', asset: 'V', start: 0, duration: 4 * S, sourceIn: 0, transform: { x: 0, y: 0, width: 1, height: 1, fit: 'cover' } },
              ],
            },
          ],
          audio: [],
          markers: [],
        },
      };
      const nodes: unknown[] = [scene];
      if (o.question) nodes.push({ id: 'q', type: 'interaction', backdrop: 'hold', exits: { next: 'e', timeout: 'e' }, ...o.question });
      nodes.push({ id: 'e', type: 'end', exits: {} });
      const project = {
        format: 'teleprompter-project', schema: 1, id: 'P', revision: 1, name: 'Play', updatedAt: '2026-01-01T00:00:00.000Z',
        settings: { width: 640, height: 360, fps: 30, background: '#000000' },
        assets: [{ id: 'V', kind: 'video', name: 'clip.webm', local: { path: 'clip.webm' }, duration: 6 * S, hasAudio: true }],
        captions: [],
        flow: { start: 's', nodes, variables: [], viewer: { seek: 'free', chapters: false } },
        output: { mode: 'dynamic', route: {} },
        bakes: [],
        soundtracks: [],
      };
      const holder = document.createElement('div');
      holder.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#000';
      document.body.append(holder);
      const w = window as unknown as Record<string, unknown>;
      const events: unknown[] = [];
      w.__events = events;
      const { mountShowPlayer } = await s.projects.showPlayer();
      const show = { visits: [{ kind: 'scene', key: '0', node: 's', start: 0, duration: 4 * S }], runs: [], duration: 4 * S };
      w.__player = mountShowPlayer(holder, {
        project,
        live: o.live,
        show: o.live ? null : show,
        urlOf: () => `${location.origin}/__media/${o.url}`,
        onstall: () => events.push('stall'),
        onend: () => events.push('end'),
        onanswer: (a: { response: { kind: string }; at: number }) => events.push(['answer', a.response.kind, a.at]),
      });
    },
    { ...opts, S },
  );
}

const state = () =>
  page.evaluate(() => {
    const p = (window as unknown as { __player: { props: Record<string, unknown> } }).__player;
    const v = document.querySelector('video');
    return {
      time: p.props.time as number,
      playing: p.props.playing as boolean,
      soundBlocked: p.props.soundBlocked as boolean,
      events: (window as unknown as { __events: unknown[] }).__events,
      video: v ? { ready: v.readyState, time: v.currentTime, muted: v.muted, paused: v.paused, frames: v.getVideoPlaybackQuality().totalVideoFrames } : null,
    };
  });
const play = () => page.evaluate(() => (window as unknown as { __player: { player: { play(): void } } }).__player.player.play());

describe('ShowPlayer', () => {
  it('plays a clip: time advances, frames decode, and the end is reported once', async () => {
    await mountPlayer({ url: 'clip.webm', live: false });
    await page.evaluate(() => {
      const p = (window as unknown as { __player: { props: Record<string, unknown> } }).__player;
      p.props.playing = true;
    });
    await expect.poll(async () => (await state()).video?.ready ?? 0, { timeout: 20_000 }).toBeGreaterThanOrEqual(2);
    // The player holds its time while the clip catches up, which a busy machine makes it do.
    await expect
      .poll(async () => {
        await page.clock.runFor(250);
        return (await state()).time;
      }, { timeout: 20_000 })
      .toBeGreaterThan(0.5 * S);
    const mid = await state();
    expect(mid.playing).toBe(true);
    expect(mid.video!.frames).toBeGreaterThan(0);
    for (let i = 0; i < 20 && (await state()).playing; i++) await page.clock.runFor(1000);
    const end = await state();
    expect([end.time, end.playing, end.events.filter((e) => e === 'end')]).toEqual([4 * S, false, ['end']]);
  });

  it('a source that never loads holds the time for 3 s, then reports one stall and moves on', async () => {
    await mountPlayer({ url: 'stuck.webm', live: false });
    await play();
    await page.clock.runFor(2500);
    expect(await state()).toMatchObject({ time: 0, events: [] });
    await expect.poll(async () => (await page.$('[role="status"]')) !== null).toBe(true);
    await page.clock.runFor(1000);
    await page.clock.runFor(1000);
    const after = await state();
    expect(after.events).toEqual(['stall']);
    expect(after.time).toBeGreaterThan(0);
  });

  it('autoplay refused with sound plays the clip muted until unlock', async () => {
    // The policy of a browser without a gesture: sound may not start by itself.
    await page.evaluate(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        if (!this.muted && !(window as unknown as { __gesture?: boolean }).__gesture) return Promise.reject(new DOMException('No gesture', 'NotAllowedError'));
        return play.call(this);
      };
    });
    await mountPlayer({ url: 'clip.webm', live: false });
    await page.evaluate(() => ((window as unknown as { __player: { props: Record<string, unknown> } }).__player.props.playing = true));
    await expect.poll(async () => (await state()).soundBlocked, { timeout: 20_000 }).toBe(true);
    // The clip loads in real time while the page's clock only moves when run: step it until the
    // muted clip plays, however long loading takes on a busy machine.
    await expect
      .poll(
        async () => {
          await page.clock.runFor(100);
          return (await state()).video?.paused;
        },
        { timeout: 30_000 },
      )
      .toBe(false);
    expect((await state()).video).toMatchObject({ muted: true, paused: false });
    await page.evaluate(() => {
      (window as unknown as { __gesture: boolean }).__gesture = true;
      (window as unknown as { __player: { player: { unlock(): void } } }).__player.player.unlock();
    });
    await page.clock.runFor(100);
    expect(await state()).toMatchObject({ soundBlocked: false, video: { muted: false } });
  });

  it('a question shows its text as text and times out after its limit, twice as long with More time', async () => {
    const question = { interaction: { kind: 'prompt', text: '<img src=x onerror=alert(1)>', button: 'Go' }, timeLimit: 10 * S };
    await mountPlayer({ url: 'clip.webm', live: true, question, title: true });
    await play();
    await page.clock.runFor(4000);
    const panel = page.locator('[role="group"]');
    await page.clock.runFor(500);
    await expect.poll(async () => panel.count()).toBe(1);
    expect(await panel.locator('.question').textContent()).toBe('<img src=x onerror=alert(1)>');
    expect(await panel.locator('img').count()).toBe(0);
    await page.getByRole('button', { name: 'More time' }).click();
    await page.clock.runFor(15_000);
    expect((await state()).events).toEqual([]);
    await page.clock.runFor(6000);
    const events = ((await state()).events as [string, string, number][]).filter((e) => e[0] === 'answer');
    expect(events.map((e) => e[1])).toEqual(['timeout']);
    expect(events[0][2]).toBeGreaterThanOrEqual(24 * S);
    expect(alerts).toEqual([]);
  });
});
