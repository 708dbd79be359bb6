// What a take's stop leaves: both files make a take for the finish screen; when one of them
// failed the other is shown again and saved as a plain recording.
import { translate } from '../../core/i18n';
import { type Take, unhideTake } from './takes';

export interface StoppedTake {
  /** The take for the finish screen, when both files were saved. */
  take: Take | null;
  /** The one file saved on its own (shown again), when the other failed. */
  saved: string | null;
  error: string | null;
}

const why = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export async function settleStoppedTake(
  screen: PromiseSettledResult<{ path: string; durationMs: number }>,
  camera: PromiseSettledResult<{ filePath: string } | null>,
  name: string,
): Promise<StoppedTake> {
  const cameraPath = camera.status === 'fulfilled' ? (camera.value?.filePath ?? null) : null;
  const cameraError = camera.status === 'rejected' ? translate('The camera recording failed: {why}', [why(camera.reason)]) : null;
  if (screen.status === 'rejected') {
    return { take: null, saved: cameraPath ? await unhideTake(cameraPath) : null, error: why(screen.reason) };
  }
  if (cameraPath) return { take: { screen: screen.value.path, camera: cameraPath, durationMs: screen.value.durationMs, name }, saved: null, error: null };
  return { take: null, saved: await unhideTake(screen.value.path), error: cameraError ?? translate("The camera's recording wasn't saved.") };
}
