// Which joined camera the recorder uses, and how a recording of it tells the host about the take.
import { describe, expect, it } from 'vitest';
import { JoinedRecording, usableJoinedCamera, type TakeHost } from '../../../src/media/recorder/joinedCamera';
import type { SessionPeer } from '../../../src/sessions/protocol';

const stream = (video: number, audio = 0) =>
  ({ getVideoTracks: () => Array(video).fill({}), getAudioTracks: () => Array(audio).fill({}) }) as unknown as MediaStream;
const peer = (id: string, over: Partial<SessionPeer> = {}): SessionPeer => ({ id, role: 'camera', kind: 'phone', ...over });

describe('the joined camera the recorder may use', () => {
  it.each<[string, { id: string; stream: MediaStream | null; state: string }[], SessionPeer[], string | null, boolean?]>([
    ['none without links', [], [peer('a')], null],
    ['the most recently added connected one', [{ id: 'a', stream: stream(1), state: 'connected' }, { id: 'b', stream: stream(1, 1), state: 'connected' }], [peer('a'), peer('b', { mic: true })], 'b', true],
    ['not one still connecting', [{ id: 'a', stream: stream(1), state: 'connected' }, { id: 'b', stream: stream(1), state: 'connecting' }], [peer('a'), peer('b')], 'a', false],
    ['not one without a picture', [{ id: 'a', stream: stream(0, 1), state: 'connected' }], [peer('a')], null],
    ['not one that became the remote', [{ id: 'a', stream: stream(1), state: 'connected' }], [peer('a', { role: 'remote' })], null],
    ['not one choosing its role', [{ id: 'a', stream: stream(1), state: 'connected' }], [peer('a', { choosing: true })], null],
    ['without sound when it says it sends none', [{ id: 'a', stream: stream(1, 1), state: 'connected' }], [peer('a', { mic: false })], 'a', false],
  ])('%s', (_, cameras, peers, id, sound) => {
    const found = usableJoinedCamera({ cameras, peers });
    expect(found?.id ?? null).toBe(id);
    if (found) expect(found.sound).toBe(sound);
  });
});

describe('a recording of a joined camera', () => {
  function host(takeId: string | null) {
    const calls: string[] = [];
    const h: TakeHost = {
      setRecordingCamera: (id) => void calls.push(`camera ${id}`),
      startTake: (c, t) => (calls.push(`start ${c} ${t}`), takeId),
      stopTake: () => void calls.push('stop'),
      takeSaved: (t, p) => void calls.push(`saved ${t} ${p}`),
      takeDropped: (t) => void calls.push(`dropped ${t}`),
    };
    return { h, calls };
  }
  const cam = (sound: boolean) => ({ id: 'c1', kind: 'phone' as const, stream: stream(1, 1), sound });

  it.each<[string, boolean, string | null, string | null, string[]]>([
    ['saved with a take', true, 'T', 'Media/A.webm', ['camera c1', 'start c1 video/webm', 'stop', 'stop', 'saved T Media/A.webm', 'camera null']],
    ['lost with a take', true, 'T', null, ['camera c1', 'start c1 video/webm', 'stop', 'stop', 'dropped T', 'camera null']],
    ['a camera without sound asks no take', false, 'T', 'Media/A.webm', ['camera c1', 'stop', 'stop', 'camera null']],
    ['a host that refuses the take', true, null, 'Media/A.webm', ['camera c1', 'start c1 video/webm', 'stop', 'stop', 'camera null']],
  ])('%s', (_, sound, takeId, path, expected) => {
    const { h, calls } = host(takeId);
    const run = new JoinedRecording(h, cam(sound));
    run.started('video/webm');
    run.stopping();
    run.ended(path);
    expect(calls).toEqual(expected);
  });
});
