// The countdown before a recording, one per page. The shell sends its seconds to the prompter
// window, whose overlay counts down with it.
import { translate } from '../../core/i18n';
import { appSettings } from '../../core/settings.svelte';

export const CANCELLED = 'Countdown cancelled.';
const CLEARED_AFTER_MS = 400;

export function createCountdown(defaultSeconds: () => number = () => appSettings.countdownSeconds) {
  let remaining = $state(0);
  let endedAt = -Infinity;
  let timer: ReturnType<typeof setInterval> | undefined;
  let rejectRun: ((e: Error) => void) | null = null;
  const ticks = new Set<(remaining: number) => void>();

  const set = (n: number) => {
    remaining = n;
    ticks.forEach((f) => f(n));
  };

  function stopTimer(): void {
    clearInterval(timer);
    timer = undefined;
  }

  return {
    get remaining(): number {
      return remaining;
    },
    get active(): boolean {
      return remaining > 0;
    },
    /** Counts down by one a second; resolves at 0, rejects with "Countdown cancelled.". */
    run(seconds: number = defaultSeconds()): Promise<void> {
      this.cancel();
      if (!(seconds > 0)) {
        endedAt = performance.now();
        return Promise.resolve();
      }
      return new Promise<void>((resolve, reject) => {
        rejectRun = reject;
        set(seconds);
        timer = setInterval(() => {
          if (remaining - 1 > 0) return set(remaining - 1);
          stopTimer();
          rejectRun = null;
          endedAt = performance.now();
          set(0);
          resolve();
        }, 1000);
      });
    },
    cancel(): void {
      if (!rejectRun) return;
      stopTimer();
      const reject = rejectRun;
      rejectRun = null;
      set(0);
      reject(new Error(translate(CANCELLED)));
    },
    /** Resolves 400 ms after the last countdown ended (at once when that has passed). */
    cleared(): Promise<void> {
      const wait = endedAt + CLEARED_AFTER_MS - performance.now();
      return wait > 0 ? new Promise((r) => setTimeout(r, wait)) : Promise.resolve();
    },
    /** Calls `f` with every new number of seconds; answers a function that stops it. */
    onTick(f: (remaining: number) => void): () => void {
      ticks.add(f);
      return () => ticks.delete(f);
    },
  };
}

export type Countdown = ReturnType<typeof createCountdown>;

export const recordingCountdown = createCountdown();

export function isCancelled(e: unknown): boolean {
  return e instanceof Error && e.message === translate(CANCELLED);
}
