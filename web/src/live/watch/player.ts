// Plays a watch page's playlist: hls.js where it works, else the browser's own HLS. Captions in
// the video are never shown; the page draws its own.
import { translatable, translate } from '../../core/i18n';

export const STOPPED = translatable('The stream stopped. Reload the page to try again.');
const CANT_PLAY = translatable("This browser can't play live video here. Try Chrome, Edge, Firefox or Safari.");
const DIDNT_LOAD = translatable("The player didn't load. Check your connection and reload the page.");
const BEHIND_LIMIT_S = 10;

export interface PlayerHooks {
  failed: (text: string) => void;
  needsSound: () => void;
}

export interface Player {
  /** Seconds since the epoch of the frame shown, when the stream says. */
  playingDate(): number | null;
  destroy(): void;
}

export async function startPlayer(video: HTMLVideoElement, url: string, o: { rewind: boolean }, hooks: PlayerHooks): Promise<Player> {
  const { default: Hls } = await import('hls.js');
  let hls: InstanceType<typeof Hls> | null = null;
  if (Hls.isSupported()) {
    hls = new Hls({ liveSyncDurationCount: 3, liveMaxLatencyDurationCount: 10, liveDurationInfinity: !o.rewind, enableCEA708Captions: false });
    hls.on(Hls.Events.ERROR, (_e, data) => {
      if (data.fatal) hooks.failed(translate(STOPPED));
    });
    hls.loadSource(url);
    hls.attachMedia(video);
  } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
    video.textTracks.addEventListener('addtrack', (e) => {
      if (e.track) e.track.mode = 'disabled';
    });
    video.addEventListener('error', () => hooks.failed(translate(STOPPED)));
    video.src = url;
  } else {
    hooks.failed(translate(CANT_PLAY));
    return { playingDate: () => null, destroy: () => {} };
  }

  const livePosition = (): number | null => {
    if (hls?.liveSyncPosition != null) return hls.liveSyncPosition;
    const r = video.seekable;
    return r.length > 0 ? r.end(r.length - 1) - 6 : null;
  };
  const keepLive = () => {
    const live = livePosition();
    if (live !== null && live - video.currentTime > BEHIND_LIMIT_S) video.currentTime = live;
  };
  if (!o.rewind) {
    video.addEventListener('playing', keepLive);
    video.addEventListener('seeked', keepLive);
  }

  try {
    await video.play();
  } catch (e) {
    if (e instanceof DOMException && e.name === 'NotAllowedError') {
      video.muted = true;
      hooks.needsSound();
      await video.play().catch(() => hooks.failed(translate(DIDNT_LOAD)));
    } else if (!(e instanceof DOMException && e.name === 'AbortError')) hooks.failed(translate(DIDNT_LOAD));
  }

  return {
    playingDate() {
      const d = hls?.playingDate ?? null;
      if (d) return d.getTime();
      const start = (video as HTMLVideoElement & { getStartDate?: () => Date }).getStartDate?.().getTime();
      return start && Number.isFinite(start) ? start + video.currentTime * 1000 : null;
    },
    destroy() {
      hls?.destroy();
      video.removeAttribute('src');
      video.load();
    },
  };
}
