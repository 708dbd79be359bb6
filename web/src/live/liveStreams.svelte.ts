// The streams this window started from a recorder panel. Their lines belong to the stream,
// not the panel: after the panel closes the sender still drains and ends (or fails), and the
// main window keeps showing how it went until the user closes the lines.
import type { StreamDestination } from './destinations';
import { liveStatusLines, type LiveStatus } from './liveStatus';

export interface ShownSession {
  readonly status: LiveStatus | null;
  readonly destinations: readonly StreamDestination[];
  readonly wentLive: ReadonlySet<string>;
  readonly over: boolean;
  stop(): Promise<void>;
}

export class ShownStream {
  panelOpen = $state(true);
  stopping = $state(false);
  constructor(readonly session: ShownSession) {}

  get lines(): string[] {
    return liveStatusLines(this.session.status, this.session.destinations, this.session.wentLive);
  }

  async stop(): Promise<void> {
    if (this.session.over || this.stopping) return;
    this.stopping = true;
    try {
      await this.session.stop();
    } catch {
      // Already stopping or gone: its status says how it ended.
    } finally {
      this.stopping = false;
    }
  }
}

export class LiveStreams {
  all = $state<ShownStream[]>([]);

  /** Streams whose panel has closed: shown in the main window. */
  get away(): ShownStream[] {
    return this.all.filter((s) => !s.panelOpen);
  }

  add(session: ShownSession): ShownStream {
    const shown = new ShownStream(session);
    this.all = [...this.all, shown];
    return shown;
  }

  /** The panel is gone; a stream that never said anything is dropped with it. */
  panelClosed(shown: ShownStream): void {
    if (shown.lines.length === 0) return this.dismiss(shown);
    shown.panelOpen = false;
  }

  dismiss(shown: ShownStream): void {
    this.all = this.all.filter((s) => s !== shown);
  }
}

export const liveStreams = new LiveStreams();
