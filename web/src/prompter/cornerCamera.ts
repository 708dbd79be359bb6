// The small camera picture in the corner of a full-screen prompter, so the reader sees how
// they look without leaving the text.

export interface CornerCameraInputs {
  fullScreen: boolean;
  fullscreenCamera: boolean;
  recordSource: string;
}

/** Shown in full screen when the user wants it and the recording uses the camera. */
export function cornerCameraShown(i: CornerCameraInputs): boolean {
  return i.fullScreen && i.fullscreenCamera && (i.recordSource === 'camera' || i.recordSource === 'both');
}

/** What to ask for, in order: the chosen camera at a small size, then any camera as it comes. */
export function cornerCameraRequests(cameraDevice: string): MediaStreamConstraints[] {
  const sized: MediaTrackConstraints = { width: { ideal: 640 }, height: { ideal: 360 } };
  return [
    { video: cameraDevice ? { ...sized, deviceId: { exact: cameraDevice } } : sized, audio: false },
    { video: true, audio: false },
  ];
}

/** Opens the screen's own camera; null when no request succeeds. */
export async function openCornerCamera(
  cameraDevice: string,
  getUserMedia: (c: MediaStreamConstraints) => Promise<MediaStream>,
): Promise<MediaStream | null> {
  for (const request of cornerCameraRequests(cameraDevice)) {
    try {
      return await getUserMedia(request);
    } catch {
      // The next request asks for less.
    }
  }
  return null;
}

export function stopStream(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}
