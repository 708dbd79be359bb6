// What the two renderers share: progress, answers and options.
import type { Quality } from '../types';

export interface RenderProgress {
  stage: string;
  /** 0..1 */
  fraction: number;
}

export interface RenderResult {
  /** Library path of the exported video. */
  path: string;
  warnings: string[];
}

export interface RenderOptions {
  signal?: AbortSignal;
  onProgress?: (p: RenderProgress) => void;
  /** The short side of the output; the bake's when absent. */
  height?: number;
}

export interface OutputSize {
  width: number;
  height: number;
  fps: number;
}

/** The files of assets: id -> path (absolute on the desktop, library paths in the page). */
export interface RenderMedia {
  files: Record<string, string>;
  silent: string[];
}

/** A soundtrack picture under a piece (see `soundtrackPictures`). */
export interface SoundtrackPicture {
  track: import('../types').Soundtrack;
  kind: 'image' | 'video';
  /** µs into the file. */
  position: number;
  /** µs to hold the first frame. */
  hold: number;
}

export interface SectionOptions {
  signal?: AbortSignal;
  media?: RenderMedia;
  quality?: Quality;
  audioKbps?: number;
  fragmented?: boolean;
  /** Where the section goes: an absolute path on the desktop, a library path in the page. */
  output: string;
  onProgress?: (fraction: number) => void;
}
