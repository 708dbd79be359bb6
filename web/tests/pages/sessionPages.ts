// Pages of a device session for page tests: a signed-in host page with its prompter, and pages
// joined in their own browser contexts, all through the stand-in's relay.
import { afterEach, beforeEach, expect } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser, withServices } from './support';

export const script = 'One two three four five.\n\nSix seven eight nine ten.\n\nEleven twelve thirteen.';

export interface JoinOptions {
  /** A 640×360 camera, for tests that record its picture live on a loaded machine. */
  smallCamera?: boolean;
  /** Runs in the joined page before its own scripts. */
  init?: () => void;
}

export function useSessionPages() {
  const browser = useBrowser();
  const service = useStandIn();
  const contexts: BrowserContext[] = [];

  beforeEach(() => {
    service().cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  });
  afterEach(async () => {
    for (const c of contexts.splice(0)) await c.close();
  });

  async function newPage(options: { userAgent?: string } = {}): Promise<Page> {
    const context = await browser().newContext(options);
    contexts.push(context);
    // Tests name no public ICE server.
    await context.addInitScript(() => localStorage.setItem('sessions.iceServers', '[]'));
    return context.newPage();
  }

  /** A signed-in main page with a prompter over an in-memory script, in timed mode; without
   *  WebRTC it stands for the desktop app on Linux. */
  async function hostPage({ webrtc = true, userAgent }: { webrtc?: boolean; userAgent?: string } = {}): Promise<{ page: Page; joinUrl: string }> {
    const page = await newPage({ userAgent });
    if (!webrtc) await page.addInitScript(() => delete (window as { RTCPeerConnection?: unknown }).RTCPeerConnection);
    await page.goto(`${service().url}/`);
    await page.waitForSelector('#app > *', { timeout: 30_000 });
    await page.locator('[data-testid="account-menu-button"]').click();
    await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Sign in' }).click();
    await page.locator('[data-testid="sign-in-email"] input').fill('ada@example.org');
    await page.locator('[data-testid="sign-in-password"] input').fill('long password');
    await page.locator('[data-testid="sign-in-send"]').click();
    await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).waitFor();
    await withServices(
      page,
      (s, text: string) => {
        s.prompter.useDrivenRecognizer();
        s.prompter.updatePrompterSettings({ mode: 'timed', wpm: 60, scriptPath: null });
        const holder = document.createElement('div');
        holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
        document.body.append(holder);
        (window as any).__screen = s.prompter.mountPrompterScreen(holder, { 'Scripts/Talk.txt': text });
      },
      script,
    );
    await page.waitForSelector('[data-i="0"]');
    await page.getByTestId('use-another-device').click();
    const joinUrl = () =>
      page.evaluate(() => (document.querySelector('[data-testid="session-join-link"]') as HTMLInputElement | null)?.value ?? '');
    await expect
      .poll(joinUrl, { timeout: 15_000, message: await page.getByTestId('session-dialog').innerText() })
      .toMatch(/\/j\/[A-Za-z0-9_-]{16,}$/);
    return { page, joinUrl: await joinUrl() };
  }

  /** A join page showing its role chooser once the host's state is in. */
  async function openJoin(joinUrl: string, { smallCamera = false, init }: JoinOptions = {}): Promise<Page> {
    const page = await newPage();
    if (init) await page.addInitScript(init);
    if (smallCamera)
      await page.addInitScript(() => {
        const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = (c) =>
          open(c?.video ? { ...c, video: { width: { exact: 640 }, height: { exact: 360 } } } : c);
      });
    await page.goto(joinUrl);
    await page.getByTestId('role-chooser').waitFor({ timeout: 30_000 });
    await expect.poll(() => page.getByTestId('join-notice').count()).toBe(0);
    return page;
  }

  async function joinAs(joinUrl: string, role: 'remote' | 'prompter' | 'camera', options: JoinOptions = {}): Promise<Page> {
    const page = await openJoin(joinUrl, options);
    await page.getByTestId(`role-${role}`).click();
    return page;
  }

  return { service, newPage, hostPage, openJoin, joinAs };
}
