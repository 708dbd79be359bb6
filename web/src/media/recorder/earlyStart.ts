// The countdown, then the recording. Where the engine starts late (Linux WebKit) it is started
// while the countdown still runs, and the file is later trimmed to the countdown's end.
import { EARLY_START_MS } from './rules';
import type { Countdown } from './countdown.svelte';

export interface Startable {
  markFrom(at?: number): void;
}

export interface EarlyStart<R extends Startable> {
  countdown: Pick<Countdown, 'run' | 'cancel' | 'onTick'>;
  seconds: number;
  /** True where the engine needs the head start. */
  early: boolean;
  start: () => Promise<R>;
  /** Throws away a recording started early when the countdown is cancelled. */
  discard: (recorder: R) => Promise<void>;
  /** Waited for after the countdown, before the recording counts (the overlay fading). */
  settle?: () => Promise<void>;
}

export async function countdownThenStart<R extends Startable>(o: EarlyStart<R>): Promise<R> {
  const lead = Math.ceil(EARLY_START_MS / 1000);
  if (!o.early || !(o.seconds > 0)) {
    await o.countdown.run(o.seconds);
    await o.settle?.();
    return o.start();
  }
  let started: Promise<R> | null = null;
  let failure: unknown = null;
  const begin = () =>
    (started ??= o.start().catch((e) => {
      failure = e;
      o.countdown.cancel();
      throw e;
    }));
  const stopTicks = o.countdown.onTick((n) => {
    if (n > 0 && n <= lead) void begin().catch(() => {});
  });
  if (o.seconds <= lead) void begin().catch(() => {});
  try {
    await o.countdown.run(o.seconds);
  } catch (e) {
    stopTicks();
    if (failure !== null) throw failure;
    const early = started as Promise<R> | null;
    if (early) {
      const recorder = await early.catch(() => null);
      if (recorder) await o.discard(recorder).catch(() => {});
    }
    throw e;
  }
  stopTicks();
  await o.settle?.();
  const recorder = await begin();
  recorder.markFrom();
  return recorder;
}
