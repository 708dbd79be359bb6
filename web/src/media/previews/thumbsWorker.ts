// The thumbnail worker: one sheet per message, answered with the sheet or the error's sentence.
import { thumbsWithWebCodecs } from './webCodecs';

interface Job {
  id: number;
  file: Blob;
  durationUs?: number;
}

self.onmessage = async (e: MessageEvent<Job>) => {
  const { id, file, durationUs } = e.data;
  try {
    self.postMessage({ id, ok: await thumbsWithWebCodecs(file, durationUs) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
