// What both recorder screens do alike: the saved notice, the question before leaving a running
// recording, and noticing a device that stops mid-recording.
import { translate } from '../../core/i18n';
import { folderTrail, parentPath, stem } from '../../library/paths';
import { toast } from '../../shell/toast';
import { recordDeviceReport } from '../../core/settingsDialog/deviceReports';
import { navigation } from '../../shell/main/navigation.svelte';
import { inApp } from '../../shell/platform';
import { recordingCountdown } from './countdown.svelte';
import { askChoice } from '../takes/dialogs';

/** "Recordings › Video › Talk": the section, the folders and the file's name. */
export function savedTrail(path: string): string {
  return `${folderTrail(parentPath(path))} › ${stem(path)}`;
}

/** The saved notice: the problem as a warning that stays, else where the file went. */
export function savedNotice(path: string, problem: string | null): void {
  if (problem) toast(problem, 'warning', Infinity);
  else toast(translate('Saved to {trail}.', [savedTrail(path)]), 'success');
}

export function deviceLostText(device: 'camera' | 'microphone' | 'screen'): string {
  return translate('The {device} stopped working, so the recording stopped. What was recorded is saved.', [translate(device)]);
}

/** Calls `lost` once when any of the tracks ends by itself; answers a function that stops watching. */
export function watchTracks(tracks: readonly { track: MediaStreamTrack; device: 'camera' | 'microphone' }[], lost: (device: 'camera' | 'microphone') => void): () => void {
  let done = false;
  const stops = tracks.map(({ track, device }) => {
    const onEnded = () => {
      if (done) return;
      done = true;
      lost(device);
    };
    track.addEventListener('ended', onEnded);
    return () => track.removeEventListener('ended', onEnded);
  });
  return () => {
    done = true;
    stops.forEach((s) => s());
  };
}

/** Asks whether to stop a running recording: true for "Stop and save", false to keep recording. */
export async function askStopRecording(take = false): Promise<boolean> {
  const answer = await askChoice(
    translate('Stop recording?'),
    take
      ? translate("It's still recording. Stop now and choose how to save it, or keep recording?")
      : translate("It's still recording. Stop now and save it, or keep recording?"),
    [
      { id: 'keep', label: translate('Keep recording') },
      { id: 'stop', label: take ? translate('Stop and choose how to save') : translate('Stop and save'), variant: 'danger' },
    ],
    'stop-recording-dialog',
  );
  return answer === 'stop';
}

/** Notes what an opened camera or microphone says about itself (for device reports); never fails. */
export function reportDevice(track: MediaStreamTrack | undefined, appNotes: string): void {
  if (!track) return;
  try {
    const now = new Date().toISOString();
    const settings = track.getSettings() as Record<string, unknown>;
    recordDeviceReport({
      kind: track.kind === 'video' ? 'videoinput' : 'audioinput',
      deviceId: String(settings.deviceId ?? ''),
      firstSeenAt: now,
      lastSeenAt: now,
      userAgent: navigator.userAgent,
      platform: String((navigator as { platform?: string }).platform ?? ''),
      supportedConstraints: { ...navigator.mediaDevices.getSupportedConstraints() },
      capabilities: (track.getCapabilities?.() ?? undefined) as Record<string, unknown> | undefined,
      settings,
      appNotes,
    });
  } catch {
    /* a report is only a help for diagnosis */
  }
}

/** In a browser, asks before the page unloads while a recording runs; answers the release. */
export function holdUnload(): () => void {
  if (inApp() || typeof window === 'undefined') return () => {};
  const ask = (e: BeforeUnloadEvent) => {
    e.preventDefault();
    e.returnValue = '';
  };
  window.addEventListener('beforeunload', ask);
  return () => window.removeEventListener('beforeunload', ask);
}

/** The leave guard and, in a browser, the unload hold of a running recording. */
export function holdLeaving(guard: () => Promise<boolean>): () => void {
  const releaseGuard = navigation.hold(guard);
  const releaseUnload = holdUnload();
  return () => {
    releaseGuard();
    releaseUnload();
  };
}

/** The leave guard of a recorder: while it records, ask, and leave only after a clean save. */
export function stopBeforeLeaving(recording: () => boolean, stop: () => Promise<string | null>, take = false): () => Promise<boolean> {
  return async () => {
    if (!recording()) return true;
    if (!(await askStopRecording(take))) return false;
    return (await stop()) !== null;
  };
}

/** A recorder's Cancel: the countdown when one runs, else the host's cancel. */
export function cancelCountdownOr(oncancel: (() => void) | undefined): void {
  if (recordingCountdown.active) recordingCountdown.cancel();
  else oncancel?.();
}
