// Updates of the desktop application through the host's updater: check, download in the
// background, then install and restart when the user asks.
import { Channel, invoke } from '../../host';
import { isDesktopApp } from '../../shell/platform';
import { recordingActivity } from '../../shell/recordingActivity.svelte';

/** The schedule of the main window: first check after start, then every 6 hours. */
export const firstCheckMs = 5_000;
export const checkEveryMs = 21_600_000;

export type UpdatePhase = 'idle' | 'checking' | 'current' | 'downloading' | 'ready' | 'installing' | 'failed';

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished' };

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

export class AppUpdate {
  phase: UpdatePhase = $state('idle');
  version: string | null = $state(null);
  progress: number | null = $state(null);
  error: string | null = $state(null);
  failedStep: 'check' | 'install' | null = $state(null);
  readonly supported: boolean;

  #held: { update: number; bytes: number } | null = null;
  #checking: Promise<void> | null = null;

  constructor(supported: boolean) {
    this.supported = supported;
  }

  /** Checks and downloads; one check at a time. Never rejects. */
  check(): Promise<void> {
    if (!this.supported || this.phase === 'ready' || this.phase === 'installing') return Promise.resolve();
    if (!this.#checking) {
      this.#checking = this.#run().finally(() => {
        this.#checking = null;
      });
    }
    return this.#checking;
  }

  async #run(): Promise<void> {
    this.phase = 'checking';
    this.error = null;
    this.failedStep = null;
    let found: UpdateMetadata | null = null;
    try {
      found = await invoke<UpdateMetadata | null>('plugin:updater|check');
      if (!found) {
        this.phase = 'current';
        return;
      }
      this.version = String(found.version);
      this.progress = null;
      this.phase = 'downloading';
      const bytes = await this.#download(found.rid);
      await this.#release();
      this.#held = { update: found.rid, bytes };
      this.phase = 'ready';
    } catch (err) {
      console.warn('Checking for updates failed.', err);
      if (found) void closeResource(found.rid);
      this.error = messageOf(err);
      this.failedStep = 'check';
      this.phase = 'failed';
    }
  }

  async #download(rid: number): Promise<number> {
    let total: number | null = null;
    let received = 0;
    const channel = new Channel<DownloadEvent>((msg) => {
      if (msg.event === 'Started') {
        const length = msg.data?.contentLength;
        total = typeof length === 'number' && Number.isFinite(length) ? length : null;
      } else if (msg.event === 'Progress') {
        const chunk = msg.data?.chunkLength;
        if (typeof chunk === 'number' && Number.isFinite(chunk)) received += chunk;
        this.progress = total !== null && total > 0 ? Math.min(1, Math.max(0, received / total)) : null;
      }
    });
    try {
      return await invoke<number>('plugin:updater|download', { rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }

  async #release(): Promise<void> {
    const held = this.#held;
    this.#held = null;
    if (held) await Promise.all([closeResource(held.update), closeResource(held.bytes)]);
  }

  /** Installs the update held and restarts; refused while something records. Never rejects. */
  async restart(): Promise<void> {
    const held = this.#held;
    if (this.phase !== 'ready' || !held || recordingActivity.active) return;
    this.phase = 'installing';
    try {
      await invoke('plugin:updater|install', { updateRid: held.update, bytesRid: held.bytes });
      await invoke('plugin:process|restart');
    } catch (err) {
      console.warn('Installing the update failed.', err);
      this.error = messageOf(err);
      this.failedStep = 'install';
      this.phase = 'failed';
      await this.#release();
    }
  }
}

async function closeResource(rid: number): Promise<void> {
  try {
    await invoke('plugin:resources|close', { rid });
  } catch {
    // Already gone.
  }
}

export const appUpdate = new AppUpdate(isDesktopApp());

type Leave = (next: () => void) => unknown;
let leaveThrough: Leave = (next) => next();

/** The main shell hands in its `leave`, so that a restart asks about unsaved work first. */
export function setUpdateLeave(leave: Leave | null): void {
  leaveThrough = leave ?? ((next) => next());
}

/** The restart of the notice and the Version section: through the leave guard. */
export function restartAfterLeave(): void {
  try {
    const asked = leaveThrough(() => void appUpdate.restart());
    if (asked instanceof Promise) asked.catch(() => {});
  } catch {
    // A guard that fails keeps the page as it is.
  }
}
