// One running recording of a recorder screen: its clock, its activity flag and what holds the
// page while it runs.
import { recordingActivity } from '../../shell/recordingActivity.svelte';
import { holdLeaving } from './shared';

export interface RecorderProps {
  folder: string;
  name?: string;
  prompterControls?: boolean;
  compact?: boolean;
  onsaved?: (path: string) => void;
  oncancel?: () => void;
}

export class RecordingRun {
  /** Whole seconds since the recording began. */
  elapsed = $state(0);
  private timer: ReturnType<typeof setInterval> | undefined;
  private release = () => {};

  constructor(private readonly activity: 'camera' | 'screen') {}

  /** The recording runs: the flag is set, the clock ticks every 500 ms, leaving asks first. */
  begin(guard: () => Promise<boolean>): void {
    recordingActivity.set(this.activity, true);
    const began = performance.now();
    this.elapsed = 0;
    this.timer = setInterval(() => (this.elapsed = Math.floor((performance.now() - began) / 1000)), 500);
    this.release = holdLeaving(guard);
  }

  end(): void {
    clearInterval(this.timer);
    recordingActivity.set(this.activity, false);
    this.release();
    this.release = () => {};
  }
}
