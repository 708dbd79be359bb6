// What the camera recorder tells the user about a joined device's camera: once per camera
// outside recordings, and about the recording camera's picture while recording.
import { translate } from '../../core/i18n';
import { kindLabel } from '../../sessions/hostView';
import type { SessionPeer } from '../../sessions/protocol';
import { clockText } from './controls.svelte';
import type { JoinedCamera } from './joinedCamera';

export interface Notice {
  text: string;
  /** Stays until closed; otherwise it goes by itself after `ms`. */
  sticky: boolean;
  ms?: number;
}

export interface JoinedState {
  /** The session can take a joined device's picture at all. */
  takesCameras: boolean;
  linux: boolean;
  peers: readonly SessionPeer[];
  cameras: readonly { id: string; stream: MediaStream | null; state: string }[];
  /** The joined camera a recording would use now, and whether it is preferred to this device's. */
  usable: JoinedCamera | null;
  preferJoined: boolean;
  recording: boolean;
}

const cameraPeers = (s: JoinedState) => s.peers.filter((p) => p.role === 'camera' && !p.choosing);
const pictureOf = (s: JoinedState, id: string) => s.cameras.find((c) => c.id === id && c.state === 'connected' && c.stream?.getVideoTracks().length);

function connectedText(kind: string, sound: boolean, recording: boolean): string {
  if (recording) {
    return sound
      ? translate("The {kind}'s camera is connected. The next recording will use its camera and microphone.", [kind])
      : translate("The {kind}'s camera is connected. The next recording will use it.", [kind]);
  }
  return sound
    ? translate("The {kind}'s camera is connected. Recordings will use its camera and microphone.", [kind])
    : translate("The {kind}'s camera is connected. Recordings will use it.", [kind]);
}

/** The notices outside recordings, each once per camera. */
export class JoinedCameraNotices {
  private refused = new Set<string>();
  private connected = new Set<string>();
  private preferred: { id: string; kind: string } | null = null;

  update(s: JoinedState, recordingCamera: string | null): Notice[] {
    const out: Notice[] = [];
    const cameras = cameraPeers(s);
    if (!s.takesCameras) {
      for (const p of cameras) {
        if (this.refused.has(p.id)) continue;
        this.refused.add(p.id);
        const kind = kindLabel(p.kind);
        out.push({
          sticky: true,
          text: s.linux
            ? translate("A {kind} joined as the camera, but Quorvel for Linux can't use another device's camera yet, so recordings here use this device's own camera.", [kind])
            : translate("A {kind} joined as the camera, but this device can't use another device's camera, so recordings here use this device's own camera.", [kind]),
        });
      }
    }
    const usable = s.usable;
    if (usable && !this.connected.has(usable.id)) {
      this.connected.add(usable.id);
      const kind = kindLabel(usable.kind);
      out.push({
        sticky: false,
        text: s.preferJoined
          ? connectedText(kind, usable.sound, s.recording)
          : translate("The {kind}'s camera is connected. To record with it, choose it beside the recorder.", [kind]),
      });
    }
    const left = this.preferred;
    if (left && !cameras.some((p) => p.id === left.id) && left.id !== recordingCamera) {
      out.push({ sticky: false, text: translate('The {kind} is no longer the camera, so recordings use this device\'s own camera again.', [left.kind]) });
      this.preferred = null;
    }
    if (usable && s.preferJoined) this.preferred = { id: usable.id, kind: kindLabel(usable.kind) };
    else if (!s.preferJoined) this.preferred = null;
    return out;
  }
}

/** A second into a recording: camera peers whose picture isn't there, so it isn't used. */
export function missingPictureNotices(s: JoinedState): Notice[] {
  if (!s.takesCameras) return [];
  return cameraPeers(s)
    .filter((p) => !pictureOf(s, p.id))
    .map((p) => {
      const kind = kindLabel(p.kind);
      const failed = s.cameras.some((c) => c.id === p.id && c.state === 'failed');
      return {
        sticky: false,
        ms: 10_000,
        text: failed
          ? translate('The {kind} joined as the camera, but its network is blocking the video, so this recording doesn\'t use it. Try putting both devices on the same Wi-Fi.', [kind])
          : translate("The {kind} joined as the camera, but its video hasn't arrived yet, so this recording doesn't use it.", [kind]),
      };
    });
}

/**
 * While recording a joined camera's picture: once, when that picture goes and the camera isn't
 * recording its own take to stand in for it.
 */
export class RecordingCameraWatch {
  private warned = false;

  constructor(
    private readonly camera: { id: string; kind: SessionPeer['kind'] },
    private readonly startedAt: number,
  ) {}

  check(s: JoinedState, recordsItself: boolean, now: number): Notice | null {
    if (this.warned || recordsItself || pictureOf(s, this.camera.id)) return null;
    this.warned = true;
    const still = cameraPeers(s).some((p) => p.id === this.camera.id);
    const time = clockText((now - this.startedAt) / 1000);
    const reason = still ? translate('its connection dropped') : translate("it's no longer the camera");
    return {
      sticky: true,
      text: translate("The {kind}'s video stopped {time} into this recording ({reason}). This recording can't switch cameras, so stop and record from there again.", [
        kindLabel(this.camera.kind),
        time,
        reason,
      ]),
    };
  }
}
