// What the settings dialog shows of other areas. Each area hands in its own piece when it
// starts (`provideSettingsParts`); until then the dialog uses the plain defaults below.
import type { Component } from 'svelte';
import { invoke } from '../../host';
import { appTarget, isDesktopApp, isPhoneApp } from '../../shell/platform';
import { translatable, translate } from '../i18n';
import { appSettings } from '../settings.svelte';
import { listSpeechEngines } from '../../speech/store.svelte';
import { inPageEngineHelpText } from '../../speech/whisper/recognizer';
import type { EngineInfo } from './choices';
import { saveTextAs, shareText } from '../../media/export/textFiles';

export type Device = 'camera' | 'microphone';

export interface DeviceChoice {
  id: string;
  name: string;
  note?: string;
  /** The browser gave no label (it hides them until access is granted). */
  unnamed?: boolean;
}

export interface DeviceProblem {
  reason: string;
  /** Present only when the problem is a refused permission. */
  permission?: string;
}

/** The prompter's settings panel: a component with `refresh()`. */
export type PrompterPanel = Component<Record<string, never>, { refresh(): void }>;

export interface SettingsParts {
  listEngines(): Promise<EngineInfo[]>;
  /** Words under the Engine select in a browser. */
  inPageEngineHelp(): string;
  listCameras(): Promise<DeviceChoice[]>;
  listMicrophones(): Promise<DeviceChoice[]>;
  refreshDeviceAccess(): Promise<void>;
  deviceProblem(device: Device): DeviceProblem | null;
  allowDeviceLink(device: Device): { label: string; url: string } | null;
  askDeviceAgain(device: Device): Promise<boolean>;
  saveTextAs(name: string, text: string): Promise<string | null>;
  shareText(name: string, text: string): Promise<void>;
  deleteExpired(trashDays: number): Promise<unknown>;
  prompterPanel: PrompterPanel | null;
  readSessionTokenOnce(): void;
  /** The credential-store notice (about "both"); shown while `credentialProblem()`. */
  credentialNotice: Component<{ about: 'both' }> | null;
  credentialProblem(): boolean;
  defaultDeviceName(): string;
  sync(): { on: boolean; sharingOff: boolean; clouds: number; error: string | null };
}

function browserName(ua: string): string {
  if (/Edg\//.test(ua)) return 'Edge';
  if (/Firefox\//.test(ua)) return 'Firefox';
  if (/Chrome\//.test(ua)) return 'Chrome';
  if (/Safari\//.test(ua)) return 'Safari';
  return translate('Browser');
}

function systemName(ua: string): string {
  if (/iPhone|iPad|iPod/.test(ua)) return 'iOS';
  if (/Android/.test(ua)) return 'Android';
  if (/Mac/.test(ua)) return 'macOS';
  if (/Windows/.test(ua)) return 'Windows';
  if (/CrOS/.test(ua)) return 'ChromeOS';
  return 'Linux';
}

export function plainDeviceName(): string {
  switch (appTarget()) {
    case 'windows':
      return translate('Windows computer');
    case 'macos':
      return translate('Mac');
    case 'linux':
      return translate('Linux computer');
    case 'android':
      return translate('Android phone');
    case 'ios':
      return translate('iPhone');
    default: {
      const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
      return translate('{browser} on {system}', [browserName(ua), systemName(ua)]);
    }
  }
}

async function browserDevices(kind: MediaDeviceKind, unnamed: string): Promise<DeviceChoice[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices
    .filter((d) => d.kind === kind)
    .map((d, i) => ({ id: d.deviceId, name: d.label || translate(unnamed, [i + 1]), unnamed: !d.label }));
}

async function askOnce(constraints: MediaStreamConstraints): Promise<boolean> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

const plainParts: SettingsParts = {
  async listEngines() {
    const list = await listSpeechEngines();
    return list.map((e) => ({ id: e.id, name: e.name, defaultMicOnly: e.defaultMicOnly === true }));
  },
  inPageEngineHelp: inPageEngineHelpText,
  listCameras: () => browserDevices('videoinput', translatable('Camera {n}')),
  async listMicrophones() {
    if (isPhoneApp()) {
      try {
        return await invoke<DeviceChoice[]>('plugin:speech|input_devices', { engine: appSettings.speechEngine });
      } catch {
        return [];
      }
    }
    return browserDevices('audioinput', translatable('Microphone {n}'));
  },
  refreshDeviceAccess: async () => {},
  deviceProblem: () => null,
  allowDeviceLink: () => null,
  askDeviceAgain: (device) => askOnce(device === 'camera' ? { video: true } : { audio: true }),
  saveTextAs,
  shareText,
  // Loaded on use: the library store starts following the other window when it loads.
  deleteExpired: async (days) => (await import('../../library/store.svelte')).libraryStore.deleteExpired(days),
  prompterPanel: null,
  readSessionTokenOnce: () => {},
  credentialNotice: null,
  credentialProblem: () => false,
  defaultDeviceName: plainDeviceName,
  sync: () => ({ on: false, sharingOff: false, clouds: 0, error: null }),
};

export const settingsParts: SettingsParts = { ...plainParts };

/** Hands in an area's pieces (the speech store, the recorder's device access, sync...). */
export function provideSettingsParts(parts: Partial<SettingsParts>): void {
  Object.assign(settingsParts, parts);
}

/** "desktop", "mobile" or "web": where the dialog runs, fixed when it mounts. */
export function platformKind(): 'desktop' | 'mobile' | 'web' {
  return isDesktopApp() ? 'desktop' : isPhoneApp() ? 'mobile' : 'web';
}

/** Asks once for camera and microphone together so that the browser names its devices. */
export const askForDeviceNames = () => askOnce({ video: true, audio: true });
