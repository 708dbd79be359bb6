// Going live while recording: the recorder's own chunks feed the live encoder, so one capture
// and one in-page encoder serve both the file and the stream.
import { translatable } from '../core/i18n';
import { Mp4Repair } from '../media/mp4Repair';
import type { StreamDestination } from './destinations';
import type { LiveSource } from './liveArgs';

/** Where a recording source can go live; `screenHere` is whether screen streaming works here. */
export type LiveReach = 'yes' | 'needs-video' | 'screen-not-here';

export function liveReach(how: 'camera' | 'screen' | 'both' | 'audio', screenHere: boolean): LiveReach {
  if (how === 'audio') return 'needs-video';
  if (how === 'camera') return 'yes';
  return screenHere ? 'yes' : 'screen-not-here';
}

export const NEEDS_VIDEO = translatable('Going live needs video. Choose Camera, Screen, or Screen and camera.');

export interface WritableSession {
  write(b: Blob | Uint8Array): Promise<void>;
  stop(): Promise<void>;
}

/**
 * Passes a recorder's chunks on to a live session in their order. Linux WebKit's fragmented
 * MP4 is repaired on the way, as it is for the file, or FFmpeg loses fragments.
 */
export class RecorderFeed {
  #chain: Promise<void> = Promise.resolve();
  #repair: Mp4Repair | null;
  #stopped = false;

  constructor(
    private readonly session: WritableSession,
    repair: boolean,
  ) {
    this.#repair = repair ? new Mp4Repair() : null;
  }

  readonly push = (chunk: Blob): void => {
    if (this.#stopped) return;
    this.#chain = this.#chain.then(async () => {
      const bytes = new Uint8Array(await chunk.arrayBuffer());
      const out = this.#repair ? this.#repair.push(bytes) : bytes;
      if (out.length > 0) void this.session.write(out);
    });
  };

  /** Writes what is queued, then stops the session (once). */
  async stop(): Promise<void> {
    if (this.#stopped) return;
    this.#stopped = true;
    await this.#chain.catch(() => {});
    await this.session.stop();
  }
}

/** The live source of a recording fed through standard input. */
export function recordingSource(hasAudio: boolean, width: number, height: number): LiveSource {
  return { kind: 'stdin', hasAudio, tall: height > width };
}
