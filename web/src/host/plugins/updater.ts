// The host's updater plugin: check a manifest, download, and install after the
// signature checks out.
import { Channel, invoke } from '../index';
import { closeResource } from './fs';

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** null when there is no newer version. */
export function check(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('plugin:updater|check');
}

/** Answers the resource id of the downloaded bytes. */
export function download(rid: number, onEvent: (e: DownloadEvent) => void): Promise<number> {
  return invoke<number>('plugin:updater|download', { rid, onEvent: new Channel<DownloadEvent>(onEvent) });
}

export function install(updateRid: number, bytesRid: number): Promise<void> {
  return invoke<null>('plugin:updater|install', { updateRid, bytesRid }).then(() => undefined);
}

export function downloadAndInstall(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
  return invoke<null>('plugin:updater|download_and_install', { rid, onEvent: new Channel<DownloadEvent>(onEvent) }).then(
    () => undefined,
  );
}

export const release = closeResource;
