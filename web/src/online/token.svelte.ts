// The session token of the desktop application: kept in the system's credential store, with a
// plain fallback in local storage only when the user allows it, otherwise in memory for this
// run. The keychain status says why the store can't be used; it also governs stream keys.
import { HostError, invoke } from '../host';
import { inApp } from '../shell/platform';
import { configuredServiceUrl } from '../shell/buildSettings';

export const TOKEN_KEY = 'cloud.token';
export const KEEP_KEY = 'secrets.keepUnencrypted';
export const IMPERSONATION_KEY = 'cloud.impersonation';
const KEYCHAIN_PREFIX = "The keychain isn't available: ";

export type KeychainProblem = 'none' | 'locked' | 'failed';
export type Leftover = 'token' | 'streamKeys';

function local(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}
function session(): Storage | undefined {
  try {
    return globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}
// The browser may refuse storage writes; they are ignored.
function put(s: Storage | undefined, key: string, value: string | null): void {
  try {
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    /* refused */
  }
}
function read(s: Storage | undefined, key: string): string | null {
  try {
    return s?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

class KeychainStatus {
  problem = $state<KeychainProblem | null>(null);
  detail = $state('');
  keepUnencrypted = $state(read(local(), KEEP_KEY) === '1');
  holding = $state(false);
  leftover = $state<Leftover[]>([]);
  told = $state(false);
  #listeners = new Set<(on: boolean) => void>();

  get applies(): boolean {
    return inApp();
  }
  get unavailable(): boolean {
    return this.problem !== null;
  }
  get shouldNotify(): boolean {
    return this.applies && this.unavailable && !this.told && !this.keepUnencrypted && (this.holding || this.leftover.length > 0);
  }

  failed(error: unknown): void {
    if (this.problem !== null) return;
    // The host hands the store's KeyError {kind, message} over inside its error.
    const raw = error instanceof HostError || (error instanceof Error && error.name === 'HostError' && 'value' in error) ? (error as HostError).value : error;
    const e = (typeof raw === 'object' && raw !== null ? raw : {}) as { kind?: unknown; message?: unknown };
    this.problem = e.kind === 'locked' ? 'locked' : e.kind === 'failed' ? 'failed' : 'none';
    const text = typeof e.message === 'string' ? e.message : String(error);
    this.detail = text.startsWith(KEYCHAIN_PREFIX) ? text.slice(KEYCHAIN_PREFIX.length) : text;
    console.warn('The system keychain can\'t be used:', error);
  }
  worked(): void {
    if (this.problem === null && this.keepUnencrypted) {
      this.keepUnencrypted = false;
      put(local(), KEEP_KEY, null);
    }
  }
  hold(): void {
    this.holding = true;
  }
  found(name: Leftover): void {
    if (!this.leftover.includes(name)) this.leftover = [...this.leftover, name];
    this.holding = true;
  }
  tell(): void {
    this.told = true;
  }
  setKeepUnencrypted(on: boolean): void {
    put(local(), KEEP_KEY, on ? '1' : null);
    this.keepUnencrypted = on;
    if (on) this.holding = false;
    for (const l of [...this.#listeners]) l(on);
  }
  onKeepChange(listener: (on: boolean) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}

export const keychainStatus = new KeychainStatus();

/** The origin that stored tokens name. */
export function tokenOrigin(): string {
  if (configuredServiceUrl) return configuredServiceUrl;
  return typeof location !== 'undefined' ? location.origin : '';
}

/** "<origin> <token>" names the service a token belongs to. */
export function storedForm(origin: string, token: string): string {
  return `${origin} ${token}`;
}

/** The token of a stored value, when it was stored for `origin`; anything else is no token. */
export function parseStored(value: unknown, origin: string): string | null {
  if (typeof value !== 'string') return null;
  const space = value.lastIndexOf(' ');
  if (space <= 0) return null;
  const token = value.slice(space + 1);
  return value.slice(0, space) === origin && token !== '' ? token : null;
}

let memory: { origin: string; token: string | null } | null = null;
let loading: { origin: string; promise: Promise<string | null> } | null = null;
let impersonation: string | null = read(session(), IMPERSONATION_KEY);

export function impersonationToken(): string | null {
  return impersonation;
}
export function setImpersonationToken(token: string | null): void {
  impersonation = token;
  put(session(), IMPERSONATION_KEY, token);
}

async function loadToken(origin: string): Promise<string | null> {
  const plain = read(local(), TOKEN_KEY);
  if (!keychainStatus.unavailable) {
    try {
      const stored = parseStored(await invoke<string | null>('session_token_get'), origin);
      const kept = parseStored(plain, origin);
      // The store has one slot whatever the origin: only a token of this origin there beats
      // the plain copy, which otherwise moves in.
      if (stored !== null || kept === null) {
        keychainStatus.worked();
        if (plain !== null) put(local(), TOKEN_KEY, null);
        return stored;
      }
      try {
        await invoke('session_token_set', { token: storedForm(origin, kept) });
        // The user's choice goes only once the store holds the sign-in.
        keychainStatus.worked();
        put(local(), TOKEN_KEY, null);
        return kept;
      } catch (e) {
        keychainStatus.failed(e);
      }
    } catch (e) {
      keychainStatus.failed(e);
    }
  }
  const token = parseStored(plain, origin);
  if (plain !== null && !keychainStatus.keepUnencrypted) {
    put(local(), TOKEN_KEY, null);
    if (token) keychainStatus.found('token');
  }
  return token;
}

/** The token for a request: the impersonation token, else this cloud's session token. */
export async function sessionToken(): Promise<string | null> {
  if (impersonation) return impersonation;
  if (!inApp()) return null;
  const origin = tokenOrigin();
  if (memory?.origin === origin) return memory.token;
  if (loading?.origin !== origin) {
    const started = { origin, promise: loadToken(origin) };
    loading = started;
    started.promise.then(
      (token) => {
        if (memory?.origin !== origin) memory = { origin, token };
        if (loading === started) loading = null;
      },
      () => {
        if (loading === started) loading = null;
      },
    );
  }
  const token = await loading!.promise;
  return memory?.origin === origin ? memory.token : token;
}

/** Starts loading the token, so that the keychain status is known before a dialog shows. */
export function preloadSessionToken(): void {
  void sessionToken();
}

/** Stores (or with null forgets) the session token of the current cloud. */
export async function setSessionToken(token: string | null): Promise<void> {
  if (!inApp()) return;
  const origin = tokenOrigin();
  memory = { origin, token };
  if (!keychainStatus.unavailable) {
    try {
      if (token === null) await invoke('session_token_delete');
      else await invoke('session_token_set', { token: storedForm(origin, token) });
      keychainStatus.worked();
      put(local(), TOKEN_KEY, null);
      return;
    } catch (e) {
      keychainStatus.failed(e);
    }
  }
  if (token !== null && keychainStatus.keepUnencrypted) put(local(), TOKEN_KEY, storedForm(origin, token));
  else {
    put(local(), TOKEN_KEY, null);
    if (token !== null) keychainStatus.hold();
  }
}

// While the store is unusable, the user's choice moves the token into or out of local storage.
keychainStatus.onKeepChange((on) => {
  if (!keychainStatus.unavailable) return;
  if (on && memory?.token) put(local(), TOKEN_KEY, storedForm(memory.origin, memory.token));
  if (!on) put(local(), TOKEN_KEY, null);
});

/** Forgets what this module holds in memory (tests). */
export function resetTokenMemory(): void {
  memory = null;
  loading = null;
  impersonation = read(session(), IMPERSONATION_KEY);
}
