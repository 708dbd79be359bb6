// Signing in against the stand-in: password, two-step, sign-up with an invite, reset by a
// mailed code, and the desktop's browser sign-in with its proof key and deep link.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStandIn, totp, base32Decode, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { createCloudClient, CloudError } from '../../../src/online/client';
import { AccountStore, SignInCancelled, takeInvite, takeInviteLink } from '../../../src/online/account.svelte';
import { appSignInReturn, buildSignInLink, challengeOf, makeProofKey, parseSignInLink, parseSignInQuery } from '../../../src/online/signInLink';
import { memoryStorage } from '../../support/memoryStorage';

let service: StandIn;
let token: string | null;
let store: AccountStore;

beforeEach(async () => {
  vi.stubGlobal('localStorage', memoryStorage());
  service = await startStandIn();
  token = null;
  const request = createCloudClient({
    base: service.url,
    token: async () => token,
    onToken: async (t) => void (token = t),
    sendVersion: false,
  });
  store = new AccountStore(request, () => service.url);
});
afterEach(async () => {
  await service.close();
  vi.unstubAllGlobals();
});

describe('proof keys and sign-in links', () => {
  it('computes the challenge of RFC 7636 Appendix B', () => {
    const octets = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
    expect(makeProofKey(() => new Uint8Array(octets))).toEqual({
      verifier: 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk',
      challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
    });
    expect(challengeOf('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
    expect(makeProofKey().verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
  });

  it('checks the TOTP function on the vectors of RFC 6238', () => {
    const key = new TextEncoder().encode('12345678901234567890');
    for (const [t, code] of [
      [59, '94287082'],
      [1111111109, '07081804'],
      [1234567890, '89005924'],
      [20000000000, '65353130'],
    ] as const) {
      expect(totp(key, t * 1000, { digits: 8 })).toBe(code);
    }
  });

  it.each([
    ['quorvel://signed-in?code=abc', { code: 'abc' }],
    ['quorvel://signed-in?error=Server_Error&error_description=Nope', { error: 'Server_Error', description: 'Nope' }],
    ['QUORVEL://SIGNED-IN?code=abc', { code: 'abc' }],
    ['quorvel://j/room?code=abc', null],
    ['https://signed-in?code=abc', null],
    ['quorvel://signed-in', null],
    ['not a url', null],
  ])('%s', (link, result) => {
    expect(parseSignInLink(link)).toEqual(result);
    if (result) expect(parseSignInLink(buildSignInLink(result))).toEqual(result);
  });

  it('reads a bare "/app-sign-in" query as nothing (the page then sends "no_code")', () => {
    expect(parseSignInQuery('')).toBeNull();
  });

  it.each([
    ['', { error: 'no_code', description: null }, 'quorvel://signed-in?error=no_code'],
    ['?state=x', { error: 'no_code', description: null }, 'quorvel://signed-in?error=no_code'],
    ['?code=a%2Bb', { code: 'a+b' }, 'quorvel://signed-in?code=a%2Bb'],
    ['?error=Server_Error&error_description=Try+later', { error: 'Server_Error', description: 'Try later' }, 'quorvel://signed-in?error=Server_Error&error_description=Try+later'],
  ])('the "/app-sign-in" page with %j hands the app its result', (query, result, link) => {
    expect(appSignInReturn(query)).toEqual({ result, link });
    expect(parseSignInLink(link)).toEqual(result);
  });
});

describe('invite links', () => {
  it.each([
    ['app://main/index.html?invite=AB12-CD34', 'AB12-CD34', 'app://main/index.html'],
    ['app://main/?view=library&invite=%20X9%20&tab=orgs#top', 'X9', 'app://main/?view=library&tab=orgs#top'],
    ['app://main/?invite=', '', 'app://main/'],
  ])('takes the code out of %s, keeping the rest', (href, code, rest) => {
    expect(takeInvite(href)).toEqual({ code, rest });
  });
  it.each(['app://main/?view=library', 'not an address'])('finds none in %s', (href) => {
    expect(takeInvite(href)).toBeNull();
  });

  it.each([
    ['signed out', false, ['JOIN-1'], null],
    ['signed in', true, [], 'JOIN-1'],
  ])('leaves the address and, %s, goes where it is used', async (_, signedIn, signUps, pending) => {
    service.cloud.addAccount({ email: 'ada@example.org', password: 'long password' });
    if (signedIn) await store.signIn('ada@example.org', 'long password');
    const addresses: string[] = [];
    vi.stubGlobal('location', { href: 'app://main/?invite=JOIN-1&view=library' });
    vi.stubGlobal('history', { state: null, replaceState: (_s: unknown, _t: string, url: string) => addresses.push(url) });
    const opened: string[] = [];
    try {
      await takeInviteLink((code) => opened.push(code), store);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(addresses).toEqual(['app://main/?view=library']);
    expect(opened).toEqual(signUps);
    expect(store.pendingInvite).toBe(pending);
  });
});

describe('the account store', () => {
  it('signs in with a password, keeps the record, and signs out', async () => {
    service.cloud.addAccount({ email: 'ada@example.org', password: 'long password' });
    await expect(store.signIn('ada@example.org', 'wrong one')).rejects.toBeInstanceOf(CloudError);
    expect(await store.signIn('ada@example.org', 'long password')).toBe('in');
    expect(store.status).toBe('signedIn');
    expect(JSON.parse(localStorage.getItem('cloud.account')!).user.email).toBe('ada@example.org');
    await store.signOut();
    expect(store.me).toBeNull();
    expect(localStorage.getItem('cloud.account')).toBeNull();
  });

  it('turns two-step on with the shown secret, then signs in with a code from it and a backup code once', async () => {
    service.cloud.addAccount({ email: 'ada@example.org', password: 'long password' });
    await store.signIn('ada@example.org', 'long password');
    const { totpURI, backupCodes } = await store.startTwoFactor('long password');
    const secret = new URL(totpURI).searchParams.get('secret')!;
    const code = () => totp(base32Decode(secret));
    await store.confirmTwoFactor(code().replace(/(\d{3})/, '$1 '));
    expect(store.me?.user.twoFactor).toBe(true);
    await store.signOut();

    expect(await store.signIn('ada@example.org', 'long password')).toBe('code');
    await expect(store.finishSignIn('000000')).rejects.toMatchObject({ code: 'INVALID_CODE', message: "That code didn't work. Type the one your authenticator app shows now." });
    await store.finishSignIn(` ${code().split('').join(' ')} `);
    expect(store.status).toBe('signedIn');
    await store.signOut();

    await store.signIn('ada@example.org', 'long password');
    await store.finishSignIn(backupCodes[0], true);
    await store.signOut();
    await store.signIn('ada@example.org', 'long password');
    await expect(store.finishSignIn(backupCodes[0], true)).rejects.toMatchObject({ code: 'INVALID_BACKUP_CODE' });
  });

  it('makes an account with an invite code when sign-ups need one', async () => {
    service.cloud.invitesOnly = true;
    service.cloud.invites.add('K7QX-M2PD-9VTR');
    const form = { name: 'Ada', email: 'ada@example.org', password: 'long password' };
    await expect(store.signUp(form)).rejects.toMatchObject({ code: 'signups_closed' });
    await store.signUp({ ...form, inviteCode: 'K7QX-M2PD-9VTR' });
    expect(store.me?.user.name).toBe('Ada');
  });

  it('sets a new password with the code from the mailbox', async () => {
    service.cloud.addAccount({ email: 'ada@example.org', password: 'old password' });
    await store.requestReset('ada@example.org');
    const mail = service.cloud.mailbox.find((m) => m.to === 'ada@example.org')!;
    await expect(store.resetPassword('ada@example.org', '000000', 'new password')).rejects.toBeInstanceOf(CloudError);
    expect(await store.resetPassword('ada@example.org', mail.code, 'new password')).toBe('in');
    expect(store.signedIn).toBe(true);
  });

  it('signs in through the browser, and a stray or replayed link signs no one in', async () => {
    service.cloud.addAccount({ email: 'ada@example.org' });
    service.cloud.browserUser = 'ada@example.org';
    let returned = '';
    // The system browser: follows the start address to "/app-sign-in", whose page sends the deep link.
    const browser = async (url: string) => {
      const res = await fetch(url, { redirect: 'manual' });
      const page = new URL(res.headers.get('location')!);
      returned = appSignInReturn(page.search).link;
      queueMicrotask(() => store.deliver(parseSignInLink(returned)));
    };
    store.deliver(parseSignInLink('quorvel://signed-in?code=stray')); // nothing pending: nothing happens
    expect(store.signedIn).toBe(false);
    await store.signInThroughBrowser('google', browser);
    expect(store.me?.user.email).toBe('ada@example.org');
    await store.signOut();

    // The same link again: the code was used once.
    const replay = store.signInThroughBrowser('google', async () => queueMicrotask(() => store.deliver(parseSignInLink(returned))));
    await expect(replay).rejects.toMatchObject({ status: 400 });
    expect(store.signedIn).toBe(false);

    service.cloud.browserUser = null;
    await expect(store.signInThroughBrowser('google', browser)).rejects.toBeInstanceOf(SignInCancelled);
    const failing = store.signInThroughBrowser('google', async () =>
      queueMicrotask(() => store.deliver(parseSignInLink('quorvel://signed-in?error=Server_Error&error_description=Down'))),
    );
    await expect(failing).rejects.toMatchObject({ status: 403, code: 'server_error', message: 'Down' });
  });

  it('stays signed in but offline when a refresh fails, and signs out on 401', async () => {
    const { token: t } = service.cloud.addAccount({ email: 'ada@example.org' });
    token = t;
    store.status = 'checking';
    store.me = { user: { userId: 'x', name: '', email: '', picture: null, emailVerified: true, twoFactor: false }, orgs: [], admin: false, impersonatedBy: null, mustConfirmEmail: false, mustAgree: false, sharingOff: false, library: false, storage: null };
    service.cloud.fault('GET', '/v1/me', { status: 503, times: 1 });
    await store.refresh();
    expect(store.status).toBe('offline');
    await store.refresh();
    expect(store.status).toBe('signedIn');
    token = 'stale';
    await store.refresh();
    expect(store.status).toBe('signedOut');
  });
});
