// The export dialog's live actions for a library video: the go-live dialog chooses where, the
// native engine reads the file at its own pace with its captions, and the export dialog shows
// the stream's lines until it ends. The action stays running while the stream does, so the
// export dialog's Cancel stops the stream and its other actions wait.
import { formatLocale, translatable, translate } from '../core/i18n';
import type { ExportHandler } from '../media/export/exportDialog';
import type { GoLiveOptions } from './goLive';
import type { StreamDestination } from './destinations';
import type { LiveCue, LiveSource } from './liveArgs';
import type { DeviceLiveSession } from './liveSession.svelte';
import { liveStatusLines } from './liveStatus';
import type { ScheduledStart } from './streaming';

export const SCHEDULED = translatable(
  "Scheduled for {time}. The video is uploading now. When the upload finishes, you can close Quorvel and turn off your computer. To change or cancel the stream, go to Upcoming streams on Publish's Overview.",
);

/** "Scheduled for …" with the time as weekday, month, day, hour and minute. */
export function scheduledText(at: number, locale = formatLocale()): string {
  const time = new Date(at).toLocaleString(locale, { weekday: 'long', month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' });
  return translate(SCHEDULED, [time]);
}

/** What the file live actions need from outside. */
export interface FileLiveDeps {
  choose: (o: GoLiveOptions) => Promise<StreamDestination[] | null>;
  /** After `choose`: the time and name picked for a scheduled video. */
  chosenTime: () => { startAt: number | null; title: string | null };
  /** The video's length in seconds, or null when it can't be read. */
  duration: (path: string) => Promise<number | null>;
  cues: (path: string) => Promise<LiveCue[]>;
  source: (path: string, cues: LiveCue[]) => Promise<LiveSource>;
  start: (
    destinations: StreamDestination[],
    source: LiveSource,
    scheduled?: ScheduledStart,
  ) => Promise<Pick<DeviceLiveSession, 'destinations' | 'wentLive' | 'finished' | 'stop'>>;
  /** Shows the running session's lines (and a note) beside the button; answers what takes them away. */
  show: (session: never, near: Element | null, note?: string) => () => void;
}

const baseName = (path: string) => (path.split('/').pop() ?? path).replace(/\.[^.]+$/, '');

/** "Go live" for a library video; resolves with the stream's last lines once it is over. */
export function fileLiveHandler(deps: FileLiveDeps): ExportHandler {
  return async (path, action, button, signal) => {
    const cues = await deps.cues(path);
    const captions = cues.length ? 'sent' : 'none';
    let scheduled: ScheduledStart | undefined;
    let chosen: StreamDestination[] | null;
    if (action.kind === 'schedule') {
      // The service streams the video at its time; it is read as fast as it can be and uploaded.
      const durationSeconds = await deps.duration(path);
      chosen = await deps.choose({
        action: translate('Schedule'),
        needsOne: true,
        scheduleOnly: true,
        captions,
        title: baseName(path),
        ...(durationSeconds !== null ? { durationSeconds } : {}),
      });
      const { startAt, title } = deps.chosenTime();
      if (!chosen || startAt === null || signal.aborted) return '';
      scheduled = { startAt, title, durationSeconds };
    } else {
      chosen = await deps.choose({ action: translate('Start streaming'), needsOne: true, captions });
      if (!chosen || signal.aborted) return '';
    }
    const session = await deps.start(chosen, await deps.source(path, cues), scheduled);
    const note = scheduled ? scheduledText(scheduled.startAt) : undefined;
    const hide = deps.show(session as never, button, note);
    const stop = () => void session.stop().catch(() => {});
    signal.addEventListener('abort', stop, { once: true });
    try {
      const last = await session.finished();
      // A scheduled video's engine is done once the file is read; the upload and the stream go on.
      if (note && last.state === 'ended') return note;
      return liveStatusLines(last, session.destinations, session.wentLive).join(' ');
    } finally {
      signal.removeEventListener('abort', stop);
      hide();
    }
  };
}
