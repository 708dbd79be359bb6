// The page's one session host, wired to the prompter's reading hooks and to the service.
import { cloudOrigin, cloudRequest } from '../online/client';
import { readingHooks } from '../prompter/readingHooks';
import { translate } from '../core/i18n';
import { toast } from '../shell/toast';
import { recordingActivity } from '../shell/recordingActivity.svelte';
import { kindLabel } from './hostView';
import { SessionHost, type PrompterRecord } from './sessionHost.svelte';
import { watchPage } from './connectionLog';
import type { SessionPeer } from './protocol';

let host: SessionHost | null = null;
let detach: (() => void) | null = null;
let noticeRoom: string | null = null;
let unwatch: (() => void) | null = null;

function prompterClosed(peers: SessionPeer[]): void {
  const h = sessionHost();
  if (!h.room || noticeRoom === h.room) return;
  noticeRoom = h.room;
  const text =
    peers.length === 1
      ? translate(
          'The {kind} is still in this session, waiting for the prompter to open again. The session ends when you end it or close Quorvel.',
          [kindLabel(peers[0].kind)],
        )
      : translate(
          '{devices} are still in this session, waiting for the prompter to open again. The session ends when you end it or close Quorvel.',
          [translate('{n} other devices', [peers.length])],
        );
  toast(text, 'primary', 12_000, { label: translate('End session'), run: () => h.end() });
}

/** The running host, without making one. */
export const existingSessionHost = (): SessionHost | null => host;

export function sessionHost(): SessionHost {
  if (host) return host;
  const h = new SessionHost({
    openRoom: async () => {
      const answer = await cloudRequest<{ room: string; url: string }>('POST', '/v1/relay');
      if (!answer || typeof answer.room !== 'string' || typeof answer.url !== 'string') throw new Error(translate('No room.'));
      return answer;
    },
    joinBase: cloudOrigin,
    ice: (room) => cloudRequest('POST', `/v1/relay/${encodeURIComponent(room)}/ice`),
    onPrompterClosed: prompterClosed,
  });
  host = h;
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => h.end());
    $effect.root(() => {
      // The state tells joined devices whether this device records.
      $effect(() => h.setRecording(recordingActivity.active));
      $effect(() => {
        if (h.status !== 'off' && !unwatch) unwatch = watchPage(h.log);
        else if (h.status === 'off' && unwatch) {
          unwatch();
          unwatch = null;
        }
      });
    });
  }
  return h;
}

/** The prompter publishes to, and takes commands from, the page's session host. */
export function hostPrompterSessions(): void {
  readingHooks.publish = (state) => sessionHost().publish(state as PrompterRecord);
  readingHooks.attach = (remote) => {
    detach?.();
    detach = sessionHost().attach({ ask: remote.ask, heard: remote.heard });
  };
  readingHooks.detach = () => {
    detach?.();
    detach = null;
  };
}
