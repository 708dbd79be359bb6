// Registers the export dialog's live actions in the desktop app, where the native engine
// streams a library file.
import { mount, unmount } from 'svelte';
import { diskPath } from '../../library/backend';
import { readCaptions } from '../../media/captions/sidecars';
import { probeStreams } from '../../media/cutting/probe';
import { registerExportHandler } from '../../media/export/exportDialog';
import { fileLiveHandler, type FileLiveDeps } from '../fileLive';
import type { GoLiveOptions } from '../goLive';
import type { StreamDestination } from '../destinations';
import type { DeviceLiveSession } from '../liveSession.svelte';
import { startLive } from '../streaming';
import FileLiveLines from './FileLiveLines.svelte';
import GoLiveDialog from './GoLiveDialog.svelte';

interface Chooser {
  open(o: GoLiveOptions): Promise<StreamDestination[] | null>;
  startAt(): number | null;
  chosenTitle(): string | null;
}

let chooser: Chooser | null = null;

function goLiveDialog(): Chooser {
  if (!chooser) {
    const target = document.createElement('div');
    document.body.append(target);
    chooser = mount(GoLiveDialog, { target }) as unknown as Chooser;
  }
  return chooser;
}

/** A session's lines (and a note) in an element of their own, added to `parent`; answers what removes them. */
export function mountLiveLines(parent: Element, session: DeviceLiveSession, note?: string): () => void {
  const target = document.createElement('div');
  parent.append(target);
  const lines = mount(FileLiveLines, { target, props: { session, note } });
  return () => {
    void unmount(lines);
    target.remove();
  };
}

// The lines go into the export dialog that holds the button, under its own content.
function showLines(session: DeviceLiveSession, near: Element | null, note?: string): () => void {
  const dialog = near?.closest('sl-dialog');
  return dialog ? mountLiveLines(dialog, session, note) : () => {};
}

const hostFileLive: FileLiveDeps = {
  choose: (o) => goLiveDialog().open(o),
  chosenTime: () => ({ startAt: goLiveDialog().startAt(), title: goLiveDialog().chosenTitle() }),
  duration: async (path) => (await probeStreams(await diskPath(path)).catch(() => null))?.duration ?? null,
  cues: async (path) => (await readCaptions(path).catch(() => null)) ?? [],
  source: async (path, cues) => ({ kind: 'file', path: await diskPath(path), captions: cues }),
  start: startLive,
  show: showLines as FileLiveDeps['show'],
};

export function registerFileLive(): () => void {
  return registerExportHandler(['live', 'schedule'], fileLiveHandler(hostFileLive));
}
