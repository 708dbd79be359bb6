// The project editor through the real store and the library in OPFS: making a project, adding
// steps by keyboard and by pointer, the step editor's draft, settings, undo, the check's
// problems, and the timeline's edits on a real clip.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { newProject as makeProject, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
let dir: string;

const item = (path: string) => page.locator(`[data-item="${path}"]`);
const readProject = async (name: string) => JSON.parse(await withServices(page, (s, p: string) => s.library().readText(p), `Projects/${name}.project.json`));
const store = <T>(fn: string) => withServices(page, new Function('s', `const p = s.projects.projectStore; return (${fn});`) as () => T);
const history = () => store<number>('p.past.length');
const head = (name: RegExp | string) => page.locator('[data-step] .head').filter({ has: page.locator('.title', { hasText: name }) });
const stepCount = () => page.locator('[data-testid="flow-graph"] [data-step]').count();
const editor = () => page.locator('[data-testid="step-editor"][open]');

const newProject = (name: string) => makeProject(page, name);

async function setOutput(label: 'Rendered video' | 'Interactive' | 'Both'): Promise<void> {
  await page.click('button[aria-label="Project settings, rename, move or delete"]');
  await page.click('[role="menuitem"]:has-text("Project settings")');
  const dialog = page.locator('[data-testid="project-settings"][open]');
  await dialog.locator(`label:has(strong:text-is("${label}")) input`).check();
  await dialog.getByRole('button', { name: 'Done' }).click();
}

/** Fills a field and leaves it, which is when the project takes its text. */
async function type(label: string, text: string): Promise<void> {
  const f = editor().getByLabel(label, { exact: true });
  await f.fill(text);
  await f.press('Tab');
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-editor-'));
  const clip = join(dir, 'clip.webm');
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=sample_rate=48000:duration=6',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '300k', '-c:a', 'libopus', '-shortest', clip]);
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=4', '-c:a', 'libopus', join(dir, 'music.ogg')]);
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=64x36', '-frames:v', '1', join(dir, 'card.png')]);
  context = await browser().newContext({ viewport: { width: 1400, height: 900 } });
  await context.route('**/__fixture/*', (route) => route.fulfill({ status: 200, body: readFileSync(join(dir, new URL(route.request().url()).pathname.split('/').pop()!)) }));
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await withServices(page, async (s) => {
    await s.libraryStore.ready();
    for (const [file, into] of [['clip.webm', 'Recordings/Video/clip.webm'], ['music.ogg', 'Recordings/Audio/music.ogg'], ['card.png', 'Recordings/Images/card.png']]) {
      await s.library().writeBlob(into, await (await fetch(`/__fixture/${file}`)).blob());
    }
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
  await item('Recordings/Video/clip.webm').waitFor();
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('a quiz built by keyboard, then by pointer', () => {
  it('starts blank, asking what comes first', async () => {
    await newProject('Quiz');
    await page.locator('[data-testid="first-step"]').getByText('What comes first?').waitFor();
    expect(await page.locator('[data-testid="project-steps"]').innerText()).toBe('1 step');
  });

  it('asks a question that replaces the empty first scene, and shows its problems', async () => {
    await setOutput('Interactive');
    await page.getByRole('button', { name: 'Ask a question' }).click();
    await editor().waitFor();
    expect(await stepCount()).toBe(1);
    await editor().getByRole('button', { name: 'Done' }).click();
    await editor().waitFor({ state: 'detached' });
    const problems = page.locator('[data-testid="problems"]');
    expect(await problems.innerText()).toMatch(/\d+ problems?/);
    await problems.click();
    const list = page.locator('[data-testid="problem-list"][open]');
    await list.getByText('Fix these before exporting or sharing. Select one to go to it.').waitFor();
    expect(await list.innerText()).toContain('The question is empty.');
    // Selecting an issue opens the step it names.
    await list.locator('li button').first().click();
    await editor().waitFor();
    await type('Question', 'Capital of France?');
    await type('Choice 1', 'Paris');
    await type('Choice 2', 'Lyon');
    await editor().getByRole('button', { name: 'Done' }).click();
    await editor().waitFor({ state: 'detached' });
    await head('Multiple choice').waitFor();
    expect(await head('Multiple choice').getAttribute('aria-label')).toBe('Multiple choice (first step): Capital of France?');
  });

  it('adds steps on exits from the add menu by keyboard, which connects them', async () => {
    const before = await history();
    await page.getByRole('button', { name: 'Add a step after Right' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-testid="add-menu"]').waitFor();
    await page.getByRole('menuitem', { name: 'Set variable' }).focus();
    await page.keyboard.press('Enter');
    await head('Set variable').waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Set variable: 0 changes');
    await page.getByRole('button', { name: 'Add a step after Next' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Set variable' }).focus();
    await page.keyboard.press('Enter');
    await head('Set variable 2').waitFor();
    expect(await stepCount()).toBe(3);
    expect(await history()).toBe(before + 2);
    expect(await page.getByRole('button', { name: 'Right: Set variable 1' }).count()).toBe(1);
  });

  it('moves a step earlier and later with Alt+Up and Alt+Down, and undo and redo restore each state', async () => {
    await head('Set variable 2').focus();
    await page.keyboard.press('Alt+ArrowUp');
    await page.locator('[data-testid="announce"]', { hasText: 'Moved Set variable 2 before Set variable 1.' }).waitFor();
    await page.getByRole('button', { name: 'Right: Set variable 2' }).waitFor();
    await head('Set variable 2').focus();
    await page.keyboard.press('Control+z');
    await page.getByRole('button', { name: 'Right: Set variable 1' }).waitFor();
    await page.keyboard.press('Control+Shift+z');
    await page.getByRole('button', { name: 'Right: Set variable 2' }).waitFor();
    await head('Set variable 2').focus();
    await page.keyboard.press('Alt+ArrowDown');
    await page.locator('[data-testid="announce"]', { hasText: 'Moved Set variable 2 after Set variable 1.' }).waitFor();
    await page.getByRole('button', { name: 'Right: Set variable 1' }).waitFor();
  });

  it('moves the focus between steps with the arrow keys', async () => {
    await head('Multiple choice').focus();
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Set variable 1: 0 changes');
    await page.keyboard.press('End');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Set variable 2: 0 changes');
    await page.keyboard.press('Home');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Multiple choice (first step): Capital of France?');
  });

  it('connects an exit by dragging it onto an existing step', async () => {
    const handle = page.getByRole('button', { name: 'Add a step after Wrong' });
    const from = (await handle.boundingBox())!;
    const to = (await head('Set variable 2').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + 40, { steps: 4 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.getByRole('button', { name: 'Wrong: Set variable 2' }).waitFor();
    await page.keyboard.press('Control+z');
    await page.getByRole('button', { name: 'Wrong: Set variable 2' }).waitFor({ state: 'detached' });
    await page.keyboard.press('Control+Shift+z');
    await page.getByRole('button', { name: 'Wrong: Set variable 2' }).waitFor();
  });

  it('saves ("Saving…", then "Saved"), and the file holds the same steps after a reload', async () => {
    await page.locator('[data-testid="save-state"]', { hasText: 'Saved' }).waitFor({ timeout: 15_000 });
    const file = await readProject('Quiz');
    expect(file.flow.nodes.map((n: { type: string }) => n.type)).toEqual(['interaction', 'set', 'set']);
    await page.reload();
    await page.waitForSelector('nav[aria-label="Library"]');
    await item('Projects/Quiz.project.json').click();
    await head('Set variable 2').waitFor();
    expect(await stepCount()).toBe(3);
    await page.getByRole('button', { name: 'Wrong: Set variable 2' }).waitFor();
  });
});

describe('the step editor', () => {
  it('"Discard changes" restores the project and adds no undo step; "Keep changes" adds exactly one', async () => {
    const before = await history();
    await head('Multiple choice').focus();
    await page.keyboard.press('Enter');
    await editor().waitFor();
    await type('Question', 'Capital of Spain?');
    await type('Choice 1', 'Madrid');
    await editor().getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await editor().waitFor({ state: 'detached' });
    expect(await head('Multiple choice').getAttribute('aria-label')).toContain('Capital of France?');
    expect(await history()).toBe(before);

    await head('Multiple choice').focus();
    await page.keyboard.press('Enter');
    await type('Question', 'Capital of Spain?');
    await type('Choice 1', 'Madrid');
    await editor().getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Keep changes' }).click();
    await editor().waitFor({ state: 'detached' });
    expect(await head('Multiple choice').getAttribute('aria-label')).toContain('Capital of Spain?');
    expect(await history()).toBe(before + 1);
  });

  it('Ctrl+Z inside a text field undoes only the text', async () => {
    const steps = await stepCount();
    const before = await history();
    await head('Multiple choice').focus();
    await page.keyboard.press('Enter');
    const field = editor().getByLabel('Question', { exact: true });
    await field.focus();
    await page.keyboard.press('End');
    await page.keyboard.type(' Really');
    await page.keyboard.press('Control+z');
    expect(await field.inputValue()).toBe('Capital of Spain?');
    await editor().getByRole('button', { name: 'Done' }).click();
    expect(await stepCount()).toBe(steps);
    expect(await history()).toBe(before);
  });

  it('a path question with three choices has three exit rows, plus "Time\'s up" when timed', async () => {
    await head('Multiple choice').focus();
    await page.keyboard.press('Enter');
    await editor().getByLabel('Path: each choice leads somewhere different').check();
    await editor().getByRole('button', { name: 'Add a choice' }).click();
    await type('Choice 3', 'Nice');
    await editor().getByLabel('A set time').check();
    await editor().getByRole('button', { name: 'Done' }).click();
    const exits = page.locator('[data-step]').filter({ has: page.locator('.title', { hasText: 'Multiple choice' }) }).locator('.exit');
    // The exits in use from its quiz days stay listed after the choices.
    expect(await exits.locator('.exit-label').allInnerTexts()).toEqual(['Madrid', 'Lyon', 'Nice', "Time's up", 'Right', 'Wrong']);
  });
});

describe('the add menu in render output', () => {
  it('offers no logic steps and marks questions "(as a card)"', async () => {
    await setOutput('Rendered video');
    await page.getByRole('button', { name: /^Add a step after/ }).first().click();
    const menu = page.locator('[data-testid="add-menu"]');
    await menu.waitFor();
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      'Clip, image or take…',
      'Multiple choice (as a card)',
      'Fill in the blank (as a card)',
      'Prompt (as a card)',
    ]);
    await menu.getByText('Choices and branches need Interactive output').waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });
});

describe('a clip in a blank project, and its timeline', () => {
  it('fills "Scene 1" with the clip and takes its name', async () => {
    await newProject('Trip');
    await page.getByRole('button', { name: /Add a video or image/ }).click();
    const picker = page.locator('[data-testid="item-picker"][open]');
    await picker.locator('[data-pick-row][data-path="Recordings/Video/clip.webm"]').dblclick();
    await head('clip').waitFor();
    expect(await stepCount()).toBe(1);
    expect(await head('clip').getAttribute('aria-label')).toBe('clip (first step): 0:06.0');
  });

  it('splits, refuses a locked item with its sentence, freezes a frame with ripple and adds markers', async () => {
    await head('clip').focus();
    await page.keyboard.press('Enter');
    await editor().waitFor();
    const lanes = editor().locator('[data-testid="timeline"] .lanes');
    await lanes.focus();
    // 2 s in: fifty frames of 25 fps... at 30 fps project rate, two seconds is 60 frames.
    for (let n = 0; n < 2; n++) await page.keyboard.press('Shift+ArrowRight');
    expect(await editor().locator('[data-testid="clock"]').innerText()).toBe('0:02.00');
    await page.keyboard.press('s');
    expect(await editor().locator('[data-item]').count()).toBe(2);
    await page.keyboard.press('m');
    await page.keyboard.press('m');
    expect(await editor().locator('.ruler .marker').allInnerTexts()).toEqual(['Marker 1', 'Marker 2']);

    const items = editor().locator('[data-item]');
    await items.first().click();
    await editor().getByRole('tab', { name: 'Edit' }).click();
    await editor().getByRole('button', { name: 'Freeze', exact: true }).click();
    const scene = await store<{ start: number; duration: number; speed?: number }[]>(
      "p.project.flow.nodes[0].timeline.video[0].items.map((i) => ({ start: i.start, duration: i.duration, speed: i.speed }))",
    );
    const clipLength = await store<number>('p.project.assets[0].duration');
    expect(scene).toEqual([
      { start: 0, duration: 2_000_000, speed: undefined },
      { start: 2_000_000, duration: 2_000_000, speed: 0 },
      { start: 4_000_000, duration: clipLength - 2_000_000, speed: undefined },
    ]);
    await editor().locator('button[aria-label^="Lock "]').first().click();
    await items.first().click();
    await lanes.focus();
    await page.keyboard.press('Delete');
    await page.locator('[data-testid="editor-error"]', { hasText: 'That item is on a locked track. Unlock the track to change it.' }).waitFor();
    expect(await editor().locator('[data-item]').count()).toBe(3);
    await editor().locator('button[aria-label^="Unlock "]').first().click();
    await editor().getByRole('button', { name: 'Done' }).click();
  });
});

describe('a title over the clip', () => {
  it('comes in and goes out as chosen on its Animation tab, for as long as asked', async () => {
    await head('clip').focus();
    await page.keyboard.press('Enter');
    await editor().waitFor();
    await editor().getByRole('tab', { name: 'Add' }).click();
    await editor().getByRole('button', { name: 'Text', exact: true }).click();
    await page.locator('[data-testid="text-presets"] button', { hasText: 'Caption' }).click();
    const title = () => store<{ animate?: unknown } | undefined>("p.project.flow.nodes[0].timeline.video.flatMap((t) => t.items).find((i) => i.kind === 'title')");
    await expect.poll(title).toBeTruthy();
    await editor().getByRole('tab', { name: 'Animation' }).click();
    await editor().getByLabel('Comes in').selectOption({ label: 'Fades in' });
    await expect.poll(async () => (await title())?.animate).toEqual({ in: { kind: 'fade', duration: 500_000 } });
    await editor().getByLabel('Length').fill('0:01.0');
    await editor().getByLabel('Length').press('Tab');
    await editor().getByLabel('Goes out').selectOption({ label: 'Erases word by word' });
    await expect.poll(async () => (await title())?.animate).toEqual({ in: { kind: 'fade', duration: 1_000_000 }, out: { kind: 'words', duration: 500_000 } });
    await editor().getByLabel('Comes in').selectOption({ label: 'Just appears' });
    await expect.poll(async () => (await title())?.animate).toEqual({ out: { kind: 'words', duration: 500_000 } });
    await editor().getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await editor().waitFor({ state: 'detached' });
    expect(await title()).toBeUndefined();
  });
});

describe('the clip\'s picture', () => {
  it('turns, crops and keys the clip from its Picture tab, and resets its colour', async () => {
    await head('clip').focus();
    await page.keyboard.press('Enter');
    await editor().waitFor();
    await editor().locator('[data-item]').first().click();
    await editor().getByRole('tab', { name: 'Picture' }).click();
    const clip = () => store<{ transform?: { turns?: number; crop?: { top: number } }; look?: { key?: { color: string; strength: number } } }>('p.project.flow.nodes[0].timeline.video[0].items[0]');
    await editor().getByRole('button', { name: 'Turn right' }).click();
    await expect.poll(async () => (await clip()).transform?.turns).toBe(1);
    await editor().getByLabel('Top edge').fill('10');
    await editor().getByLabel('Top edge').press('Tab');
    await expect.poll(async () => (await clip()).transform?.crop?.top).toBe(0.1);
    await editor().getByRole('button', { name: 'Not turned' }).click();
    await expect.poll(async () => (await clip()).transform?.turns).toBeUndefined();
    // The crop turns back with the picture: what was cut from the top is cut from the left.
    expect((await clip()).transform?.crop).toEqual({ top: 0, right: 0, bottom: 0, left: 0.1 });

    expect(await editor().locator('legend', { hasText: 'Color and effects' }).innerText()).toBe('Color and effects');
    await editor().getByLabel('Background').selectOption({ label: 'Green screen' });
    await expect.poll(async () => (await clip()).look?.key?.strength).toBe(40);
    expect((await clip()).look!.key!.color).toMatch(/^#[0-9a-f]{6}$/);
    expect(await editor().locator('legend', { hasText: 'Color and effects' }).innerText()).toBe('Color and effects (on)');
    await editor().getByRole('button', { name: 'Reset color and effects' }).click();
    await expect.poll(async () => (await clip()).look).toBeUndefined();
    await editor().getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await editor().waitFor({ state: 'detached' });
    expect((await clip()).transform?.crop).toBeUndefined();
  });
});

describe('the clip editor from a step', () => {
  it('opens a changed clip from the step\'s banner, asks about the unsaved cut on Close, and saving over shortens the clip in the project', { timeout: 240_000 }, async () => {
    const id = await store<string>('p.project.assets[0].id');
    const before = await store<number>('p.project.assets[0].duration');
    await withServices(page, (s, asset: string) => s.projects.projectStore.apply({ op: 'media-changed', asset, probe: {} }), id);
    await head('clip').focus();
    await page.keyboard.press('Enter');
    await editor().waitFor();
    await editor().getByRole('button', { name: 'Edit clip' }).click({ timeout: 10_000 });
    const clip = page.locator('[data-testid="clip-editor"][open]');
    await clip.locator('[data-testid="cut-view"]').waitFor({ timeout: 20_000 });
    expect(await clip.locator('.hint').first().textContent()).toBe("Saving changes this file in every project that uses it. Save as makes a new file that this project won't use.");
    await page.evaluate(async () => {
      const v = document.querySelector('[data-testid="clip-player"]') as HTMLMediaElement;
      const seeked = new Promise((done) => v.addEventListener('seeked', done, { once: true }));
      v.currentTime = 4;
      await seeked;
    });
    await clip.getByRole('button', { name: 'Cut after', exact: true }).click({ timeout: 10_000 });
    // Ctrl+Z is the clip editor's while it is open: it undoes the cut, not a project step.
    const steps = await history();
    await page.keyboard.press('Control+z');
    await expect.poll(() => clip.locator('[data-testid="cut-range"]').count(), { timeout: 5_000 }).toBe(0);
    expect(await history()).toBe(steps);
    await page.keyboard.press('Control+Shift+z');
    await expect.poll(() => clip.locator('[data-testid="cut-range"]').count(), { timeout: 5_000 }).toBe(1);

    await clip.locator('[data-testid="clip-editor-close"]').click();
    const ask = clip.locator('[data-testid="save-cuts-first-dialog"]');
    await ask.waitFor({ timeout: 10_000 });
    expect(await ask.locator('p').textContent()).toBe("Your cuts to “clip.webm” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.");
    await ask.locator('sl-button', { hasText: 'Save over it' }).click({ timeout: 10_000 });
    await clip.waitFor({ state: 'detached', timeout: 120_000 }).catch(async (e) => {
      throw new Error(`${e}: ${await clip.locator('[data-testid="cut-save"]').textContent()}`);
    });
    await page.locator('.sl-toast-stack sl-alert', { hasText: 'Saved “clip.webm”.' }).waitFor({ timeout: 120_000 });
    // The cut reached the open project: the clip is 2 s shorter.
    await expect.poll(() => store<number>('p.project.assets[0].duration'), { timeout: 30_000 }).toBeLessThan(before - 1_500_000);
    expect(await store<number>('p.project.assets[0].duration')).toBeGreaterThan(before - 2_500_000);
  });
});

describe('the preview', () => {
  const panel = () => page.getByTestId('preview');
  const modes = () => panel().locator('fieldset label').allTextContents();

  it('plays the open step on the timeline\'s playhead, then the video, and offers the modes the output allows', { timeout: 120_000 }, async () => {
    // The clip editor's test leaves its step open.
    if (await editor().count()) {
      await editor().getByRole('button', { name: 'Close', exact: true }).click();
      const keep = page.getByRole('button', { name: 'Keep changes' });
      await Promise.race([keep.click().catch(() => {}), editor().waitFor({ state: 'detached' })]);
      await editor().waitFor({ state: 'detached' });
    }
    await newProject('Show');
    await page.getByRole('button', { name: /Add a video or image/ }).click();
    await page.locator('[data-testid="item-picker"][open] [data-pick-row][data-path="Recordings/Video/clip.webm"]').dblclick();
    await head('clip').waitFor();
    const scene = await store<string>('p.project.flow.nodes[0].id');

    await head('clip').focus();
    await page.keyboard.press('Enter');
    const step = editor().locator('[data-testid="preview-player"][data-mode="step"]');
    await step.getByRole('button', { name: 'Play' }).click();
    await expect.poll(() => store<number>('p.playhead'), { timeout: 30_000 }).toBeGreaterThan(1_000_000);
    expect(await store<boolean>('p.previewing')).toBe(true);
    await step.getByRole('button', { name: 'Pause' }).click();
    expect(await store<boolean>('p.previewing')).toBe(false);
    // Scrubbing the timeline moves the paused preview with it.
    await withServices(page, (s) => void (s.projects.projectStore.playhead = 2_500_000));
    await expect.poll(() => step.locator('.clock').textContent()).toMatch(/^0:02\.5 \/ 0:0[46]\.0$/);
    await editor().getByRole('button', { name: 'Close', exact: true }).click();
    await editor().waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Preview project' }).click();
    expect(await modes()).toEqual([' This step', ' The video']);
    const video = panel().locator('[data-testid="preview-player"][data-mode="video"]');
    await video.getByRole('button', { name: 'Play' }).click();
    await expect.poll(() => store<string | null>('p.nowPlaying'), { timeout: 30_000 }).toBe(scene);
    await expect.poll(() => video.locator('video').evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 30_000 }).toBeGreaterThan(0.5);
    await video.getByRole('button', { name: 'Pause' }).click();
    await panel().getByRole('button', { name: 'Close' }).click();
    expect(await store<string | null>('p.nowPlaying')).toBeNull();

    await setOutput('Interactive');
    await page.getByRole('button', { name: 'Preview project' }).click();
    expect(await modes()).toEqual([' This step', ' Interactive']);
    await panel().locator('[data-testid="preview-player"][data-mode="interactive"]').waitFor();
    await panel().getByRole('button', { name: 'Close' }).click();
  });

  it('says the sound is off when the browser refuses it, and turns it on when clicked', { timeout: 120_000 }, async () => {
    // Without a gesture the browser may not start sound by itself.
    await page.evaluate(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        if (!this.muted && !(window as unknown as { __gesture?: boolean }).__gesture) return Promise.reject(new DOMException('No gesture', 'NotAllowedError'));
        return play.call(this);
      };
    });
    await page.getByRole('button', { name: 'Preview project' }).click();
    const player = panel().locator('[data-testid="preview-player"]');
    await player.getByRole('button', { name: 'Play' }).click();
    const sound = player.getByRole('button', { name: 'Sound is off. Click to turn it on.' });
    await sound.waitFor({ timeout: 30_000 });
    await page.evaluate(() => ((window as unknown as { __gesture: boolean }).__gesture = true));
    await sound.click();
    await sound.waitFor({ state: 'detached' });
    await expect.poll(() => player.locator('video').evaluate((v: HTMLVideoElement) => v.muted)).toBe(false);
    await player.getByRole('button', { name: 'Pause' }).click();
  });
});

describe('the New project dialog', () => {
  const dialog = () => page.locator('[data-testid="new-project"][open]');
  const pick = async (path: string) => {
    await dialog().getByRole('button', { name: path.endsWith('.ogg') ? 'Add music…' : 'Add a clip or image…' }).click();
    await page.locator(`[data-testid="item-picker"][open] [data-pick-row][data-path="${path}"]`).dblclick();
  };

  it('offers the presets with their limits, and a sequence with music that says its length and when it is too long', { timeout: 120_000 }, async () => {
    await page.click('[data-section="projects"] button[aria-label="New project"]');
    await dialog().getByLabel('Name', { exact: true }).fill('Reel');
    const limit = dialog().locator('p.note', { hasText: 'Up to' });
    expect(await limit.count()).toBe(0);
    await dialog().getByRole('radio', { name: /^YouTube Shorts/ }).check();
    expect(await limit.innerText()).toBe('Up to 3 minutes. The editor warns you if it runs longer. You can change the shape and limit later in Project settings.');
    await dialog().getByRole('radio', { name: /^Custom/ }).check();
    expect(await dialog().getByRole('combobox', { name: 'Shape', exact: true }).count()).toBe(1);
    expect(await limit.count()).toBe(0);
    await dialog().getByRole('radio', { name: /^YouTube Shorts/ }).check();
    await dialog().getByRole('button', { name: 'Next' }).click();

    await dialog().getByRole('radio', { name: /^Sequence/ }).check();
    await pick('Recordings/Video/clip.webm');
    await pick('Recordings/Images/card.png');
    await pick('Recordings/Audio/music.ogg');
    const total = dialog().getByTestId('sequence-length');
    // The clip plays whole and an image 5 s; the music is shorter, so it can loop.
    await expect.poll(() => total.innerText()).toMatch(/^0:(09|11) in all, of the 3 minutes YouTube Shorts allows$/);
    await dialog().getByRole('checkbox', { name: "Loop the music (it's shorter than the clips)" }).check();
    await dialog().getByRole('radio', { name: 'The same time each' }).check();
    await dialog().getByLabel('Seconds').fill('200');
    await dialog().getByRole('alert').filter({ hasText: 'Too long. Remove some clips, or pick shorter times.' }).waitFor();
    expect(await dialog().getByRole('button', { name: 'Create' }).isDisabled()).toBe(true);
    await dialog().getByLabel('Seconds').fill('3');
    expect(await total.innerText()).toBe('0:06 in all, of the 3 minutes YouTube Shorts allows');
    // Reordered: the picture first.
    await dialog().locator('ol li', { hasText: 'card.png' }).getByRole('button', { name: 'Earlier' }).click();
    await dialog().getByRole('button', { name: 'Create' }).click();
    await page.waitForSelector('[data-testid="project-editor"] [data-testid="picked"]:text-is("Reel")');

    const p = await store<{ settings: { width: number; height: number; limit?: { seconds: number; name: string } }; kinds: string[]; sounds: number[] }>(
      `({ settings: p.project.settings, kinds: p.project.flow.nodes[0].timeline.video[0].items.map((i) => i.kind), sounds: p.project.flow.nodes[0].timeline.audio.flatMap((t) => t.items.map((i) => i.duration)) })`,
    );
    expect(p.settings).toMatchObject({ width: 1080, height: 1920, limit: { seconds: 180, name: 'YouTube Shorts' } });
    expect(p.kinds).toEqual(['image', 'clip']);
    // 6 s of pictures under 4 s of music, looped: 4 s, then the last 2 s.
    expect(p.sounds.map((d) => Math.round(d / 100_000) / 10)).toEqual([4, 2]);
    await item('Projects/Reel.project.json').waitFor();
  });

  it('sets the export on Publish: the size, quality and frame rate change the first bake, problems block it, and the export is saved', { timeout: 180_000 }, async () => {
    await page.getByTestId('project-editor').getByRole('button', { name: 'Publish' }).click();
    const settings = page.getByTestId('publish-settings');
    await settings.waitFor();
    const size = settings.getByRole('combobox', { name: 'Size' });
    expect(await size.locator('option').allTextContents()).toContain('1080p (1080 × 1920)');
    expect(await settings.getByTestId('video-length').innerText()).toBe('The video is 0:06 long, in 1 part.');
    await size.selectOption('720');
    await settings.getByRole('combobox', { name: 'Quality' }).selectOption('draft');
    await settings.getByRole('combobox', { name: 'Frame rate' }).selectOption('25');
    expect(await store('p.project.bakes[0].video')).toMatchObject({ width: 720, height: 1280, quality: 'draft', fps: 25 });

    // An empty question is an error: nothing can be exported until it's fixed.
    await withServices(page, (s) => {
      const p = s.projects.projectStore;
      p.apply({ op: 'add-step', node: { id: 'empty-q', type: 'interaction', interaction: { kind: 'prompt', text: '' }, backdrop: 'hold', exits: {} }, after: p.project.flow.nodes[0].id });
    });
    await settings.getByRole('alert').filter({ hasText: /^Fix \d+ issues? before exporting or sharing the project\.$/ }).waitFor();
    expect(await settings.getByRole('button', { name: 'Export video' }).isDisabled()).toBe(true);
    await withServices(page, (s) => s.projects.projectStore.undo());
    await settings.getByRole('alert').waitFor({ state: 'detached' });

    await settings.getByRole('button', { name: 'Export video' }).click();
    const done = settings.getByTestId('export-done');
    await done.waitFor({ timeout: 150_000 });
    const saved = /^Saved to (.+)\.$/.exec(await done.innerText())![1];
    expect(saved).toMatch(/Reel\.(mp4|webm)$/);
    expect(await withServices(page, async (s, path: string) => (await s.library().readBlob(path)).size, saved)).toBeGreaterThan(1000);

    // The export is listed; deleting it moves it to the trash, and Undo brings it back.
    const name = saved.split('/').pop()!;
    const earlier = settings.getByRole('list', { name: 'Earlier exports' });
    await earlier.getByRole('button', { name: `Delete ${name}` }).click();
    await earlier.waitFor({ state: 'detached' });
    expect(await withServices(page, (s, path: string) => s.library().exists(path), saved)).toBe(false);
    await page.locator('sl-alert', { hasText: `Moved “${name}” to the trash.` }).getByRole('button', { name: 'Undo' }).click();
    await earlier.getByRole('button', { name: `Delete ${name}` }).waitFor();
    expect(await withServices(page, (s, path: string) => s.library().exists(path), saved)).toBe(true);
  });

  it('says what the video does with the questions, and leaves them out when asked', async () => {
    const settings = page.getByTestId('publish-settings');
    await withServices(page, (s) => {
      const p = s.projects.projectStore;
      p.apply({ op: 'add-step', node: { id: 'q1', type: 'interaction', interaction: { kind: 'prompt', text: 'Ready?', button: 'Continue' }, backdrop: 'hold', exits: {} }, after: p.project.flow.nodes[0].id });
    });
    const line = settings.locator('.questions');
    await expect.poll(() => line.textContent()).toMatch(/^\s*Questions: The question shows on a card for [\d.]+ s/);
    await line.getByRole('button', { name: 'Change' }).click();
    const dialog = page.getByTestId('questions-in-video');
    await dialog.getByLabel('Left out').check();
    await dialog.getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => line.textContent()).toContain('Questions: Left out of the video');
    expect(await store('p.project.bakes[0].interactions.mode')).toBe('skip');
    await line.getByRole('button', { name: 'Change' }).click();
    await dialog.getByLabel('Shown as cards').check();
    await dialog.getByLabel('Question shows for').fill('3');
    await dialog.getByLabel('Answer shows for').fill('2');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => line.textContent()).toContain('Questions: The question shows on a card for 3 s, then the answer for 2 s');
    expect(await store('p.project.bakes[0].interactions.card')).toEqual({ question: 3_000_000, answer: 2_000_000 });
  });
});
