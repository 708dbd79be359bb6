// The page's one streaming settings object, wired to the host's credential commands, the
// keychain status and other windows' changes.
import { invoke } from '../host';
import { inApp } from '../shell/platform';
import { keychainStatus } from '../online/token.svelte';
import { translate } from '../core/i18n';
import { unavailableText } from '../media/availability';
import { withoutCloud, type StreamDestination } from './destinations';
import type { LiveSource } from './liveArgs';
import { DeviceLiveSession } from './liveSession.svelte';
import { relayOptions } from './browserLive.svelte';
import { accountStore } from '../online/account.svelte';
import { StreamingSettings, STREAMING_KEY } from './streamingSettings.svelte';
import { StreamKeyKeeper, noKeeper, type KeyCommands } from './streamKeyKeeper';

export const hostKeyCommands: KeyCommands = {
  get: (id) => invoke<string | null>('stream_key_get', { id }),
  set: async (id, key) => void (await invoke('stream_key_set', { id, key })),
  delete: async (id) => void (await invoke('stream_key_delete', { id })),
};

let settings: StreamingSettings | null = null;

export function streamingSettings(): StreamingSettings {
  if (settings) return settings;
  const app = inApp();
  const created = new StreamingSettings({
    storage: () => {
      try {
        return globalThis.localStorage;
      } catch {
        return undefined;
      }
    },
    inDesktopHost: app,
    keeper: app ? new StreamKeyKeeper(hostKeyCommands, keychainStatus) : noKeeper,
  });
  settings = created;
  if (app) keychainStatus.onKeepChange(() => created.save());
  globalThis.addEventListener?.('storage', (e: StorageEvent) => {
    if (e.key === STREAMING_KEY) created.storageChanged();
  });
  return created;
}

/** A stream handed to the service for a later time: a scheduled video. */
export interface ScheduledStart {
  startAt: number;
  title: string | null;
  durationSeconds: number | null;
}

/**
 * Starts a stream to the destinations. In the desktop app it runs on the native engine, straight
 * to each destination or, through the service, as pieces a broadcast uploads; the browser route
 * (a service broadcast fed by MediaRecorder pieces) is not here yet.
 */
export async function startLive(destinations: StreamDestination[], source: LiveSource, scheduled?: ScheduledStart): Promise<DeviceLiveSession> {
  const s = streamingSettings();
  if (!inApp()) throw new Error(unavailableText('live', undefined, { why: translate("it can't record a stream to send") }));
  const relay = relayOptions(scheduled?.startAt ?? null, scheduled !== undefined, {
    settings: s.data,
    routeInUse: s.routeInUse(),
    signedIn: accountStore.signedIn,
    inApp: true,
  });
  return DeviceLiveSession.start(source, withoutCloud(destinations), s.data.quality, {
    withKeys: (d) => s.withStreamKeys(d),
    relay,
    title: scheduled?.title,
    durationSeconds: scheduled?.durationSeconds,
  });
}
