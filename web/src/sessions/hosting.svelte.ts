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
import { library } from '../library/backend';
import { libraryStore } from '../library/store.svelte';
import { finalizeRecording } from '../media/finalize';
import { STOP_BELOW, spaceText } from '../media/recorder/rules';
import { savedTrail } from '../media/recorder/shared';
import { navigation } from '../shell/main/navigation.svelte';
import { cameraTakeSink } from './takeSink';
import type { TakeTransfer } from './takes.svelte';

// Reactive, so that the recorder sees a session that starts while it is open.
let host = $state<SessionHost | null>(null);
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

const takeNotices = {
  start(): void {
    toast(translate('The camera is sending its own full-quality recording. It will replace this one when it arrives.'), 'primary');
  },
  done(t: TakeTransfer): void {
    const picked = navigation.picked;
    if (t.result && t.result !== t.path && picked?.kind === 'media' && picked.path === t.path) navigation.picked = { kind: 'media', path: t.result };
    toast(translate("The camera's full-quality recording is in {place}.", [savedTrail(t.result ?? t.path)]), 'success');
  },
  failed(t: TakeTransfer): void {
    const text = t.why
      ? translate('{why} The recording made from its live video is kept.', [t.why])
      : translate("The camera's recording didn't arrive. The recording made from its live video is kept.");
    toast(text, 'warning', Infinity);
  },
};

const takeSink = cameraTakeSink({
  openWriter: (folder, name) => libraryStore.openWriter(folder, name),
  remove: async (path) => {
    await library().remove(path);
    await libraryStore.changed();
  },
  finalize: (path) => finalizeRecording(path),
  swapIn: (recording, file) => libraryStore.swapIn(recording, file),
});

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
    takeSink,
    freeSpace: () => libraryStore.freeSpace(),
    freeFloor: STOP_BELOW,
    sizeText: spaceText,
    onTake: takeNotices,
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
