// What the media page says about a file, and the sizes, rates and bitrates its quality tool offers.
import { formatLocale, translatable, translate } from '../../core/i18n';
import { extension } from '../../library/paths';

export type PageKind = 'video' | 'audio' | 'image' | 'take';

export interface MediaItem {
  path: string;
  name: string;
  kind: PageKind;
  sizeBytes?: number;
  modifiedMs?: number;
  /** Known once the player has read the file. */
  durationSecs?: number;
}

/** "MP4 video", or "Video" when the name has no extension; a take is its two recordings. */
export function kindLabel(kind: PageKind, path: string): string {
  if (kind === 'take') return translate('Screen and camera, recorded together');
  const ext = extension(path).toUpperCase();
  const [withExt, bare] = KIND_TEXTS[kind];
  return ext ? translate(withExt, [ext]) : translate(bare);
}

const KIND_TEXTS = {
  video: [translatable('{ext} video'), translatable('Video')],
  audio: [translatable('{ext} audio'), translatable('Audio')],
  image: [translatable('{ext} image'), translatable('Image')],
} as const;

/** "<n.n> MB" from 1 MiB, else whole kilobytes rounded up. */
export function sizeLabel(bytes: number): string {
  const mib = 1024 * 1024;
  if (bytes >= mib) return `${new Intl.NumberFormat(formatLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / mib)} MB`;
  return `${new Intl.NumberFormat(formatLocale()).format(Math.ceil(bytes / 1024))} KB`;
}

/** The header's facts joined by " · ": kind, size and modification time where known. */
export function factsLine(item: MediaItem): string {
  const parts = [kindLabel(item.kind, item.path)];
  if (item.sizeBytes !== undefined) parts.push(sizeLabel(item.sizeBytes));
  if (item.modifiedMs !== undefined) parts.push(new Date(item.modifiedMs).toLocaleString(formatLocale()));
  return parts.join(' · ');
}

export type Quality = 'draft' | 'standard' | 'high';
const FACTOR: Record<Quality, number> = { draft: 0.05, standard: 0.1, high: 0.16 };
const AUDIO_KBPS: Record<Quality, number> = { draft: 96, standard: 160, high: 192 };

/** The source height, then the usual heights below it. */
export function offeredHeights(height: number): number[] {
  return [height, ...[2160, 1440, 1080, 720, 480, 360].filter((h) => h < height)];
}

/** The source rate rounded (30 when unknown), then the usual rates below it. */
export function offeredRates(fps: number | undefined): number[] {
  const own = fps && fps > 0 ? Math.round(fps) : 30;
  const below = fps && fps > 0 ? fps - 0.5 : own - 0.5;
  return [own, ...[60, 50, 30, 25, 24].filter((r) => r < below && r !== own)];
}

/** The source width scaled to a new height, rounded to an even number. */
export const scaledWidth = (width: number, height: number, to: number): number => Math.round((width * to) / height / 2) * 2;

export interface Bitrates {
  width: number;
  videoKbps: number;
  audioKbps: number;
}

export function bitrates(source: { width: number; height: number }, height: number, fps: number, quality: Quality): Bitrates {
  const width = scaledWidth(source.width, source.height, height);
  return {
    width,
    videoKbps: Math.max(150, Math.round((width * height * fps * FACTOR[quality]) / 1000)),
    audioKbps: AUDIO_KBPS[quality],
  };
}

export const estimatedBytes = (b: Bitrates, seconds: number): number => ((b.videoKbps + b.audioKbps) * 1000 * seconds) / 8;
