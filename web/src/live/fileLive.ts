// The export dialog's live actions for a library video: the go-live dialog chooses where, the
// native engine reads the file at its own pace with its captions, and the export dialog shows
// the stream's lines until it ends. The action stays running while the stream does, so the
// export dialog's Cancel stops the stream and its other actions wait.
import { translate } from '../core/i18n';
import type { ExportHandler } from '../media/export/exportDialog';
import type { GoLiveOptions } from './goLive';
import type { StreamDestination } from './destinations';
import type { LiveCue, LiveSource } from './liveArgs';
import type { DeviceLiveSession } from './liveSession.svelte';
import { liveStatusLines } from './liveStatus';

/** What the file live actions need from outside. */
export interface FileLiveDeps {
  choose: (o: GoLiveOptions) => Promise<StreamDestination[] | null>;
  cues: (path: string) => Promise<LiveCue[]>;
  source: (path: string, cues: LiveCue[]) => Promise<LiveSource>;
  start: (destinations: StreamDestination[], source: LiveSource) => Promise<Pick<DeviceLiveSession, 'destinations' | 'wentLive' | 'finished' | 'stop'>>;
  /** Shows the running session's lines beside the button; answers what takes them away. */
  show: (session: never, near: Element | null) => () => void;
}

/** "Go live" for a library video; resolves with the stream's last lines once it is over. */
export function fileLiveHandler(deps: FileLiveDeps): ExportHandler {
  return async (path, action, button, signal) => {
    if (action.kind === 'schedule')
      // Scheduling hands the video to the service, which streams it later: not here yet.
      throw new Error(translate("Streaming through Quorvel isn't available here."));
    const cues = await deps.cues(path);
    const chosen = await deps.choose({ action: translate('Start streaming'), needsOne: true, captions: cues.length ? 'sent' : 'none' });
    if (!chosen || signal.aborted) return '';
    const session = await deps.start(chosen, await deps.source(path, cues));
    const hide = deps.show(session as never, button);
    const stop = () => void session.stop().catch(() => {});
    signal.addEventListener('abort', stop, { once: true });
    try {
      const last = await session.finished();
      return liveStatusLines(last, session.destinations, session.wentLive).join(' ');
    } finally {
      signal.removeEventListener('abort', stop);
      hide();
    }
  };
}
