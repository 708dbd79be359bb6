// The lines under a broadcast that goes through the service: how its upload is doing, then one
// line per destination as the service reports it.
import { translate } from '../../core/i18n';
import type { BroadcastRecord } from './cloudBroadcasts';
import type { UploadStatus } from './pieceUploader';

const HOUR_MS = 3_600_000;

function uploadLine(cloud: BroadcastRecord, upload: UploadStatus, now: number): string {
  const scheduledWaiting = cloud.kind === 'video' && cloud.state === 'waiting' && cloud.startAt !== null && cloud.startAt > now;
  if (scheduledWaiting && upload.state === 'sending')
    return upload.waiting > 0 ? translate('Uploading to Quorvel · {waiting} pieces to go', [upload.waiting]) : translate('Uploading to Quorvel…');
  if (scheduledWaiting && upload.state === 'done') return translate('Upload complete. You can close Quorvel and turn off this computer.');
  switch (upload.state) {
    case 'retrying':
      return upload.waiting > 0
        ? translate("Can't reach Quorvel. The stream is kept here and sent once the connection is back ({waitingS} s so far).", [upload.behindSeconds])
        : translate("Can't reach Quorvel. The stream is kept here and sent once the connection is back.");
    case 'done':
      return translate('Upload complete.');
    case 'ended':
      return translate('Quorvel has ended the stream.');
    default:
      return upload.behindSeconds > 4 ? translate('Sending to Quorvel · {behind} s still to upload', [upload.behindSeconds]) : translate('Sending to Quorvel');
  }
}

export function relayLines(cloud: BroadcastRecord, upload: UploadStatus, now = Date.now()): string[] {
  const lines = [uploadLine(cloud, upload, now)];
  for (const d of cloud.destinations) {
    const state = d.state ?? 'waiting';
    const name = d.name;
    if (cloud.state === 'waiting' || (cloud.state === 'live' && state === 'waiting')) {
      lines.push(translate('Starting on {name}…', [name]));
      continue;
    }
    switch (state) {
      case 'live':
        lines.push(translate('Live on {name}', [name]));
        break;
      case 'connecting':
        lines.push(translate('Connecting to {name}…', [name]));
        break;
      case 'retrying':
        lines.push(d.error ? translate('Reconnecting to {name}: {why}', [name, d.error]) : translate('Reconnecting to {name}', [name]));
        break;
      case 'failed':
        lines.push(d.error ?? translate("Couldn't stream to {name}.", [name]));
        break;
      case 'waiting':
        lines.push(translate('Stopped before it went live on {name}.', [name]));
        break;
      default:
        lines.push(translate('Ended on {name}.', [name]));
    }
  }
  if (cloud.failure) lines.push(cloud.failure);
  return lines;
}

/** Whether the main window shows a bar for it: input ended, and not a far-off scheduled video already uploaded. */
export function showsBar(b: { inputEnded: boolean; cloud: BroadcastRecord; upload: UploadStatus }, now = Date.now()): boolean {
  if (!b.inputEnded) return false;
  const farOff = b.cloud.kind === 'video' && b.cloud.state === 'waiting' && b.upload.state === 'done' && (b.cloud.startAt ?? 0) - now > HOUR_MS;
  return !farOff;
}
