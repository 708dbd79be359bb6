// Where a camera's own recording lands on the host: a busy file beside the host's recording of
// the take, finalised once complete and then swapped in for that recording.
import { parentPath, stem } from '../library/paths';
import type { LibraryWriter } from '../library/types';
import type { TakeSink, TakeWriter } from './takes.svelte';

export interface TakeSinkDeps {
  openWriter(folder: string, name: string): Promise<{ path: string; writer: LibraryWriter }>;
  remove(path: string): Promise<void>;
  /** Rewrites the closed file in place; never fails. */
  finalize(path: string): Promise<void>;
  /** Puts `file` in the place of `recording`; answers the final path. */
  swapIn(recording: string, file: string): Promise<string>;
}

/** The camera file's extension from its media type; whatever arrives is named by it. */
export function takeExtension(type: string): string {
  if (type.includes('mp4')) return 'mp4';
  if (type.includes('ogg')) return 'ogg';
  if (type.includes('wav')) return 'wav';
  return 'webm';
}

/** "Talk.camera.finalizing.webm" beside "Talk.mp4". */
export function takeFileName(recording: string, type: string): string {
  return `${stem(recording)}.camera.finalizing.${takeExtension(type)}`;
}

export function cameraTakeSink(deps: TakeSinkDeps): TakeSink {
  return {
    async open(recording, type): Promise<TakeWriter> {
      const { path, writer } = await deps.openWriter(parentPath(recording), takeFileName(recording, type));
      let closed = false;
      const close = async () => {
        if (closed) return;
        closed = true;
        await writer.close();
      };
      return {
        write: (bytes) => writer.write(bytes),
        async finish() {
          try {
            await close();
            await deps.finalize(path);
            return await deps.swapIn(recording, path);
          } catch (e) {
            await deps.remove(path).catch(() => {});
            throw e;
          }
        },
        async abort() {
          await close().catch(() => {});
          await deps.remove(path).catch(() => {});
        },
      };
    },
  };
}
