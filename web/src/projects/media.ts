// Reading a library file's kind, length and size through the page's own media elements.
import { translatable, translate } from '../core/i18n';
import { library } from '../library/backend';
import { kindByName, type Probe } from './starts';

export const UNREADABLE_MEDIA = translatable("This file can't be read.");
export const UNREADABLE_IMAGE = translatable("This image can't be read.");

function once(el: EventTarget, ok: string, bad = 'error'): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => (el.removeEventListener(ok, done), el.removeEventListener(bad, fail), resolve());
    const fail = () => (el.removeEventListener(ok, done), el.removeEventListener(bad, fail), reject(new Error('unreadable')));
    el.addEventListener(ok, done);
    el.addEventListener(bad, fail);
  });
}

async function loadedImage(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  const loaded = once(img, 'load');
  img.src = url;
  await loaded;
  return img;
}

export async function probeMedia(path: string): Promise<Probe> {
  const kind = kindByName(path);
  const { url, revoke } = await library().mediaUrl(path);
  try {
    if (kind === 'image') {
      const img = await loadedImage(url).catch(() => {
        throw new Error(translate(UNREADABLE_IMAGE));
      });
      return { kind, width: img.naturalWidth, height: img.naturalHeight };
    }
    const el = document.createElement('video');
    el.crossOrigin = 'anonymous';
    el.preload = 'metadata';
    el.muted = true;
    const meta = once(el, 'loadedmetadata');
    el.src = url;
    await meta.catch(() => {
      throw new Error(translate(UNREADABLE_MEDIA));
    });
    if (!Number.isFinite(el.duration)) {
      // A stream without a length in its header tells it once seeked to its end.
      const known = once(el, 'durationchange').catch(() => undefined);
      el.currentTime = Number.MAX_SAFE_INTEGER;
      await known;
    }
    const duration = Number.isFinite(el.duration) ? Math.round(el.duration * 1_000_000) : undefined;
    const tracks = (el as HTMLVideoElement & { audioTracks?: { length: number } }).audioTracks;
    const hasAudio = tracks ? tracks.length > 0 : true;
    const video = el.videoWidth > 0 && el.videoHeight > 0;
    el.removeAttribute('src');
    el.load();
    if (kind === 'video' && !video && hasAudio) return { kind: 'audio', duration };
    return kind === 'audio' ? { kind, duration } : { kind, duration, width: el.videoWidth, height: el.videoHeight, hasAudio };
  } finally {
    revoke();
  }
}

/** The RGBA pixels of a file's picture at `seconds` (an image's only picture), at most `width` wide. */
export async function framePixels(path: string, seconds: number, width = 160): Promise<ImageData> {
  const { url, revoke } = await library().mediaUrl(path);
  try {
    let source: HTMLImageElement | HTMLVideoElement;
    let w: number;
    let h: number;
    if (kindByName(path) === 'image') {
      const img = await loadedImage(url);
      [source, w, h] = [img, img.naturalWidth, img.naturalHeight];
    } else {
      const el = document.createElement('video');
      el.crossOrigin = 'anonymous';
      el.muted = true;
      el.preload = 'auto';
      const meta = once(el, 'loadeddata');
      el.src = url;
      await meta;
      const seeked = once(el, 'seeked');
      el.currentTime = Math.max(0, seconds);
      await seeked;
      [source, w, h] = [el, el.videoWidth, el.videoHeight];
    }
    const k = Math.min(1, width / Math.max(1, w));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * k));
    canvas.height = Math.max(1, Math.round(h * k));
    const g = canvas.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(source, 0, 0, canvas.width, canvas.height);
    if (source instanceof HTMLVideoElement) {
      source.removeAttribute('src');
      source.load();
    }
    return g.getImageData(0, 0, canvas.width, canvas.height);
  } finally {
    revoke();
  }
}
