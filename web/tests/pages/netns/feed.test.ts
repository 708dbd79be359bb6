// A camera's picture through the relay's cloud feed (run by run.mjs, for the fake camera): the host
// page has no WebRTC and a user agent that isn't Linux, so the camera records chunks and the host
// plays them.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useSessionPages } from '../sessionPages';
import { withServices } from '../support';

const { service, hostPage, joinAs } = useSessionPages();
const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

/** Two pictures of the host's camera stream some frames apart differ: the picture moves. */
const pictureMoves = (host: Page) =>
  withServices(host, async (s) => {
    const link = s.sessionHost().cameras[0];
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = link.stream;
    document.body.append(video);
    await video.play();
    const canvas = document.createElement('canvas');
    const grab = async (frames: number) => {
      await new Promise<void>((done) => {
        let left = frames;
        const next = () => (--left <= 0 ? done() : video.requestVideoFrameCallback(next));
        video.requestVideoFrameCallback(next);
      });
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const c = canvas.getContext('2d')!;
      c.drawImage(video, 0, 0);
      return c.getImageData(0, 0, canvas.width, canvas.height).data.join(',');
    };
    const first = await grab(2);
    const later = await grab(20);
    video.remove();
    return { relayed: link.relayed, width: canvas.width, moved: first !== later };
  });

describe('camera through the cloud', () => {
  it('plays the camera’s picture; a lost chunk asks for a new recording once, and that one plays', async () => {
    const { page: host, joinUrl } = await hostPage({ webrtc: false, userAgent: windows });
    const room = joinUrl.split('/j/')[1];
    const camera = await joinAs(joinUrl, 'camera', { smallCamera: true });
    await expect.poll(() => camera.getByTestId('camera-status').textContent(), { timeout: 20_000 }).toBe('Sending video to the other device');
    const devices = host.getByTestId('session-devices');
    await expect.poll(() => devices.textContent(), { timeout: 20_000 }).toContain("connected through Quorvel's cloud");
    expect(await pictureMoves(host)).toMatchObject({ relayed: true, moved: true });

    const recordings = () => service().relay.room(room)?.seen.get('feed') ?? 0;
    const before = recordings();
    service().relay.fault(room, { dropNext: 'bytes' });
    await expect.poll(recordings, { timeout: 10_000 }).toBe(before + 1);
    expect(service().relay.room(room)?.seen.get('again')).toBe(1);
    await expect.poll(() => devices.textContent(), { timeout: 20_000 }).toContain("connected through Quorvel's cloud");
    await expect.poll(async () => (await pictureMoves(host)).moved, { timeout: 20_000 }).toBe(true);
    expect(service().relay.room(room)?.seen.get('again')).toBe(1);
  });
});
