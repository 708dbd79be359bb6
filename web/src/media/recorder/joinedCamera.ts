// A joined device's camera for the camera recorder: which one is usable, and the take it
// records of itself at full quality while the host records its live picture.
import type { SessionPeer } from '../../sessions/protocol';

export interface JoinedCameraSource {
  cameras: readonly { id: string; stream: MediaStream | null; state: string }[];
  peers: readonly SessionPeer[];
}

export interface JoinedCamera {
  id: string;
  kind: SessionPeer['kind'];
  stream: MediaStream;
  /** The camera sends its own sound. */
  sound: boolean;
}

/** The most recently added camera that is connected, sends a picture and is still a camera. */
export function usableJoinedCamera(host: JoinedCameraSource | null): JoinedCamera | null {
  if (!host) return null;
  for (const link of [...host.cameras].reverse()) {
    const peer = host.peers.find((p) => p.id === link.id);
    if (link.state !== 'connected' || !link.stream || link.stream.getVideoTracks().length === 0) continue;
    if (!peer || peer.role !== 'camera' || peer.choosing) continue;
    return { id: link.id, kind: peer.kind, stream: link.stream, sound: peer.mic === true && link.stream.getAudioTracks().length > 0 };
  }
  return null;
}

export interface TakeHost {
  setRecordingCamera(id: string | null): void;
  startTake(camera: string, type: string): string | null;
  stopTake(): void;
  takeSaved(take: string, path: string): void;
  takeDropped(take: string): void;
}

/** The host's side of recording a joined camera, from start to the saved (or lost) file. */
export class JoinedRecording {
  private take: string | null = null;

  constructor(
    private readonly host: TakeHost,
    private readonly camera: JoinedCamera,
  ) {
    host.setRecordingCamera(camera.id);
  }

  /** The camera records its own take beside this recording. */
  get recordsItself(): boolean {
    return this.take !== null;
  }

  /** The recorder started in `type`: a camera that sends its sound records itself too. */
  started(type: string): void {
    if (this.camera.sound) this.take = this.host.startTake(this.camera.id, type);
  }

  /** The recorder is about to stop: the camera stops its own recording with it. */
  stopping(): void {
    this.host.stopTake();
  }

  /** The host's recording was saved at `path`, or nothing was kept (null). */
  ended(path: string | null): void {
    this.host.stopTake();
    if (this.take) {
      if (path) this.host.takeSaved(this.take, path);
      else this.host.takeDropped(this.take);
    }
    this.take = null;
    this.host.setRecordingCamera(null);
  }
}
