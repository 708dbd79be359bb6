// What a WebRTC connection did, in the connection log: its servers, the addresses it found,
// its states, the route it took and, every 30 s while connected, how much video went through.

export interface NoteLog {
  note(text: string): void;
}

const statsEveryMs = 30_000;
const maxCandidateErrors = 5;

/** "STUN, and TURN (2 addresses)", "STUN only, no TURN" or "no servers". */
export function serversText(servers: readonly RTCIceServer[]): string {
  const urls = servers.flatMap((s) => (Array.isArray(s.urls) ? s.urls : [s.urls]));
  const turn = urls.filter((u) => /^turns?:/.test(u)).length;
  if (turn > 0) return `STUN, and TURN (${turn} addresses)`;
  return urls.some((u) => u.startsWith('stun:')) ? 'STUN only, no TURN' : 'no servers';
}

const mb = (bytes: number) => `${Math.round(bytes / 1_000_000)} MB`;

type Stat = Record<string, unknown> & { type: string; id: string };

/** The route of the selected (else a nominated, succeeded) candidate pair. */
export function routeText(stats: ReadonlyMap<string, Stat>): string | null {
  const all = [...stats.values()];
  const transport = all.find((s) => s.type === 'transport' && typeof s.selectedCandidatePairId === 'string');
  const pair =
    (transport && stats.get(transport.selectedCandidatePairId as string)) ||
    all.find((s) => s.type === 'candidate-pair' && s.nominated === true && s.state === 'succeeded');
  if (!pair) return null;
  const local = stats.get(pair.localCandidateId as string);
  const remote = stats.get(pair.remoteCandidateId as string);
  const side = (c: Stat | undefined) => `${(c?.candidateType as string) ?? '?'}/${(c?.protocol as string) ?? '?'}`;
  const rtt = typeof pair.currentRoundTripTime === 'number' ? `, ${Math.round(pair.currentRoundTripTime * 1000)} ms round trip` : '';
  return `through ${side(local)} here, ${side(remote)} there${rtt}`;
}

/** "sent 3 MB, 1280×720, 30 fps, held back by bandwidth" for each video stream. */
export function videoTexts(stats: ReadonlyMap<string, Stat>): string[] {
  const out: string[] = [];
  for (const s of stats.values()) {
    if (s.kind !== 'video' || (s.type !== 'outbound-rtp' && s.type !== 'inbound-rtp')) continue;
    const sending = s.type === 'outbound-rtp';
    const parts = [`${sending ? 'sent' : 'received'} ${mb(Number((sending ? s.bytesSent : s.bytesReceived) ?? 0))}`];
    if (typeof s.frameWidth === 'number' && typeof s.frameHeight === 'number') parts.push(`${s.frameWidth}×${s.frameHeight}`);
    if (typeof s.framesPerSecond === 'number') parts.push(`${Math.round(s.framesPerSecond)} fps`);
    if (!sending && typeof s.packetsLost === 'number') parts.push(`${s.packetsLost} packets lost`);
    if (sending && typeof s.qualityLimitationReason === 'string' && s.qualityLimitationReason !== 'none') parts.push(`held back by ${s.qualityLimitationReason}`);
    out.push(parts.join(', '));
  }
  return out;
}

/** Notes the connection's life under `label` ("rtc", or "rtc camera <id6>" on the host). */
export function noteRtc(pc: RTCPeerConnection, servers: readonly RTCIceServer[], log: NoteLog, label: string): void {
  const note = (text: string) => log.note(`${label}: ${text}`);
  note(`new connection, ${serversText(servers)}`);
  const found = new Map<string, number>();
  let errors = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const stats = async () => {
    try {
      return (await pc.getStats()) as unknown as ReadonlyMap<string, Stat>;
    } catch {
      return null;
    }
  };
  pc.addEventListener('icecandidate', (e) => {
    const c = (e as RTCPeerConnectionIceEvent).candidate;
    if (c) {
      const type = c.type ?? '?';
      found.set(type, (found.get(type) ?? 0) + 1);
      return;
    }
    const list = [...found].map(([type, n]) => `${type} ${n}`).join(', ');
    note(`own addresses found: ${list || 'none'}`);
  });
  pc.addEventListener('icecandidateerror', (e) => {
    if (++errors > maxCandidateErrors) return;
    const err = e as RTCPeerConnectionIceErrorEvent;
    note(`address server error ${err.errorCode} ${err.errorText} (${err.url || '?'})`);
  });
  pc.addEventListener('iceconnectionstatechange', () => note(`ice ${pc.iceConnectionState}`));
  pc.addEventListener('connectionstatechange', () => {
    const state = pc.connectionState;
    note(state);
    if (state === 'failed' || state === 'closed') return stop();
    if (state !== 'connected' || timer !== null) return;
    void stats().then((s) => {
      const route = s && routeText(s);
      if (route) note(route);
    });
    timer = setInterval(() => {
      if (pc.signalingState === 'closed') {
        note('closed');
        return stop();
      }
      if (pc.connectionState !== 'connected') return;
      void stats().then((s) => {
        for (const line of s ? videoTexts(s) : []) note(line);
      });
    }, statsEveryMs);
  });
}
