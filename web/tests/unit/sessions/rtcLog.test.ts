// The connection log's WebRTC lines, from a scripted connection on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { noteRtc, routeText, serversText, videoTexts } from '../../../src/sessions/rtcLog';

class FakePeer extends EventTarget {
  connectionState = 'new';
  iceConnectionState = 'new';
  signalingState = 'stable';
  stats = new Map<string, Record<string, unknown>>();
  async getStats() {
    return this.stats;
  }
  set(state: string) {
    this.connectionState = state;
    this.dispatchEvent(new Event('connectionstatechange'));
  }
  candidate(type: string | null) {
    const e = new Event('icecandidate') as Event & { candidate: unknown };
    e.candidate = type === null ? null : { type };
    this.dispatchEvent(e);
  }
}

const stats = (...list: Record<string, unknown>[]) => new Map(list.map((s) => [s.id as string, s as { type: string; id: string }]));
const pairOf = {
  local: { id: 'L', type: 'local-candidate', candidateType: 'host', protocol: 'udp' },
  remote: { id: 'R', type: 'remote-candidate', candidateType: 'srflx', protocol: 'udp' },
};

describe('WebRTC in the connection log', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, RTCIceServer[], string]>([
    ['none', [], 'no servers'],
    ['STUN', [{ urls: 'stun:a:3478' }], 'STUN only, no TURN'],
    ['TURN among others', [{ urls: ['stun:a', 'turn:b?transport=udp', 'turns:c'] }], 'STUN, and TURN (2 addresses)'],
  ])('names the servers: %s', (_, servers, text) => {
    expect(serversText(servers)).toBe(text);
  });

  it.each<[string, Map<string, { type: string; id: string }>, string | null]>([
    ['the transport’s pair', stats({ id: 'T', type: 'transport', selectedCandidatePairId: 'P' }, { id: 'P', type: 'candidate-pair', localCandidateId: 'L', remoteCandidateId: 'R', currentRoundTripTime: 0.0123 }, pairOf.local, pairOf.remote), 'through host/udp here, srflx/udp there, 12 ms round trip'],
    ['a nominated pair, round trip unknown', stats({ id: 'P', type: 'candidate-pair', nominated: true, state: 'succeeded', localCandidateId: 'L', remoteCandidateId: 'X' }, pairOf.local), 'through host/udp here, ?/? there'],
    ['no pair', stats({ id: 'P', type: 'candidate-pair', nominated: true, state: 'in-progress' }), null],
  ])('describes the route through %s', (_, s, text) => {
    expect(routeText(s)).toBe(text);
  });

  it('describes the video each way', () => {
    expect(
      videoTexts(
        stats(
          { id: 'o', type: 'outbound-rtp', kind: 'video', bytesSent: 3_400_000, frameWidth: 1280, frameHeight: 720, framesPerSecond: 29.6, qualityLimitationReason: 'bandwidth' },
          { id: 'i', type: 'inbound-rtp', kind: 'video', bytesReceived: 499_999, framesPerSecond: 30, packetsLost: 4 },
          { id: 'a', type: 'inbound-rtp', kind: 'audio', bytesReceived: 9 },
          { id: 'q', type: 'outbound-rtp', kind: 'video', bytesSent: 0, qualityLimitationReason: 'none' },
        ),
      ),
    ).toEqual(['sent 3 MB, 1280×720, 30 fps, held back by bandwidth', 'received 0 MB, 30 fps, 4 packets lost', 'sent 0 MB']);
  });

  it('notes the connection from its start to its close', async () => {
    const lines: string[] = [];
    const pc = new FakePeer();
    noteRtc(pc as unknown as RTCPeerConnection, [{ urls: 'stun:a' }], { note: (t) => lines.push(t) }, 'rtc camera abcdef');
    pc.candidate('host');
    pc.candidate('host');
    pc.candidate(null);
    pc.stats = stats({ id: 'P', type: 'candidate-pair', nominated: true, state: 'succeeded', localCandidateId: 'L', remoteCandidateId: 'R' }, pairOf.local, pairOf.remote, { id: 'i', type: 'inbound-rtp', kind: 'video', bytesReceived: 2_000_000 });
    pc.set('connected');
    await vi.advanceTimersByTimeAsync(30_000);
    pc.signalingState = 'closed';
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lines).toEqual([
      'rtc camera abcdef: new connection, STUN only, no TURN',
      'rtc camera abcdef: own addresses found: host 2',
      'rtc camera abcdef: connected',
      'rtc camera abcdef: through host/udp here, srflx/udp there',
      'rtc camera abcdef: received 2 MB',
      'rtc camera abcdef: closed',
    ]);
  });
});
