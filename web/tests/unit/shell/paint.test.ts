import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextPaint } from '../../../src/shell/paint';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function settled(p: Promise<void>): () => boolean {
  let done = false;
  void p.then(() => (done = true));
  return () => done;
}

describe('nextPaint', () => {
  it('waits for two frames in a shown window, and no longer than the limit', async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('document', { visibilityState: 'visible' });
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const painted = settled(nextPaint());
    await vi.advanceTimersByTimeAsync(100);
    frames.shift()!(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(painted()).toBe(false);
    frames.shift()!(16);
    await vi.advanceTimersByTimeAsync(0);
    expect(painted()).toBe(true);

    const late = settled(nextPaint(250));
    await vi.advanceTimersByTimeAsync(249);
    expect(late()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(late()).toBe(true);
  });

  it('does not wait for frames a hidden window never draws', async () => {
    vi.useFakeTimers();
    const raf = vi.fn();
    vi.stubGlobal('document', { visibilityState: 'hidden' });
    vi.stubGlobal('requestAnimationFrame', raf);
    const painted = settled(nextPaint(250));
    await vi.advanceTimersByTimeAsync(0);
    expect(painted()).toBe(true);
    expect(raf).not.toHaveBeenCalled();
  });
});
