// Who is signed in: the account record as the service describes it, its cached copy, and
// every account operation. Tokens arrive in `set-auth-token` answers and are kept by the
// client, never here.
import { translatable, translate, resolveLanguage } from '../core/i18n';
import { invoke, listen } from '../host';
import { openUrl } from '../host/plugins/opener';
import { appTarget, inApp } from '../shell/platform';
import { CloudError, cloudOrigin, cloudRequest, errorText, type CloudRequest } from './client';
import { impersonationToken, setImpersonationToken, setSessionToken } from './token.svelte';
import { makeProofKey, parseSignInLink, type SignInResult } from './signInLink';

export const ACCOUNT_KEY = 'cloud.account';
export const PICTURE_KEY = 'cloud.picture';

export interface AccountRecord {
  user: { userId: string; name: string; email: string; picture: string | null; emailVerified: boolean; twoFactor: boolean };
  orgs: OrgEntry[];
  admin: boolean;
  impersonatedBy: unknown;
  mustConfirmEmail: boolean;
  mustAgree: boolean;
  sharingOff: boolean;
  library: boolean;
  /** The user's own storage; null when the service didn't say. */
  storage: { usedBytes: number; limitBytes: number | null } | null;
}

export interface OrgEntry {
  id: string;
  name: string;
  role: string;
  active?: boolean;
  keeps?: unknown;
  storage?: { canUpload?: boolean; usedBytes?: number; perPersonBytes?: number | null; full?: boolean };
}

const orgStorage = (s: Record<string, unknown>): OrgEntry['storage'] => ({
  canUpload: s.canUpload === true,
  usedBytes: typeof s.usedBytes === 'number' ? s.usedBytes : 0,
  perPersonBytes: typeof s.perPersonBytes === 'number' ? s.perPersonBytes : null,
  full: s.full === true,
});

const bytes = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
const ownStorage = (s: Record<string, unknown>): AccountRecord['storage'] => ({ usedBytes: bytes(s.usedBytes) ?? 0, limitBytes: bytes(s.limitBytes) });

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The account record of a "/v1/me" answer, checked; anything else is refused. */
export function checkAccount(v: unknown): AccountRecord | null {
  if (!isObject(v) || !isObject(v.user)) return null;
  const u = v.user;
  if (typeof u.userId !== 'string' || u.userId === '' || typeof u.email !== 'string') return null;
  const orgs = Array.isArray(v.orgs)
    ? v.orgs.filter(isObject).flatMap((o) =>
        typeof o.id === 'string' && typeof o.name === 'string'
          ? [{ id: o.id, name: o.name, role: typeof o.role === 'string' ? o.role : 'viewer', active: o.active === true, storage: isObject(o.storage) ? orgStorage(o.storage) : {}, keeps: o.keeps }]
          : [],
      )
    : [];
  return {
    user: {
      userId: u.userId,
      name: typeof u.name === 'string' ? u.name : '',
      email: u.email,
      picture: typeof u.picture === 'string' ? u.picture : null,
      emailVerified: u.emailVerified === true,
      twoFactor: u.twoFactor === true,
    },
    orgs,
    admin: v.admin === true,
    impersonatedBy: v.impersonatedBy ?? null,
    mustConfirmEmail: v.mustConfirmEmail === true,
    mustAgree: v.mustAgree === true,
    sharingOff: v.sharingOff === true,
    library: v.library === true,
    storage: isObject(v.storage) ? ownStorage(v.storage) : null,
  };
}

const TWO_STEP: Record<string, string> = {
  INVALID_CODE: translatable("That code didn't work. Type the one your authenticator app shows now."),
  INVALID_BACKUP_CODE: translatable("That backup code didn't work. Each backup code works only once, so check it or try another."),
  INVALID_TWO_FACTOR_COOKIE: translatable('That took too long. Sign in again.'),
  TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE: translatable('Too many tries. Sign in again.'),
  ACCOUNT_TEMPORARILY_LOCKED: translatable('Too many wrong codes. Wait 15 minutes, then sign in again.'),
  INVALID_PASSWORD: translatable("That password isn't right."),
  SESSION_NOT_FRESH: translatable('You signed in on this device more than a day ago. Sign out and back in, then try again.'),
  TOTP_ALREADY_ENABLED: translatable('Two-step sign-in is already on.'),
};
const TOO_FAST = translatable('Too many tries at once. Wait 10 seconds, then try again.');
const NO_EMAIL = translatable("Quorvel's servers can't send email yet, so there's no code to send. Write to us for help.");
const SIGN_IN_FAILED = translatable("That sign-in didn't work. Try again, or use your email.");

/** A two-step call's failure with the sentence for its code. */
export function twoStepError(e: unknown): unknown {
  if (!(e instanceof CloudError)) return e;
  const text = e.status === 429 ? TOO_FAST : TWO_STEP[e.code];
  return text ? new CloudError(e.status, e.code, translate(text), e.detail) : e;
}

function emailError(e: unknown): unknown {
  return e instanceof CloudError && e.status === 404 ? new CloudError(404, 'no_email', translate(NO_EMAIL)) : e;
}

export class SignInCancelled extends Error {
  constructor() {
    super('Sign-in cancelled.');
    this.name = 'SignInCancelled';
  }
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}
function readJson(key: string): unknown {
  try {
    const t = storage()?.getItem(key);
    return t ? JSON.parse(t) : null;
  } catch {
    return null;
  }
}
function write(key: string, value: unknown): void {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, JSON.stringify(value));
  } catch {
    /* refused */
  }
}

export type AccountStatus = 'checking' | 'signedIn' | 'signedOut' | 'offline';

export class AccountStore {
  me = $state<AccountRecord | null>(null);
  status = $state<AccountStatus>('signedOut');
  error = $state<string | null>(null);
  picture = $state<string | null>(null);
  pendingInvite = $state<string | null>(null);
  #pictureOf: { userId: string; version: string } | null = null;
  #lastRefresh = 0;
  #twoStepToken: string | null = null;
  #pending: ((r: SignInResult | null) => void) | null = null;
  #listening = false;
  #agreement: (() => Promise<boolean>) | null = null;

  constructor(
    private request: CloudRequest = cloudRequest,
    private origin: () => string = cloudOrigin,
  ) {
    this.me = checkAccount(readJson(ACCOUNT_KEY));
    this.status = this.me ? 'checking' : 'signedOut';
    const p = readJson(PICTURE_KEY);
    if (isObject(p) && typeof p.url === 'string' && typeof p.userId === 'string' && typeof p.version === 'string') {
      this.picture = p.url;
      this.#pictureOf = { userId: p.userId, version: p.version };
    }
  }

  get signedIn() {
    return this.me !== null;
  }
  get unconfirmed() {
    return this.me?.mustConfirmEmail === true;
  }
  get mustAgree() {
    return this.me?.mustAgree === true;
  }
  get sharingOff() {
    return this.me?.sharingOff === true;
  }
  get impersonating() {
    return this.me?.impersonatedBy ?? null;
  }

  async #keep(v: unknown): Promise<void> {
    const record = checkAccount(v);
    if (!record) throw new CloudError(0, 'bad_answer', translate("the service answered in a form this app doesn't know"));
    this.me = record;
    this.status = 'signedIn';
    this.error = null;
    const imp = !!record.impersonatedBy;
    if (!imp) write(ACCOUNT_KEY, record);
    const version = record.user.picture;
    if (!version) {
      if (this.#pictureOf?.userId === record.user.userId) {
        this.picture = null;
        this.#pictureOf = null;
        if (!imp) write(PICTURE_KEY, null);
      }
      return;
    }
    if (this.#pictureOf?.userId === record.user.userId && this.#pictureOf.version === version) return;
    try {
      const answer = await this.request<{ picture?: unknown }>('GET', '/v1/me/picture');
      if (this.me?.user.userId !== record.user.userId) return;
      const url = typeof answer?.picture === 'string' && answer.picture.startsWith('data:image/') ? answer.picture : null;
      this.picture = url;
      this.#pictureOf = { userId: record.user.userId, version };
      if (!imp) write(PICTURE_KEY, url ? { userId: record.user.userId, version, url } : null);
    } catch {
      /* the picture can wait */
    }
  }

  async #load(): Promise<void> {
    this.status = 'checking';
    await this.#keep(await this.request('GET', '/v1/me'));
  }

  async refresh(): Promise<void> {
    if (!this.me && this.status === 'signedOut') return;
    this.#lastRefresh = Date.now();
    try {
      await this.#keep(await this.request('GET', '/v1/me'));
    } catch (e) {
      if (e instanceof CloudError && e.status === 401) {
        if (impersonationToken()) {
          setImpersonationToken(null);
          return this.refresh();
        }
        return this.#signedOut();
      }
      this.status = this.me ? 'offline' : 'signedOut';
      this.error = errorText(e);
    }
  }

  refreshIfStale(ms = 60_000): Promise<void> {
    return Date.now() - this.#lastRefresh > ms ? this.refresh() : Promise.resolve();
  }

  async #signedOut(): Promise<void> {
    this.me = null;
    this.status = 'signedOut';
    this.error = null;
    write(ACCOUNT_KEY, null);
    this.picture = null;
    this.#pictureOf = null;
    write(PICTURE_KEY, null);
    setImpersonationToken(null);
    await setSessionToken(null);
  }

  async signIn(email: string, password: string): Promise<'code' | 'in'> {
    const answer = await this.request<Record<string, unknown>>('POST', '/api/auth/sign-in/email', { email, password });
    if (answer?.twoFactorRedirect) {
      this.#twoStepToken = typeof answer.twoFactorToken === 'string' ? answer.twoFactorToken : null;
      return 'code';
    }
    await this.#load();
    return 'in';
  }

  async finishSignIn(code: string, backup = false): Promise<void> {
    const path = backup ? '/api/auth/two-factor/verify-backup-code' : '/api/auth/two-factor/verify-totp';
    const headers: Record<string, string> = this.#twoStepToken ? { 'X-Quorvel-Two-Factor': this.#twoStepToken } : {};
    try {
      await this.request('POST', path, { code: code.replace(/\s+/g, '') }, headers);
    } catch (e) {
      throw twoStepError(e);
    }
    this.#twoStepToken = null;
    await this.#load();
  }

  async signUp(form: { name: string; email: string; password: string; inviteCode?: string }): Promise<void> {
    await this.request('POST', '/api/auth/sign-up/email', form);
    await this.#load();
    if (form.inviteCode) {
      try {
        await this.request('POST', '/v1/orgs/join', { code: form.inviteCode });
        await this.refresh();
      } catch {
        /* the invite can be used later from the account screen */
      }
    }
  }

  async signOut(): Promise<void> {
    if (this.impersonating) return this.stopImpersonating();
    try {
      await this.request('POST', '/api/auth/sign-out', {});
    } catch {
      /* signed out here either way */
    }
    await this.#signedOut();
  }

  joinWaitlist(email: string): Promise<unknown> {
    return this.request('POST', '/v1/waitlist', { email, platform: inApp() ? (appTarget() ?? 'linux') : 'web', language: resolveLanguage() });
  }
  signups(): Promise<unknown> {
    return this.request('GET', '/v1/signups');
  }

  async #email(path: string, body: unknown): Promise<void> {
    try {
      await this.request('POST', path, body);
    } catch (e) {
      throw emailError(e);
    }
  }
  sendVerification(): Promise<void> {
    return this.#email('/api/auth/email-otp/send-verification-otp', { email: this.me?.user.email, type: 'email-verification' });
  }
  sendCurrentEmailCode(): Promise<void> {
    return this.sendVerification();
  }
  requestEmailChange(newEmail: string, otp: string): Promise<void> {
    return this.#email('/api/auth/email-otp/request-email-change', { newEmail, otp });
  }
  async changeEmail(newEmail: string, otp: string): Promise<void> {
    await this.#email('/api/auth/email-otp/change-email', { newEmail, otp });
    await this.refresh();
  }
  async confirmEmail(otp: string): Promise<void> {
    await this.#email('/api/auth/email-otp/verify-email', { email: this.me?.user.email, otp });
    await this.refresh();
  }
  requestReset(email: string): Promise<void> {
    return this.#email('/api/auth/email-otp/request-password-reset', { email });
  }
  async resetPassword(email: string, otp: string, password: string): Promise<'code' | 'in'> {
    await this.#email('/api/auth/email-otp/reset-password', { email, otp, password });
    return this.signIn(email, password);
  }
  async rename(name: string): Promise<void> {
    await this.request('POST', '/api/auth/update-user', { name });
    await this.refresh();
  }
  async changePassword(current: string, next: string): Promise<void> {
    await this.request('POST', '/api/auth/change-password', { currentPassword: current, newPassword: next, revokeOtherSessions: true });
    await this.refresh();
  }

  async #twoStep<T>(path: string, body: unknown): Promise<T | null> {
    try {
      return await this.request<T>('POST', path, body);
    } catch (e) {
      throw twoStepError(e);
    }
  }
  async startTwoFactor(password: string): Promise<{ totpURI: string; backupCodes: string[] }> {
    const a = await this.#twoStep<Record<string, unknown>>('/api/auth/two-factor/enable', { password });
    if (!a || typeof a.totpURI !== 'string' || !Array.isArray(a.backupCodes)) throw new CloudError(0, 'bad_answer', translate("the service answered in a form this app doesn't know"));
    return { totpURI: a.totpURI, backupCodes: a.backupCodes.filter((c): c is string => typeof c === 'string') };
  }
  async confirmTwoFactor(code: string): Promise<void> {
    await this.#twoStep('/api/auth/two-factor/verify-totp', { code: code.replace(/\s+/g, '') });
    await this.refresh();
  }
  async stopTwoFactor(password: string): Promise<void> {
    await this.#twoStep('/api/auth/two-factor/disable', { password });
    await this.refresh();
  }
  async newBackupCodes(password: string): Promise<string[]> {
    const a = await this.#twoStep<{ backupCodes?: unknown }>('/api/auth/two-factor/generate-backup-codes', { password });
    return Array.isArray(a?.backupCodes) ? a.backupCodes.filter((c): c is string => typeof c === 'string') : [];
  }
  async setPicture(dataUrl: string | null): Promise<void> {
    if (dataUrl === null) await this.request('DELETE', '/v1/me/picture');
    else await this.request('PUT', '/v1/me/picture', { picture: dataUrl });
    await this.refresh();
  }
  async exportData(): Promise<string> {
    return JSON.stringify(await this.request('GET', '/v1/me/export'), null, 2);
  }
  async deleteAccount(): Promise<void> {
    await this.request('DELETE', '/v1/me');
    await this.#signedOut();
  }
  async agreeToPolicy(): Promise<void> {
    await this.request('POST', '/v1/me/policy');
    await this.refresh();
  }
  async stopImpersonating(): Promise<void> {
    try {
      await this.request('POST', '/v1/impersonation/end');
    } catch {
      /* ended here either way */
    }
    setImpersonationToken(null);
    await this.refresh();
  }

  // --- the browser sign-in of the desktop application ---

  /** Settles the pending browser sign-in with a deep link's result (or nothing). */
  deliver(result: SignInResult | null): void {
    const settle = this.#pending;
    this.#pending = null;
    settle?.(result);
  }

  #listen(): void {
    if (this.#listening) return;
    try {
      listen<unknown>('deep-link://new-url', (e) => {
        const links = Array.isArray(e.payload) ? e.payload : [e.payload];
        for (const l of links) {
          const r = parseSignInLink(l);
          if (r) return this.deliver(r);
        }
      });
      this.#listening = true;
    } catch {
      /* the next sign-in tries again */
    }
  }

  async signInThroughBrowser(provider: string, open: (url: string) => Promise<void> = openUrl): Promise<void> {
    this.deliver(null);
    this.#listen();
    const { verifier, challenge } = makeProofKey();
    const waiting = new Promise<SignInResult | null>((done) => (this.#pending = done));
    const start = `${this.origin()}/api/auth/app-sign-in/start?provider=${encodeURIComponent(provider)}&challenge=${encodeURIComponent(challenge)}`;
    try {
      await open(start);
    } catch (e) {
      this.#pending = null;
      throw e;
    }
    const result = await waiting;
    if (!result) throw new SignInCancelled();
    if ('error' in result) {
      if (result.error === 'access_denied') throw new SignInCancelled();
      throw new CloudError(403, result.error.toLowerCase(), result.description ?? translate(SIGN_IN_FAILED));
    }
    await this.request('POST', '/api/auth/app-sign-in/redeem', { code: result.code, verifier });
    await this.#load();
  }

  // --- sharing and policy helpers ---

  setAgreementPrompt(prompt: (() => Promise<boolean>) | null): void {
    this.#agreement = prompt;
  }
  async ensureAgreed(): Promise<boolean> {
    if (!this.mustAgree) return true;
    return this.#agreement ? this.#agreement() : false;
  }
  async sharingErrorText(e: unknown): Promise<string | null> {
    if (!(e instanceof CloudError)) return null;
    if (e.code === 'sharing_off') {
      await this.refresh();
      return translate('Your organization has turned off sharing from Quorvel.');
    }
    if (e.code === 'agree_first') {
      await this.refresh();
      return translate('Agree to the acceptable use policy first.');
    }
    return null;
  }
}

export const accountStore = new AccountStore();

/** Links the application was started with (a browser sign-in that restarted it). */
export async function takeStartLinks(store: AccountStore = accountStore): Promise<void> {
  if (!inApp()) return;
  try {
    const links = await invoke<unknown>('plugin:deep-link|get_current');
    if (Array.isArray(links)) for (const l of links) {
      const r = parseSignInLink(l);
      if (r) return store.deliver(r);
    }
  } catch {
    /* none */
  }
}

/** An address's "invite" code, and the address without that key (its other keys and fragment
 *  kept); null when it has none. */
export function takeInvite(href: string): { code: string; rest: string } | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  const code = url.searchParams.get('invite');
  if (code === null) return null;
  url.searchParams.delete('invite');
  return { code: code.trim(), rest: url.href };
}

/** The main window opened with an invite link: the key leaves the address; a signed-out user
 *  gets the sign-up dialog holding the code, a signed-in one keeps it as `pendingInvite` for the
 *  account screen's organisations. */
export async function takeInviteLink(openSignUp: (code: string) => void, store: AccountStore = accountStore): Promise<void> {
  if (typeof location === 'undefined') return;
  const taken = takeInvite(location.href);
  if (!taken) return;
  history.replaceState(history.state, '', taken.rest);
  if (!taken.code) return;
  await store.refresh().catch(() => undefined);
  if (store.me) store.pendingInvite = taken.code;
  else openSignUp(taken.code);
}
