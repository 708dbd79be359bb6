// The main window tells the prompter window when a recording is active and how many seconds the
// countdown has left; a cancel from the prompter window cancels the countdown here.
import { bridgeEmit, bridgeListen } from '../../shell/bridge';
import { recordingActivity } from '../../shell/recordingActivity.svelte';
import { recordingCountdown } from './countdown.svelte';

/** True while this window records (the prompter's mirror entry doesn't count). */
export function recordingHere(): boolean {
  return Object.entries(recordingActivity.entries).some(([name, on]) => name !== 'remote' && on);
}

/** Sends the state now and on every change; answers the stop. */
export function startRecordingBridge(): () => void {
  const send = () => {
    void bridgeEmit('recording-status', recordingHere());
    void bridgeEmit('countdown', recordingCountdown.remaining);
  };
  const stops = [
    bridgeListen('prompter-ready', send),
    bridgeListen('countdown-cancel', () => recordingCountdown.cancel()),
    recordingCountdown.onTick((n) => void bridgeEmit('countdown', n)),
    $effect.root(() => {
      let last = recordingHere();
      $effect(() => {
        const now = recordingHere();
        if (now === last) return;
        last = now;
        void bridgeEmit('recording-status', now);
      });
    }),
  ];
  send();
  return () => stops.forEach((stop) => stop());
}
