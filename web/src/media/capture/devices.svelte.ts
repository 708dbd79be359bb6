// Which cameras and microphones the page can use, and why a recording source can't be used now,
// as one observable record shared by every recording screen.
import { translate } from '../../core/i18n';
import { mediaSupport } from '../../host/plugins/media';
import { inApp, isLinuxApp, isMobileBrowser } from '../../shell/platform';
import { hasTrackProcessing } from './streams';
import { failureOf, screenSupport, type DeviceKind, type ScreenSupport } from './sources';
import { videoTypes } from '../recorder/rules';

export interface DeviceState {
  connected: boolean | null;
  permission: PermissionState | null;
  failed: 'denied' | 'missing' | null;
}

export interface Blocker {
  reason: string;
  permission?: DeviceKind;
  feature?: string;
}

const fresh = (): DeviceState => ({ connected: null, permission: null, failed: null });

export const captureDevices = $state({
  issue: null as string | null,
  canCapture: typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function',
  camera: fresh(),
  microphone: fresh(),
  screen: null as string | null,
  screenCamera: null as string | null,
  /** How many cameras are listed (the flip button shows from two). */
  cameras: 0,
});

/**
 * The media-support query's answer ({missing: [{element, package}], packages}) as what to name:
 * the Debian packages to install, then elements that no package brings (the app's own).
 */
export function missingParts(answer: unknown): string[] {
  if (!answer || typeof answer !== 'object') return [];
  const { missing, packages } = answer as { missing?: unknown; packages?: unknown };
  const names: string[] = [];
  const add = (n: unknown) => {
    if (typeof n === 'string' && n.trim() !== '' && !names.includes(n.trim())) names.push(n.trim());
  };
  if (Array.isArray(packages)) packages.forEach(add);
  if (Array.isArray(missing))
    for (const m of missing) {
      if (!m || typeof m !== 'object') continue;
      const { element, package: pkg } = m as { element?: unknown; package?: unknown };
      if (typeof pkg === 'string' && pkg.trim() !== '') add(pkg);
      else if (typeof element === 'string') add(translate("Quorvel's {element} plugin", [element]));
    }
  return names;
}

/** The system-wide blocker when the parts recording needs are missing. */
export function missingText(missing: readonly string[]): string | null {
  if (missing.length === 0) return null;
  return translate("Recording needs {parts}, which this system doesn't have. Install them, then restart Quorvel.", [missing.join(', ')]);
}

// What the host's media stack lacks can only change with a restart, and every focus of the
// window refreshes the devices: ask the host once per page (again only after a failed ask).
let hostAnswer: Promise<unknown> | null = null;

/** What this page's engine and the host say is missing for recording video. */
async function mediaIssue(): Promise<string | null> {
  if (!inApp() || !isLinuxApp()) return null;
  const missing: string[] = [];
  if (typeof MediaRecorder === 'undefined' || !videoTypes(navigator.userAgent).some((t) => MediaRecorder.isTypeSupported(t)))
    missing.push(translate('MP4 video recording'));
  hostAnswer ??= mediaSupport().catch(() => {
    hostAnswer = null;
    return null;
  });
  const answer = await hostAnswer;
  for (const part of missingParts(answer)) if (!missing.includes(part)) missing.push(part);
  return missingText(missing);
}

let support: ScreenSupport | null = null;

/** What screen recording can do here (learned once). */
export function currentScreenSupport(): ScreenSupport {
  support ??= screenSupport({
    inApp: inApp(),
    phoneBrowser: isMobileBrowser(),
    hasDisplayCapture: typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getDisplayMedia === 'function',
    chromium: /Chrome|Chromium/.test(navigator.userAgent),
    trackProcessing: hasTrackProcessing(),
    plugin: null,
  });
  return support;
}

async function permissionOf(name: DeviceKind): Promise<PermissionState | null> {
  try {
    return (await navigator.permissions.query({ name: name as PermissionName })).state;
  } catch {
    return null;
  }
}

let listening = false;

/** Reads the devices, permissions and blockers again. */
export async function refreshCaptureDevices(): Promise<void> {
  if (!listening && typeof navigator !== 'undefined' && navigator.mediaDevices) {
    listening = true;
    navigator.mediaDevices.addEventListener?.('devicechange', () => {
      for (const k of ['camera', 'microphone'] as const) if (captureDevices[k].failed === 'missing') captureDevices[k].failed = null;
      void refreshCaptureDevices();
    });
    window.addEventListener('focus', () => void refreshCaptureDevices());
  }
  captureDevices.issue = await mediaIssue().catch(() => null);
  captureDevices.canCapture = typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function';
  if (captureDevices.canCapture) {
    const list = await navigator.mediaDevices.enumerateDevices().catch(() => [] as MediaDeviceInfo[]);
    const [camera, microphone] = await Promise.all([permissionOf('camera'), permissionOf('microphone')]);
    const anyListed = list.some((d) => d.kind === 'videoinput' || d.kind === 'audioinput');
    for (const [kind, permission, device] of [
      ['camera', camera, 'videoinput'],
      ['microphone', microphone, 'audioinput'],
    ] as const) {
      const state = captureDevices[kind];
      state.permission = permission;
      state.connected = anyListed || permission === 'granted' ? list.some((d) => d.kind === device) : null;
      if (state.connected && state.failed === 'missing') state.failed = null;
    }
    captureDevices.cameras = list.filter((d) => d.kind === 'videoinput').length;
  }
  const s = currentScreenSupport();
  captureDevices.screen = s.kind === 'none' ? (s.notes[0] ?? translate("Screen recording isn't supported here.")) : null;
  captureDevices.screenCamera = null;
}

/** What a device's success or failure says about it. */
export function noteDeviceResult(kind: DeviceKind, error: unknown): void {
  captureDevices[kind].failed = error ? failureOf(error) : null;
}

/** Why a device can't be used now, or null. */
export function deviceBlocker(kind: DeviceKind, state = captureDevices, app = inApp()): Blocker | null {
  const device = translate(kind);
  if (state.issue) return { reason: state.issue };
  if (!state.canCapture)
    return {
      reason: app
        ? translate("This system's web view can't use a {device}.", [device])
        : translate("This browser can't use a {device} (or not on this page's address).", [device]),
    };
  const d = state[kind];
  if (d.connected === false || d.failed === 'missing') return { reason: translate('No {device} is connected.', [device]) };
  if (d.permission === 'denied' || d.failed === 'denied') {
    const reason = app
      ? translate("The {device} isn't allowed. Turn it on in your system's privacy settings.", [device])
      : translate('{Device} access is blocked for this site. Allow it from the address bar.', [translate(kind === 'camera' ? 'Camera' : 'Microphone')]);
    return { reason, permission: kind };
  }
  return null;
}

/** Why a record source can't be used now, or null. */
export function sourceBlocker(source: 'camera' | 'screen' | 'both' | 'audio', state = captureDevices, app = inApp()): Blocker | null {
  if (source === 'camera') return deviceBlocker('camera', state, app);
  if (source === 'audio') return deviceBlocker('microphone', state, app);
  const screen = state.issue ? { reason: state.issue } : state.screen ? { reason: state.screen, feature: 'screen' } : null;
  if (source === 'screen' || screen) return screen;
  if (state.screenCamera) return { reason: state.screenCamera, feature: 'screenCamera' };
  return deviceBlocker('camera', state, app);
}

/** The prompter's question: can this source record now? */
export function recordSourceIssue(source: 'camera' | 'screen' | 'both' | 'audio'): { reason: string; feature?: string } | null {
  const b = sourceBlocker(source);
  return b ? { reason: b.reason, ...(b.feature ? { feature: b.feature } : {}) } : null;
}

/** Asks for the device once more; true when it can be used now. */
export async function askDeviceAgain(kind: DeviceKind): Promise<boolean> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(kind === 'camera' ? { video: true } : { audio: true });
    stream.getTracks().forEach((t) => t.stop());
    noteDeviceResult(kind, null);
  } catch (e) {
    noteDeviceResult(kind, e);
  }
  await refreshCaptureDevices();
  return deviceBlocker(kind) === null;
}
