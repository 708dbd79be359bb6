// Signing in and the account screen in a browser page served by the service stand-in (the
// page talks to its own origin, with the stand-in's session cookie).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import jsQR from 'jsqr';
import { base32Decode, totp } from '../../../tools/service-standin/standin.mjs';
import { useStandIn } from './standin';
import { useBrowser } from './support';

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await browser().newContext();
  service().cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  page = await context.newPage();
  await page.goto(`${service().url}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
});
afterEach(async () => {
  await context.close();
});

const dialog = () => page.locator('[data-testid="sign-in-dialog"]');
const fill = async (testid: string, text: string) => {
  const input = page.locator(`[data-testid="${testid}"] input`);
  await input.fill(text);
};

const menuButton = () => page.locator('[data-testid="account-menu-button"]');
async function chooseFromMenu(text: string): Promise<void> {
  await menuButton().click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: text }).click();
}

async function openSettingsTab(): Promise<void> {
  await chooseFromMenu('Account');
  await page.locator('[data-testid="account-screen"]').waitFor();
  await page.locator('sl-tab[panel="settings"]').click();
}

async function signIn(): Promise<void> {
  await chooseFromMenu('Sign in');
  await dialog().locator('[data-mode="signIn"]').waitFor();
  await fill('sign-in-email', 'ada@example.org');
  await fill('sign-in-password', 'long password');
  await page.locator('[data-testid="sign-in-send"]').click();
  await menuButton().filter({ hasText: 'Ada' }).waitFor();
}

describe('signing in', () => {
  it('checks the form first, shows the service\'s refusal, then signs in', async () => {
    await chooseFromMenu('Sign in');
    await page.locator('[data-testid="sign-in-send"]').click();
    await expect.poll(() => dialog().locator('.problem').innerText()).toBe('Enter your email address.');
    await fill('sign-in-email', 'ada@example.org');
    await fill('sign-in-password', 'wrong password');
    await page.locator('[data-testid="sign-in-send"]').click();
    await expect.poll(() => dialog().locator('[data-testid="sign-in-error"]').innerText()).toContain("don't match");
    await fill('sign-in-password', 'long password');
    await page.locator('[data-testid="sign-in-send"]').click();
    await menuButton().filter({ hasText: 'Ada' }).waitFor();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('cloud.account')!).user.email)).toBe('ada@example.org');
    // The browser's session lives in its cookie; nothing of it is kept in local storage.
    expect(await page.evaluate(() => localStorage.getItem('cloud.token'))).toBeNull();
  });
});

describe('the account screen', () => {
  it('turns on two-step sign-in with the QR code it shows, and signs in with a code made from it', async () => {
    await signIn();
    await openSettingsTab();
    await page.locator('[data-testid="two-step-on"]').click();
    await fill('two-step-password', 'long password');
    await page.locator('[data-testid="two-step-next"]').click();
    const qr = page.locator('[data-testid="two-step-qr"]');
    await qr.waitFor();
    // The screenshot's pixels, read back through the page's own image decoder.
    const shot = (await qr.screenshot()).toString('base64');
    const pixels = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      return { width: img.width, height: img.height, data: Array.from(g.getImageData(0, 0, img.width, img.height).data) };
    }, shot);
    const decoded = jsQR(new Uint8ClampedArray(pixels.data), pixels.width, pixels.height);
    const uri = await qr.getAttribute('data-uri');
    expect(decoded?.data).toBe(uri);
    const secret = new URL(decoded!.data).searchParams.get('secret')!;
    await fill('two-step-code', totp(base32Decode(secret)));
    await page.locator('[data-testid="two-step-next"]').click();
    await expect.poll(() => page.locator('[data-testid="backup-codes"] li').count()).toBe(10);
  });

  it('enables deleting only for the account\'s own address, in any letter case', async () => {
    await signIn();
    await openSettingsTab();
    await page.locator('[data-testid="account-delete"]').click();
    const confirm = page.locator('[data-testid="delete-confirm"]');
    const disabled = () => confirm.evaluate((b) => (b as HTMLButtonElement).disabled);
    for (const [typed, off] of [
      ['ada@example.com', true],
      ['  ADA@Example.org ', false],
    ] as const) {
      await fill('delete-typed', typed);
      await expect.poll(disabled).toBe(off);
    }
    await confirm.click();
    await menuButton().filter({ hasText: 'Sign in, settings and help' }).waitFor();
    expect(service().requests.some((r) => r.method === 'DELETE' && r.path === '/v1/me')).toBe(true);
  });

  it('makes a large photograph a picture of at most 49,152 characters', async () => {
    await signIn();
    await openSettingsTab();
    const big = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 3000;
      c.height = 2000;
      const g = c.getContext('2d')!;
      // Soft light and shapes, as a photograph has: large, but smooth.
      const sky = g.createLinearGradient(0, 0, 0, 2000);
      sky.addColorStop(0, '#4a78c2');
      sky.addColorStop(1, '#f2c58a');
      g.fillStyle = sky;
      g.fillRect(0, 0, 3000, 2000);
      for (let i = 0; i < 4; i++) {
        const r = g.createRadialGradient(700 * i, 900, 10, 700 * i, 900, 500);
        r.addColorStop(0, `hsl(${(i * 37) % 360} 60% 60% / 0.8)`);
        r.addColorStop(1, 'transparent');
        g.fillStyle = r;
        g.fillRect(0, 0, 3000, 2000);
      }
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/jpeg', 0.92));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    });
    await page.locator('[data-testid="account-picture-file"]').setInputFiles({ name: 'photo.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(big) });
    await expect.poll(() => page.locator('[data-testid="account-message"]').innerText()).toBe('Your profile picture is saved.');
    const put = service().requests.find((r) => r.method === 'PUT' && r.path === '/v1/me/picture');
    const picture = (put?.body as { picture: string }).picture;
    expect(picture.length).toBeLessThanOrEqual(49_152);
    expect(picture).toMatch(/^data:image\/(webp|jpeg);base64,/);
  });
});

describe('the account menu', () => {
  const items = async () => {
    await menuButton().click();
    const menu = page.locator('[data-testid="account-menu"] sl-menu');
    await menu.locator('sl-menu-item').first().waitFor();
    const texts = await menu.evaluate((m) =>
      [...m.children].map((c) => (c.localName === 'sl-divider' ? '—' : (c.firstChild?.textContent ?? c.textContent ?? '').trim())),
    );
    // Reopening while it still fades out would leave it hidden, so the fade-out is awaited.
    const hidden = page.evaluate(
      () => new Promise((done) => document.querySelector('[data-testid="account-menu"]')!.addEventListener('sl-after-hide', done, { once: true })),
    );
    await page.keyboard.press('Escape');
    await hidden;
    return texts;
  };

  it('offers signing in while signed out, and the account and signing out once signed in', async () => {
    expect(await menuButton().innerText()).toContain('Sign in, settings and help');
    expect(await items()).toEqual(['Sign in', 'Settings', 'Help']);
    await signIn();
    expect(await items()).toEqual(['ada@example.org', 'Account', 'Settings', 'Help', '—', 'Sign out']);
    await chooseFromMenu('Sign out');
    await menuButton().filter({ hasText: 'Sign in, settings and help' }).waitFor();
    expect(service().requests.some((r) => r.method === 'POST' && r.path === '/api/auth/sign-out')).toBe(true);
  });
});

describe('changing the e-mail address', () => {
  it('takes a code from the current address, then one from the new address, and refuses a wrong one', async () => {
    await signIn();
    await openSettingsTab();
    const mail = (to: string, kind: string) => service().cloud.mailbox.filter((m) => m.to === to && m.kind === kind).at(-1)!.code;
    const change = page.locator('[data-testid="email-change"]');
    expect(await change.locator('p').innerText()).toContain('Your email is ada@example.org.');
    await page.locator('[data-testid="email-change-start"]').click();
    await page.locator('[data-step="current"]').waitFor();
    const send = page.locator('[data-testid="email-send-new"]');
    const disabled = (b: typeof send) => b.evaluate((x) => (x as HTMLButtonElement).disabled);
    await fill('email-new', 'ada.new@example.org');
    await fill('email-code', '123');
    await expect.poll(() => disabled(send)).toBe(true);
    await fill('email-code', mail('ada@example.org', 'verify'));
    await expect.poll(() => disabled(send)).toBe(false);
    await send.click();
    await page.locator('[data-step="new"]').waitFor();
    expect(await change.locator('p').innerText()).toBe('Now enter the code we sent to ada.new@example.org.');

    const good = mail('ada.new@example.org', 'change');
    await fill('email-code', good === '000000' ? '111111' : '000000');
    await page.locator('[data-testid="email-change-it"]').click();
    await expect.poll(() => page.locator('[data-testid="account-message"]').innerText()).toBe('That code is wrong or has expired.');
    await fill('email-code', good);
    await page.locator('[data-testid="email-change-it"]').click();
    await expect.poll(() => page.locator('[data-testid="account-message"]').innerText()).toBe('Your email is now ada.new@example.org.');
    await page.locator('[data-step="idle"]').waitFor();
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('cloud.account')!).user.email)).toBe('ada.new@example.org');
  });
});

describe('the agreement before uploading', () => {
  // The page keeps the pending answer; the test reads it once the dialog is done.
  const ask = () =>
    page.evaluate(() => {
      const w = window as unknown as { asked?: Promise<boolean>; quorvelServices: () => Promise<any> };
      w.asked = w.quorvelServices().then((s) => s.accountStore.ensureAgreed());
    });
  const answer = () => page.evaluate(() => (window as unknown as { asked: Promise<boolean> }).asked);

  it('answers no when closed without agreeing, and yes once agreed, which the service records', async () => {
    service().cloud.accounts.get('ada@example.org')!.mustAgree = true;
    await signIn();
    const agreement = page.locator('[data-testid="agreement-dialog"]');
    const agree = agreement.locator('[data-testid="agreement-agree"]');

    await ask();
    await agreement.locator('[data-testid="policy-notice"]').waitFor();
    expect(await agreement.locator('[data-testid="policy-notice"] p').innerText()).toBe(
      'Images and videos you upload are checked for known child sexual abuse material. Matches are reported to the National Center for Missing & Exploited Children, and the account is closed. Read the acceptable use policy.',
    );
    expect(await agreement.locator('[data-testid="policy-link"]').getAttribute('href')).toMatch(/\/acceptable-use$/);
    expect(await agree.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await agreement.locator('sl-button', { hasText: 'Cancel' }).click();
    expect(await answer()).toBe(false);
    expect(service().cloud.accounts.get('ada@example.org')!.mustAgree).toBe(true);

    // A new ask starts unticked.
    await ask();
    await expect.poll(() => agreement.evaluate((d) => (d as HTMLElement & { open: boolean }).open)).toBe(true);
    expect(await agreement.locator('[data-testid="policy-agree"]').evaluate((c) => (c as HTMLInputElement).checked)).toBe(false);
    await agreement.locator('[data-testid="policy-agree"]').click();
    await expect.poll(() => agree.evaluate((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    await agree.click();
    expect(await answer()).toBe(true);
    expect(service().cloud.accounts.get('ada@example.org')!.mustAgree).toBe(false);
    // Once agreed, nothing is asked.
    await ask();
    expect(await answer()).toBe(true);
  });

  it('shows a failed agreement in the dialog and keeps it open', async () => {
    service().cloud.accounts.get('ada@example.org')!.mustAgree = true;
    service().cloud.fault('POST', '/v1/me/policy', { status: 503 });
    await signIn();
    const agreement = page.locator('[data-testid="agreement-dialog"]');
    await ask();
    await agreement.locator('[data-testid="policy-agree"]').click();
    await agreement.locator('[data-testid="agreement-agree"]').click();
    await expect.poll(() => agreement.locator('[data-testid="agreement-error"]').innerText()).toContain("aren't answering right now");
    expect(await agreement.evaluate((d) => (d as HTMLElement & { open: boolean }).open)).toBe(true);
  });
});

describe('the "/app-sign-in" page', () => {
  it.each([
    ['?code=c0de', "You're signed in", 'Go back to the Quorvel app to continue. You can close this tab.', 'quorvel://signed-in?code=c0de'],
    ['', "That sign-in didn't work", 'Go back to the Quorvel app and try again, or sign in with your email.', 'quorvel://signed-in?error=no_code'],
    ['?error=server_error&error_description=Try+later', "That sign-in didn't work", 'Try later', 'quorvel://signed-in?error=server_error&error_description=Try+later'],
  ])('with %j says what happened, drops the query and offers the way back', async (query, heading, text, link) => {
    await page.goto(`${service().url}/app-sign-in${query}`);
    const shown = page.locator('[data-testid="app-sign-in"]');
    await shown.waitFor();
    expect(await shown.locator('h1').innerText()).toBe(heading);
    expect(await shown.locator('p').innerText()).toBe(text);
    expect(await shown.locator('[data-testid="open-app"]').evaluate((b) => (b as HTMLAnchorElement).href)).toBe(link);
    expect(new URL(page.url()).search).toBe('');
  });
});
