// What the camera recorder says about joined cameras, as a session changes around it.
import { describe, expect, it } from 'vitest';
import { usableJoinedCamera } from '../../../src/media/recorder/joinedCamera';
import { JoinedCameraNotices, missingPictureNotices, RecordingCameraWatch, type JoinedState } from '../../../src/media/recorder/joinedNotices';
import type { SessionPeer } from '../../../src/sessions/protocol';

const stream = (video: number, audio = 0) =>
  ({ getVideoTracks: () => Array(video).fill({}), getAudioTracks: () => Array(audio).fill({}) }) as unknown as MediaStream;
const peer = (id: string, over: Partial<SessionPeer> = {}): SessionPeer => ({ id, role: 'camera', kind: 'phone', ...over });
type Link = JoinedState['cameras'][number];
const link = (id: string, state = 'connected', s: MediaStream | null = stream(1, 1)): Link => ({ id, stream: s, state });

function state(over: Partial<Omit<JoinedState, 'usable'>> = {}): JoinedState {
  const s = { takesCameras: true, linux: false, peers: [], cameras: [], preferJoined: true, recording: false, ...over } as Omit<JoinedState, 'usable'>;
  return { ...s, usable: usableJoinedCamera(s) };
}

describe('joined camera notices outside recordings', () => {
  it.each<[string, JoinedState[], string[]]>([
    [
      'a camera on a Linux host that takes none, once',
      [state({ takesCameras: false, linux: true, peers: [peer('a')] }), state({ takesCameras: false, linux: true, peers: [peer('a')] })],
      ["A phone joined as the camera, but Quorvel for Linux can't use another device's camera yet, so recordings here use this device's own camera."],
    ],
    [
      'the same elsewhere',
      [state({ takesCameras: false, peers: [peer('a', { kind: 'tablet' })] })],
      ["A tablet joined as the camera, but this device can't use another device's camera, so recordings here use this device's own camera."],
    ],
    [
      'nothing for a device still choosing its role',
      [state({ takesCameras: false, peers: [peer('a', { choosing: true })] })],
      [],
    ],
    [
      'connected with sound, preferred, then gone',
      [state({ peers: [peer('a', { mic: true })], cameras: [link('a')] }), state({ peers: [peer('a', { mic: true })], cameras: [link('a')] }), state()],
      ["The phone's camera is connected. Recordings will use its camera and microphone.", "The phone is no longer the camera, so recordings use this device's own camera again."],
    ],
    [
      'connected without sound while recording',
      [state({ peers: [peer('a', { mic: false })], cameras: [link('a')], recording: true })],
      ["The phone's camera is connected. The next recording will use it."],
    ],
    [
      "connected while this device's camera is preferred; its leaving says nothing",
      [state({ peers: [peer('a')], cameras: [link('a')], preferJoined: false }), state({ preferJoined: false })],
      ["The phone's camera is connected. To record with it, choose it beside the recorder."],
    ],
    [
      'a camera that becomes the remote is no longer the camera',
      [state({ peers: [peer('a')], cameras: [link('a')] }), state({ peers: [peer('a', { role: 'remote' })], cameras: [link('a')] })],
      ["The phone's camera is connected. Recordings will use it.", "The phone is no longer the camera, so recordings use this device's own camera again."],
    ],
  ])('%s', (_, states, texts) => {
    const notices = new JoinedCameraNotices();
    expect(states.flatMap((s) => notices.update(s, null)).map((n) => n.text)).toEqual(texts);
  });

  it('says nothing when the camera that leaves is the one being recorded', () => {
    const notices = new JoinedCameraNotices();
    notices.update(state({ peers: [peer('a')], cameras: [link('a')] }), 'a');
    expect(notices.update(state(), 'a')).toEqual([]);
  });

  it('marks only the refusal on a host without cameras as staying', () => {
    const notices = new JoinedCameraNotices();
    expect(notices.update(state({ takesCameras: false, peers: [peer('a')] }), null).map((n) => n.sticky)).toEqual([true]);
    expect(new JoinedCameraNotices().update(state({ peers: [peer('a')], cameras: [link('a')] }), null).map((n) => n.sticky)).toEqual([false]);
  });
});

describe('a second into a recording', () => {
  it.each<[string, JoinedState, string[]]>([
    ['a camera whose link failed', state({ peers: [peer('a')], cameras: [link('a', 'failed', null)] }), ["The phone joined as the camera, but its network is blocking the video, so this recording doesn't use it. Try putting both devices on the same Wi-Fi."]],
    ['a camera still connecting', state({ peers: [peer('a', { kind: 'computer' })], cameras: [link('a', 'connecting', null)] }), ["The computer joined as the camera, but its video hasn't arrived yet, so this recording doesn't use it."]],
    ['a camera with its picture', state({ peers: [peer('a')], cameras: [link('a')] }), []],
    ['a host that takes no cameras (it said so when the camera joined)', state({ takesCameras: false, peers: [peer('a')] }), []],
  ])('%s', (_, s, texts) => {
    expect(missingPictureNotices(s).map((n) => n.text)).toEqual(texts);
    expect(missingPictureNotices(s).every((n) => n.ms === 10_000)).toBe(true);
  });
});

describe('the recording camera losing its picture', () => {
  const camera = { id: 'a', kind: 'phone' as const };
  it.each<[string, JoinedState, boolean, string | null]>([
    ['still a camera: its connection dropped', state({ peers: [peer('a')], cameras: [link('a', 'disconnected', null)] }), false, "The phone's video stopped 1:05 into this recording (its connection dropped). This recording can't switch cameras, so stop and record from there again."],
    ['gone from the cameras', state({ peers: [peer('a', { role: 'prompter' })] }), false, "The phone's video stopped 1:05 into this recording (it's no longer the camera). This recording can't switch cameras, so stop and record from there again."],
    ['nothing while it records its own take', state({ peers: [peer('a')] }), true, null],
    ['nothing while its picture is there', state({ peers: [peer('a')], cameras: [link('a')] }), false, null],
  ])('%s', (_, s, recordsItself, text) => {
    const watch = new RecordingCameraWatch(camera, 1_000);
    expect(watch.check(s, recordsItself, 66_500)?.text ?? null).toBe(text);
    // Said once a recording.
    expect(watch.check(s, recordsItself, 70_000)).toBeNull();
  });
});
