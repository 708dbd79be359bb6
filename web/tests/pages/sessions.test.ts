// Device sessions in Chromium: a signed-in host page with its prompter, and joined pages, each
// in its own browser context, talking through the stand-in's relay.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useSessionPages } from './sessionPages';

const { service, newPage, hostPage: host, openJoin } = useSessionPages();

/** The host is a page without WebRTC, as the desktop app on Linux: its cameras can't be chosen. */
const hostPage = () => host({ webrtc: false });

async function joinAs(joinUrl: string, role: 'remote' | 'prompter'): Promise<Page> {
  const page = await openJoin(joinUrl);
  expect(await page.getByTestId('role-camera').isDisabled()).toBe(true);
  expect(await page.getByTestId('role-camera').textContent()).toContain("The other device can't receive camera video.");
  await page.getByTestId(`role-${role}`).click();
  return page;
}

const hostWord = (page: Page) => page.evaluate(() => Number(document.querySelector('.current')?.getAttribute('data-i') ?? -1));

describe('device sessions', () => {
  it('a remote starts the host’s prompter and moves it by paragraph; a second prompter follows', async () => {
    const { page: host, joinUrl } = await hostPage();
    const remote = await joinAs(joinUrl, 'remote');
    await remote.locator('[data-paragraph="2"]').waitFor({ timeout: 15_000 });
    expect(await remote.locator('[data-paragraph]').allTextContents()).toEqual([
      'One two three four five.',
      'Six seven eight nine ten.',
      'Eleven twelve thirteen.',
    ]);
    await expect.poll(() => host.getByTestId('session-devices').textContent()).toContain('Remote · computer');

    await remote.locator('[data-paragraph="1"]').click();
    await expect.poll(() => hostWord(host)).toBe(5);
    await expect.poll(() => remote.locator('[data-paragraph="1"]').getAttribute('aria-current')).toBe('true');

    await remote.getByTestId('remote-start').click();
    await expect.poll(() => host.getByTestId('prompter-play').getAttribute('aria-label')).toBe('Pause');
    await expect.poll(() => remote.getByTestId('remote-status').textContent()).toBe('Scrolling at 60 words a minute');

    const prompter = await joinAs(joinUrl, 'prompter');
    await prompter.locator('[data-testid="prompter-role-screen"] [data-i="12"]').waitFor({ timeout: 15_000 });
    const shown = () =>
      prompter.evaluate(() => Number(document.querySelector('[data-testid="prompter-role-screen"] .current')?.getAttribute('data-i') ?? -1));
    await remote.getByTestId('remote-start').click(); // stop
    await expect.poll(() => host.getByTestId('prompter-play').getAttribute('aria-label')).not.toBe('Pause');
    const stoppedAt = await hostWord(host);
    await expect.poll(shown).toBe(stoppedAt);
    await expect.poll(() => prompter.getByTestId('joined-title').textContent()).toContain('Prompter · Talk');
  });

  it('a prompter whose script piece the relay dropped asks for it again and shows the script', async () => {
    const { page: host, joinUrl } = await hostPage();
    const room = joinUrl.split('/j/')[1];
    service().relay.fault(room, { dropNext: 'piece' });
    const prompter = await joinAs(joinUrl, 'prompter');
    // The next state after 10 s without the text sends "need" again (the 20 s tick at the latest).
    await prompter.locator('[data-testid="prompter-role-screen"] [data-i="12"]').waitFor({ timeout: 60_000 });
    const seen = service().relay.room(room)!.seen;
    expect(seen.get('need')).toBeGreaterThanOrEqual(2);
    expect(seen.get('piece')).toBeGreaterThanOrEqual(2);
    await expect.poll(() => prompter.getByTestId('joined-title').textContent()).toContain('Prompter · Talk');
  }, 90_000);

  it('joined devices see the session end, and a dropped host socket comes back with both in their roles', async () => {
    const { page: host, joinUrl } = await hostPage();
    const remote = await joinAs(joinUrl, 'remote');
    const prompter = await joinAs(joinUrl, 'prompter');
    const devices = host.getByTestId('session-devices');
    await expect.poll(() => devices.textContent()).toMatch(/Remote · computer[\s\S]*Prompter · computer/);
    const room = joinUrl.split('/j/')[1];
    service().relay.fault(room, { dropSocket: 'host' });
    await expect.poll(() => host.getByTestId('session-connection').textContent(), { timeout: 15_000 }).toBe('Connected');
    await expect.poll(() => devices.textContent()).toMatch(/Remote · computer[\s\S]*Prompter · computer/);
    await remote.getByTestId('remote-start').click();
    await expect.poll(() => host.getByTestId('prompter-play').getAttribute('aria-label')).toBe('Pause');

    await host.getByTestId('session-end').click();
    await remote.getByTestId('join-ended').waitFor();
    await prompter.getByTestId('join-ended').waitFor();
  });

  it('a joined frame speaking for another device never reaches the host', async () => {
    const { page: host, joinUrl } = await hostPage();
    const room = joinUrl.split('/j/')[1];
    // A stranger in the room claims to be the remote and asks the prompter to start.
    const stranger = await newPage();
    await stranger.goto(`${service().url}/health`);
    await stranger.evaluate(
      async ({ room, remoteId }) => {
        const ws = new WebSocket(`${location.origin.replace('http', 'ws')}/v1/relay/${room}?peer=stranger1`);
        await new Promise((r) => (ws.onopen = r));
        ws.send(JSON.stringify({ v: 1, t: 'ask', id: remoteId, ask: { do: 'start' } }));
        ws.send(JSON.stringify({ v: 1, t: 'ask', id: 'host', ask: { do: 'start' } }));
        ws.send('sync-ping');
        await new Promise((r) => (ws.onmessage = r));
      },
      { room, remoteId: 'someone-else' },
    );
    expect(service().relay.refused.filter((r) => r === 'frame')).toHaveLength(2);
    expect(await host.getByTestId('prompter-play').getAttribute('aria-label')).not.toBe('Pause');
  });
});
