// The main window's application-wide tasks: recovery of interrupted recordings, trash
// expiry, the bridge traffic to the prompter window, and the window title.
import { currentWindow } from '../../host';
import { appSettings } from '../../core/settings.svelte';
import { libraryStore } from '../../library/store.svelte';
import { library } from '../../library/backend';
import { answerRewrites } from '../../library/rewrites';
import { isDesktopApp } from '../platform';
import { recordingHere, startRecordingBridge } from '../../media/recorder/bridgeSync.svelte';

export const TRASH_EXPIRY_MS = 3_600_000;

/** Recovers interrupted recordings and starts the hourly trash expiry; answers the stop. */
export function startLibraryTasks(trashDays: () => number): () => void {
  libraryStore.recoverRecordings().catch(() => console.warn('Recording recovery failed.'));
  const expire = () => {
    libraryStore.deleteExpired(trashDays()).catch(() => console.warn('Clearing the trash failed.'));
  };
  expire();
  const timer = setInterval(expire, TRASH_EXPIRY_MS);
  return () => clearInterval(timer);
}

export { recordingHere };

/** Answers the prompter window: the recording state on request, and its file rewrites; returns the stop. */
export function startBridgeTraffic(): () => void {
  const stops = [
    startRecordingBridge(),
    answerRewrites(library),
  ];
  return () => stops.forEach((stop) => stop());
}

export function setWindowTitle(title: string): void {
  document.title = title;
  if (isDesktopApp()) currentWindow.setTitle(title).catch(() => {});
}

export { appSettings };
