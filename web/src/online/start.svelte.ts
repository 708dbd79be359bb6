// Starts the online parts of the main window once: the account's refreshes, the sign-in deep
// links, and the library sync engine in charge of the library's sync controls.
import { appSettings } from '../core/settings.svelte';
import { plainDeviceName, provideSettingsParts } from '../core/settingsDialog/parts';
import { library } from '../library/backend';
import { libraryStore } from '../library/store.svelte';
import { libraryFilter, librarySync, syncHooks } from '../library/sync.svelte';
import { isDesktopApp } from '../shell/platform';
import { accountStore, takeInviteLink, takeStartLinks } from './account.svelte';
import { cloudAvailable, cloudRequest } from './client';
import { keychainStatus, preloadSessionToken } from './token.svelte';
import { LibrarySyncEngine } from './syncEngine.svelte';
import { signInDialog } from './signInDialog.svelte';

let engine: LibrarySyncEngine | null = null;

/** The device's name in conflict copies and in the cloud's records. */
export function deviceName(): string {
  return appSettings.deviceName.trim() || plainDeviceName();
}

export function syncEngine(): LibrarySyncEngine | null {
  return engine;
}

/** Once per main window; answers a function that stops it all. */
export function startOnline(): () => void {
  if (engine) return () => {};
  const e = new LibrarySyncEngine({
    lib: library(),
    store: libraryStore,
    request: cloudRequest,
    account: () => {
      const me = accountStore.me;
      if (!me) return null;
      return {
        userId: me.user.userId,
        mustConfirmEmail: me.mustConfirmEmail,
        sharingOff: me.sharingOff,
        mustAgree: me.mustAgree,
        impersonating: !!me.impersonatedBy,
        orgs: me.orgs,
      };
    },
    deviceName,
    syncNew: () => appSettings.syncNew,
    deletesAtOnce: isDesktopApp(),
    available: () => cloudAvailable,
  });
  engine = e;
  librarySync.install(e);
  syncHooks.signIn = () => signInDialog.show('signIn');
  syncHooks.agreePolicy = () => accountStore.ensureAgreed();
  syncHooks.rememberSpace = (space) => void cloudRequest('PUT', '/v1/sync/space', { space }).catch(() => undefined);
  syncHooks.readSpace = async () => {
    const answer = (await cloudRequest('GET', '/v1/sync/space')) as { space?: unknown } | null;
    return typeof answer?.space === 'string' ? answer.space : '';
  };
  provideSettingsParts({
    readSessionTokenOnce: preloadSessionToken,
    credentialProblem: () => keychainStatus.applies && keychainStatus.unavailable,
    defaultDeviceName: plainDeviceName,
    sync: () => ({ on: e.on, sharingOff: accountStore.sharingOff, clouds: e.clouds.length, error: e.error }),
  });

  void e.start();
  void accountStore.refresh();
  void takeStartLinks();
  void takeInviteLink((code) => signInDialog.show('signUp', code));

  const stopEffects = $effect.root(() => {
    // The library's version, the account and the choice for new files each start a run soon.
    $effect(() => {
      void libraryStore.version;
      void accountStore.me;
      void appSettings.syncNew;
      if (e.on) e.soon();
    });
    $effect(() => {
      if (e.on) void e.startLive();
      else e.stopLive();
    });
    // The cloud last chosen, kept by the service, for whoever is signed in.
    $effect(() => {
      const userId = accountStore.me?.user.userId;
      if (e.on && userId) void libraryFilter.load(userId);
    });
  });

  const visible = () => typeof document === 'undefined' || document.visibilityState === 'visible';
  const minute = setInterval(() => {
    if (visible()) e.tick();
  }, 60_000);
  const hour = setInterval(() => void accountStore.refresh(), 3_600_000);
  const wake = () => {
    if (!visible()) return;
    void accountStore.refreshIfStale(60_000);
    e.checkLive();
    e.soon();
  };
  globalThis.addEventListener?.('online', wake);
  globalThis.document?.addEventListener('visibilitychange', wake);

  return () => {
    stopEffects();
    clearInterval(minute);
    clearInterval(hour);
    globalThis.removeEventListener?.('online', wake);
    globalThis.document?.removeEventListener('visibilitychange', wake);
    e.stop();
  };
}
