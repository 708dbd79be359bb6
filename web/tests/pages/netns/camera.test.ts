// A joined camera's picture reaches the host over WebRTC, through the relay's signalling, in a
// network with only loopback (run by run.mjs).
import { describe, expect, it } from 'vitest';
import { useSessionPages } from '../sessionPages';
import { withServices } from '../support';

const { hostPage, joinAs } = useSessionPages();

describe('camera over WebRTC', () => {
  it('the camera’s picture plays in the host, and its frames advance', async () => {
    const { page: host, joinUrl } = await hostPage();
    const camera = await joinAs(joinUrl, 'camera');
    await expect.poll(() => camera.getByTestId('camera-status').textContent(), { timeout: 20_000 }).toBe('Sending video to the other device');
    await expect.poll(() => host.getByTestId('session-devices').textContent()).toContain('Camera · computer · connected');
    const frames = await withServices(host, async (s) => {
      const link = s.sessionHost().cameras[0];
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = link.stream;
      document.body.append(video);
      await video.play();
      let count = 0;
      await new Promise<void>((done) => {
        const next = () => {
          if (++count >= 10) done();
          else video.requestVideoFrameCallback(next);
        };
        video.requestVideoFrameCallback(next);
      });
      return { count, width: video.videoWidth, height: video.videoHeight };
    });
    expect(frames.count).toBe(10);
    expect(frames.width).toBeGreaterThan(0);
    const state = await camera.evaluate(() => document.querySelector('[data-testid="camera-status"]')?.textContent);
    expect(state).toBe('Sending video to the other device');
  });
});
