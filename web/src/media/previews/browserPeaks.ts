// Peaks made in the page: the file's sound decoded by the browser, every channel into the
// floating-point collector. A file without sound gives no peaks.
import { library } from '../../library/backend';
import type { LibraryBackend } from '../../library/types';
import { PeakCollectorFloat } from './layout';

export async function peaksInPage(path: string, lib: LibraryBackend = library()): Promise<Uint8Array | null> {
  const bytes = await (await lib.readBlob(path)).arrayBuffer();
  const ctx = new OfflineAudioContext(1, 1, 8000);
  let sound: AudioBuffer;
  try {
    sound = await ctx.decodeAudioData(bytes);
  } catch {
    return null;
  }
  const c = new PeakCollectorFloat();
  for (let ch = 0; ch < sound.numberOfChannels; ch++) c.push(sound.getChannelData(ch), sound.sampleRate, 0);
  return c.finish();
}
