// The host's media plugin (share sheet, gallery, phone MP4 export: on a computer they check
// their paths and refuse) and the application's commands for the media stack: which
// GStreamer pieces the webview's recorder lacks, and "Show in folder…".
import { invoke } from '../index';

/** What the refusing commands answer once their paths passed. */
export const UNAVAILABLE_HERE = "This isn't available on this system.";

/** The on-screen rectangle of the control that asked to share. */
export interface ShareAnchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Paths are library paths: "library/" + the path inside the library. */
export async function share(path: string, title: string | null = null, anchor: ShareAnchor | null = null): Promise<boolean> {
  const r = await invoke<{ completed: boolean }>('plugin:media|share', { path, title, anchor });
  return r.completed;
}

export async function saveToGallery(path: string): Promise<string | null> {
  const r = await invoke<{ location: string | null }>('plugin:media|save_to_gallery', { path });
  return r.location;
}

export async function exportRecordingToMp4(inputPath: string, outputPath: string): Promise<string> {
  const r = await invoke<{ outputPath: string }>('plugin:media|export_recording_to_mp4', { inputPath, outputPath });
  return r.outputPath;
}

export function holdOrientation(hold: boolean): Promise<void> {
  return invoke<null>('plugin:media|hold_orientation', { hold }).then(() => undefined);
}

export function keepWorking(working: boolean): Promise<void> {
  return invoke<null>('plugin:media|keep_working', { working }).then(() => undefined);
}

export interface MissingElement {
  /** The element looked for first. */
  element: string;
  /** Any of these would do. */
  alternatives: string[];
  /** The Debian package that provides it; null for the one the application brings. */
  package: string | null;
}

export interface MediaSupport {
  missing: MissingElement[];
  /** The distinct packages of the missing elements, in order. */
  packages: string[];
}

/** The GStreamer elements the webview's recorder needs that this machine lacks. */
export function mediaSupport(): Promise<MediaSupport> {
  return invoke<MediaSupport>('media_support');
}

/** Shows a file of the data folder (absolute path) in the file manager. */
export function revealInFolder(path: string): Promise<void> {
  return invoke<null>('reveal_in_folder', { path }).then(() => undefined);
}
