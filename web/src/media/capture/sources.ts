// What screen recording can do where the page runs, the names of chosen sources, the texts of
// device failures, and the camera's size and rate rules. Pure logic; the streams live elsewhere.
import { translate } from '../../core/i18n';

export type ScreenMode = 'screen' | 'window' | 'tab' | 'region';

export interface ScreenSupport {
  kind: 'native' | 'webview' | 'none';
  backend: string;
  modes: ScreenMode[];
  systemAudio: boolean;
  needsChoose: boolean;
  notes: string[];
}

export interface ChosenSource {
  preview: MediaStream | null;
  snapshotUrl: string | null;
  label: string;
  width: number;
  height: number;
}

export const SOURCE_LABELS: Readonly<Record<ScreenMode, string>> = {
  screen: 'Entire screen',
  window: 'Window',
  tab: 'Browser tab',
  region: 'Region',
};

export const SOURCE_ICONS: Readonly<Record<ScreenMode, string>> = {
  screen: 'display',
  window: 'window',
  tab: 'globe',
  region: 'bounding-box-circles',
};

const meaningless = [/^\s*$/, /^[a-z][a-z0-9+.-]*:\S+$/i, /^\S*\d\S*$/, /^(screen|window|display|monitor)( \d+)?$/i];

/** The name shown for a chosen source: a window's own title when it says something. */
export function sourceLabel(mode: ScreenMode, label: string | null | undefined): string {
  const raw = (label ?? '').trim();
  if (mode === 'window' && !meaningless.some((re) => re.test(raw))) return translate('Window: {raw}', [raw]);
  return translate(SOURCE_LABELS[mode]);
}

export interface ScreenEnvironment {
  inApp: boolean;
  phoneBrowser: boolean;
  hasDisplayCapture: boolean;
  chromium: boolean;
  trackProcessing: boolean;
  /** The screen plugin's answer in the app; null when it gave none. */
  plugin?: { native?: boolean; webview?: boolean; reason?: string } | null;
}

export const REGION_PAUSE_NOTE = 'Region recording in this browser pauses if the Quorvel window is minimized or hidden.';

const none = (note: string): ScreenSupport => ({ kind: 'none', backend: 'none', modes: [], systemAudio: false, needsChoose: false, notes: [note] });

/** What screen recording can do here. Linux hosts record in the web view. */
export function screenSupport(env: ScreenEnvironment): ScreenSupport {
  if (env.phoneBrowser && !env.inApp) return none(translate("Screen recording isn't available on phones and tablets."));
  if (env.inApp) {
    const answer = env.plugin ?? null;
    if (answer && answer.webview === false)
      return none(answer.reason || translate("Screen recording isn't supported on this system."));
    if (!env.hasDisplayCapture) return none(translate("Screen recording isn't supported by this system's web view."));
  } else if (!env.hasDisplayCapture) {
    return none(translate("This browser can't record the screen."));
  }
  const modes: ScreenMode[] = !env.inApp && env.chromium ? ['screen', 'window', 'tab', 'region'] : ['screen', 'window', 'region'];
  return {
    kind: 'webview',
    backend: 'getDisplayMedia',
    modes,
    systemAudio: env.chromium,
    needsChoose: true,
    notes: env.trackProcessing ? [] : [translate(REGION_PAUSE_NOTE)],
  };
}

export type DeviceKind = 'camera' | 'microphone';
export type HostOs = 'macos' | 'windows' | 'other';

const settingName = (device: DeviceKind) => (device === 'camera' ? 'Camera' : 'Microphone');

/** The sentence for a failure to open the camera or the microphone. */
export function deviceErrorText(error: unknown, device: DeviceKind, inApp: boolean, os: HostOs = 'other'): string {
  const name = error instanceof Error || (typeof error === 'object' && error !== null) ? String((error as { name?: unknown }).name ?? '') : '';
  const what = translate(device);
  if (name === 'NotAllowedError' || name === 'SecurityError') {
    if (inApp && os === 'macos')
      return translate("macOS isn't letting the app use the {device}. Turn it on in System Settings › Privacy & Security › {setting}, then restart the app.", [
        what,
        translate(settingName(device)),
      ]);
    if (inApp)
      return translate("The {device} isn't allowed. Turn it on in your system's privacy settings ({setting}), then restart the app.", [
        what,
        translate(settingName(device)),
      ]);
    return translate("The {device} isn't allowed. Allow it for this site (in the address bar), then try again.", [what]);
  }
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return translate('No {device} was found.', [what]);
  if (name === 'NotReadableError') return translate("The {device} is in use by another app, or isn't working.", [what]);
  return error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error);
}

/** What a device result says about the device: refused, missing, or nothing known. */
export function failureOf(error: unknown): 'denied' | 'missing' | null {
  const name = String((error as { name?: unknown } | null)?.name ?? '');
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'denied';
  if (name === 'NotFoundError') return 'missing';
  return null;
}

// --- Camera presets and rules ---

export type CameraResolution = '480p' | '720p' | '1080p' | 'source';

export const CAMERA_PRESETS: Readonly<Record<Exclude<CameraResolution, 'source'>, { width: number; height: number }>> = {
  '480p': { width: 854, height: 480 },
  '720p': { width: 1280, height: 720 },
  '1080p': { width: 1920, height: 1080 },
};

export interface CameraWish {
  resolution: CameraResolution;
  fps: number;
  deviceId: string;
  facing: 'user' | 'environment';
}

/** The camera's first request: the preset's size and the wanted rate, the chosen device or the facing. */
export function cameraConstraints(wish: CameraWish, minFps = false): MediaTrackConstraints {
  const c: MediaTrackConstraints = {};
  const preset = wish.resolution === 'source' ? null : CAMERA_PRESETS[wish.resolution];
  if (preset) {
    c.width = { ideal: preset.width };
    c.height = { ideal: preset.height };
  }
  c.frameRate = minFps ? { min: wish.fps, ideal: wish.fps } : { ideal: wish.fps };
  if (wish.deviceId) c.deviceId = { exact: wish.deviceId };
  else c.facingMode = wish.facing;
  return c;
}

/** The fallback request after the first one failed: any camera when one was chosen, else the facing. */
export function cameraFallback(wish: CameraWish): MediaTrackConstraints | true {
  return wish.deviceId ? true : { facingMode: wish.facing };
}

/** True when a preset applies and the camera delivers well below the wanted rate. */
export function tooSlow(wish: CameraWish, trackFps: number | undefined): boolean {
  return wish.resolution !== 'source' && !!trackFps && trackFps > 0 && trackFps < 0.8 * wish.fps;
}

export interface Delivered {
  width: number;
  height: number;
  frameRate?: number;
}

/**
 * The size and rate of the canvas copy that recording uses when the camera delivers more than
 * asked (a shorter side over 1.1 × the preset's height, or a rate over the wanted one + 1); null
 * when the camera's own picture is recorded.
 */
export function downscalePlan(wish: CameraWish, got: Delivered): { width: number; height: number; fps: number } | null {
  if (wish.resolution === 'source' || !got.width || !got.height) return null;
  const preset = CAMERA_PRESETS[wish.resolution];
  const shorter = Math.min(got.width, got.height);
  const tooLarge = shorter > 1.1 * preset.height;
  const tooFast = !!got.frameRate && got.frameRate > wish.fps + 1;
  if (!tooLarge && !tooFast) return null;
  let { width, height } = got;
  if (tooLarge) {
    const scale = preset.height / shorter;
    const evenAtLeast2 = (v: number) => Math.max(2, Math.round(v / 2) * 2);
    width = evenAtLeast2(got.width * scale);
    height = evenAtLeast2(got.height * scale);
  }
  return { width, height, fps: tooFast ? wish.fps : (got.frameRate ?? wish.fps) };
}

/** "1280×720 · 30 fps": the recorded size and rate. */
export function sizeAndRate(width: number, height: number, fps: number | undefined): string {
  const rate = fps ? Math.round(fps * 100) / 100 : 0;
  return `${width}×${height} · ${translate('{rate} fps', [rate])}`;
}
