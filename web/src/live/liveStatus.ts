// What the live engine reports ("live-status"), and the lines and sentences shown for it.
import { possessive, translate } from '../core/i18n';
import { presetOf, type StreamDestination } from './destinations';

export type LiveSessionState = 'starting' | 'live' | 'stopping' | 'ended' | 'failed';
export type DestinationState = 'connecting' | 'live' | 'retrying' | 'failed' | 'ended';

export interface DestinationStatus {
  id: string;
  state: DestinationState;
  retries: number;
  error: string | null;
  kbps: number;
  behind: boolean;
}

export interface LiveStatus {
  session: number;
  state: LiveSessionState;
  error: string | null;
  seconds: number | null;
  speed: number | null;
  destinations: DestinationStatus[];
}

type Named = Pick<StreamDestination, 'name' | 'preset' | 'key'>;

const nameOf = (d: Named): string => d.name || presetOf(d.preset)?.name || '';

const has = (text: string, ...needles: string[]): boolean => needles.some((n) => text.includes(n.toLowerCase()));

/**
 * FFmpeg's error text as a sentence. FFmpeg 5.1 reports a publish the server refuses as
 * "Input/output error", the same words as a connection lost later: before the destination
 * was ever live they mean the stream wasn't accepted.
 */
export function liveErrorText(error: string, d: Named, wasLive = true): string {
  const key = d.key.trim();
  const text = key ? error.split(key).join('•••') : error;
  const lower = text.toLowerCase();
  const name = nameOf(d);
  const whose = possessive(name);
  const refused = () => translate("{name} didn't accept the stream. Check the stream key, and the checklist for {name}.", [name]);
  if (has(lower, 'Failed to resolve hostname', 'nodename nor servname', 'Name or service not known', 'No such host'))
    return translate("Couldn't find {whose} server. Check the internet connection and the server URL.", [whose]);
  if (has(lower, 'Connection refused')) return translate('{whose} server refused the connection. Check the server URL.', [whose]);
  if (has(lower, 'Unable to negotiate TLS', '-9807', '-9808', 'certificate'))
    return translate("Couldn't verify the security certificate of {whose} server, so nothing was sent.", [whose]);
  if (has(lower, 'timed out', 'Operation timed out', 'ETIMEDOUT')) return translate('The connection to {name} timed out.', [name]);
  if (has(lower, 'Error opening output')) return refused();
  if (has(lower, 'Broken pipe', 'Connection reset', 'IO Error', 'Input/output error', 'End of file'))
    return wasLive ? translate('The connection to {name} dropped.', [name]) : refused();
  const line = text
    .split(/\r\n|\r|\n/)
    .map((l) => l.replace(/^(\s*\[[^\]]*\])+\s*/, '').trim())
    .find((l) => l !== '');
  return line ? `${name}: ${line}` : translate('The stream to {name} stopped.', [name]);
}

/** The lines under a device session: one per destination, then advice and the failure. */
export function liveStatusLines(
  status: LiveStatus | null,
  destinations: readonly (Named & { id: string })[],
  wentLive: ReadonlySet<string> = new Set(),
): string[] {
  const lines: string[] = [];
  const byId = new Map((status?.destinations ?? []).map((s) => [s.id, s]));
  let behind = false;
  for (const d of destinations) {
    const s = byId.get(d.id);
    const name = nameOf(d);
    behind ||= s?.behind === true;
    switch (s?.state ?? 'connecting') {
      case 'live':
        lines.push(s!.kbps > 0 ? translate('Live on {name} · {mbps} Mb/s', [name, (s!.kbps / 1000).toFixed(1)]) : translate('Live on {name}', [name]));
        break;
      case 'connecting':
        lines.push(translate('Connecting to {name}…', [name]));
        break;
      case 'retrying': {
        const attempt = s!.retries + 1;
        lines.push(
          s!.error
            ? translate('Reconnecting to {name} (try {attempt}): {why}', [name, attempt, liveErrorText(s!.error, d, wentLive.has(d.id))])
            : translate('Reconnecting to {name} (try {attempt})', [name, attempt]),
        );
        break;
      }
      case 'failed':
        lines.push(s!.error ? liveErrorText(s!.error, d, wentLive.has(d.id)) : translate("Couldn't stream to {name}.", [name]));
        break;
      case 'ended':
        lines.push(translate('Ended on {name}.', [name]));
        break;
    }
  }
  if (behind) lines.push(translate("Your upload couldn't keep up, so some video was skipped. Try 720p or fewer destinations."));
  if (status?.state === 'live' && status.speed !== null && status.speed < 0.9 && (status.seconds ?? 0) > 10)
    lines.push(translate("This computer can't keep up with the stream. Try 720p."));
  if (status?.state === 'failed' && status.error) {
    const last = status.error.split(/\r\n|\r|\n/).filter((l) => l.trim() !== '').pop() ?? status.error;
    lines.push(translate('The stream stopped: ') + last);
  }
  return lines;
}
