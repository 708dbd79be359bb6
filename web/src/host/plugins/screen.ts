// The host's screen plugin: what native screen capture can do here. On a computer there is
// none: `isAvailable` sends the page to the webview's display capture and the recording
// commands refuse with NO_NATIVE_SCREEN.
import { invoke } from '../index';

export const NO_NATIVE_SCREEN = "Native screen recording isn't available here.";
export const REGION_OUTSIDE = 'The selected region is outside the screen.';

export interface ScreenAvailability {
  native: boolean;
  webview: boolean;
  backend: string;
  canPickWindow: boolean;
  canSelectRegion: boolean;
  canCaptureSystemAudio: boolean;
  recordsCamera: boolean;
  liveFeed: boolean;
  liveFeedReason?: string;
  systemStarts: boolean;
  cameraBeside: boolean;
  extension?: string;
  reason?: string;
}

/** Fractions of the screen, 0 to 1. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CameraArgs {
  /** Library path of the camera recording. */
  outputPath: string;
  facing?: 'front' | 'back' | null;
  bubble?: boolean;
}

export interface StartArgs {
  /** Library path ("library/…") of the screen recording. */
  outputPath: string;
  region?: Region | null;
  microphone?: boolean;
  microphoneDevice?: string | null;
  systemAudio?: boolean;
  camera?: CameraArgs | null;
  live?: boolean;
}

export interface PickedSource {
  name: string;
  width: number;
  height: number;
}

export interface StopResult {
  durationMs: number;
  cameraDurationMs?: number;
}

export function isAvailable(): Promise<ScreenAvailability> {
  return invoke<ScreenAvailability>('plugin:screen|is_available');
}

export function pick(mode: 'window' | 'display' | 'any'): Promise<PickedSource | null> {
  return invoke<PickedSource | null>('plugin:screen|pick', { mode });
}

export async function snapshot(): Promise<string> {
  return (await invoke<{ dataUrl: string }>('plugin:screen|snapshot')).dataUrl;
}

export function start(args: StartArgs): Promise<void> {
  return invoke<null>('plugin:screen|start', { args }).then(() => undefined);
}

export function stop(): Promise<StopResult> {
  return invoke<StopResult>('plugin:screen|stop');
}

export function release(): Promise<void> {
  return invoke<null>('plugin:screen|release').then(() => undefined);
}

export function allowBubble(): Promise<void> {
  return invoke<null>('plugin:screen|allow_bubble').then(() => undefined);
}

export async function bubbleAllowed(): Promise<boolean> {
  return (await invoke<{ allowed: boolean }>('plugin:screen|bubble_allowed')).allowed;
}
