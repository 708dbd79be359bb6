import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { isWholeScreen, regionAfterKey, regionPixels, regionText, settleRegion, spanRegion } from '../../../src/media/capture/region';
import {
  cameraConstraints,
  cameraFallback,
  deviceErrorText,
  downscalePlan,
  failureOf,
  screenSupport,
  sourceLabel,
  tooSlow,
  type CameraWish,
  type ScreenEnvironment,
} from '../../../src/media/capture/sources';
import { deviceBlocker, missingParts, missingText, sourceBlocker } from '../../../src/media/capture/devices.svelte';

describe('regions', () => {
  it.each([
    [{ x: 0.5, y: 0.5, width: 0.6, height: 0.6 }, 1920, 1080, { x: 960, y: 540, width: 960, height: 540 }],
    [{ x: 0, y: 0, width: 1, height: 1 }, 1921, 1081, { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 0.999, y: 0.999, width: 0.0001, height: 0.0001 }, 100, 100, { x: 98, y: 98, width: 2, height: 2 }],
    [{ x: 0.1, y: 0.1, width: 0.333, height: 0.333 }, 1280, 720, { x: 128, y: 72, width: 426, height: 238 }],
  ])('regionPixels(%o, %i, %i)', (region, W, H, want) => {
    expect(regionPixels(region, W, H)).toEqual(want);
  });

  it('gives even rectangles inside the picture for any region', () => {
    const frac = fc.double({ min: 0, max: 1, noNaN: true });
    fc.assert(
      fc.property(frac, frac, frac, frac, fc.integer({ min: 2, max: 8000 }), fc.integer({ min: 2, max: 8000 }), (x, y, w, h, W, H) => {
        const r = regionPixels({ x, y, width: w, height: h }, W, H);
        expect(r.x % 2 + r.y % 2).toBe(0);
        expect(r.width).toBeGreaterThanOrEqual(2);
        expect(r.height).toBeGreaterThanOrEqual(2);
        expect(r.x + r.width).toBeLessThanOrEqual(Math.max(W, 2));
        expect(r.y + r.height).toBeLessThanOrEqual(Math.max(H, 2));
      }),
    );
  });

  it('counts near-whole regions as the whole screen', () => {
    expect(isWholeScreen(null)).toBe(true);
    expect(isWholeScreen({ x: 0.0005, y: 0, width: 1, height: 0.9995 })).toBe(true);
    expect(isWholeScreen({ x: 0.002, y: 0, width: 1, height: 1 })).toBe(false);
    expect(isWholeScreen({ x: 0, y: 0, width: 0.99, height: 1 })).toBe(false);
  });

  it('spans drags, drops tiny ones, and moves by keys', () => {
    expect(spanRegion(0.8, 0.9, -0.2, 0.5)).toEqual({ x: 0, y: 0.5, width: 0.8, height: expect.closeTo(0.4) });
    expect(settleRegion({ x: 0, y: 0, width: 0.01, height: 0.5 })).toBeNull();
    expect(regionAfterKey({ x: 0.1, y: 0.1, width: 0.2, height: 0.2 }, { key: 'Escape' })).toBeNull();
    expect(regionAfterKey(null, { key: 'ArrowUp' })).toEqual({ x: 0.25, y: 0.25, width: 0.5, height: 0.5 });
    const r = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
    expect(regionAfterKey(r, { key: 'ArrowRight' })).toEqual({ ...r, x: 0.27 });
    expect(regionAfterKey(r, { key: 'ArrowRight', shiftKey: true })).toEqual({ ...r, x: 0.35 });
    expect(regionAfterKey({ ...r, x: 0.45 }, { key: 'ArrowRight', shiftKey: true })).toEqual({ ...r, x: 0.5 });
    expect(regionAfterKey(r, { key: 'ArrowLeft', altKey: true })).toEqual({ ...r, width: 0.48 });
    expect(regionAfterKey({ ...r, width: 0.06 }, { key: 'ArrowLeft', altKey: true, shiftKey: true })).toEqual({ ...r, width: 0.05 });
    expect(regionAfterKey(r, { key: 'ArrowDown', altKey: true, shiftKey: true })).toEqual({ ...r, height: 0.6 });
    expect(regionAfterKey(r, { key: 'ArrowDown', ctrlKey: true })).toBeUndefined();
    expect(regionAfterKey(r, { key: 'a' })).toBeUndefined();
  });

  it('reads the region aloud', () => {
    expect(regionText(null)).toBe('No region selected.');
    expect(regionText({ x: 0.25, y: 0.1, width: 0.5, height: 0.333 })).toBe('Region 50% wide and 33% high, 25% from the left and 10% from the top.');
  });
});

describe('source labels', () => {
  it.each([
    ['window', 'screen 2', 'Window'],
    ['window', 'window:123', 'Window'],
    ['window', 'Monitor', 'Window'],
    ['window', 'abc123', 'Window'],
    ['window', '   ', 'Window'],
    ['window', ' Slides - Editor ', 'Window: Slides - Editor'],
    ['screen', 'Slides - Editor', 'Entire screen'],
    ['tab', 'News', 'Browser tab'],
    ['region', '', 'Region'],
  ] as const)('%s "%s" → %s', (mode, label, want) => {
    expect(sourceLabel(mode, label)).toBe(want);
  });
});

describe('screen support', () => {
  const env = (o: Partial<ScreenEnvironment>): ScreenEnvironment => ({
    inApp: true,
    phoneBrowser: false,
    hasDisplayCapture: true,
    chromium: false,
    trackProcessing: false,
    ...o,
  });
  it('records in the web view here: screen, window, region; tabs and system sound only in Chromium browsers', () => {
    const here = screenSupport(env({}));
    expect(here).toMatchObject({ kind: 'webview', backend: 'getDisplayMedia', modes: ['screen', 'window', 'region'], systemAudio: false, needsChoose: true });
    expect(here.notes).toEqual(['Region recording in this browser pauses if the Quorvel window is minimized or hidden.']);
    const chromium = screenSupport(env({ inApp: false, chromium: true, trackProcessing: true }));
    expect(chromium.modes).toEqual(['screen', 'window', 'tab', 'region']);
    expect(chromium.systemAudio).toBe(true);
    expect(chromium.notes).toEqual([]);
  });
  it.each([
    [{ inApp: false, phoneBrowser: true }, "Screen recording isn't available on phones and tablets."],
    [{ hasDisplayCapture: false }, "Screen recording isn't supported by this system's web view."],
    [{ inApp: false, hasDisplayCapture: false }, "This browser can't record the screen."],
    [{ plugin: { webview: false, reason: 'No.' } }, 'No.'],
  ])('%o → none', (o, note) => {
    expect(screenSupport(env(o))).toMatchObject({ kind: 'none', notes: [note] });
  });
});

describe('device texts and blockers', () => {
  const err = (name: string, message = 'boom') => Object.assign(new Error(message), { name });
  it.each([
    ['NotReadableError', 'camera', false, "The camera is in use by another app, or isn't working."],
    ['NotFoundError', 'microphone', true, 'No microphone was found.'],
    ['OverconstrainedError', 'camera', true, 'No camera was found.'],
    ['NotAllowedError', 'camera', true, "The camera isn't allowed. Turn it on in your system's privacy settings (Camera), then restart the app."],
    ['SecurityError', 'microphone', false, "The microphone isn't allowed. Allow it for this site (in the address bar), then try again."],
    ['AbortError', 'camera', true, 'boom'],
  ] as const)('%s (%s, app %s)', (name, device, app, want) => {
    expect(deviceErrorText(err(name), device, app)).toBe(want);
  });

  it('notes failures', () => {
    expect([failureOf(err('NotAllowedError')), failureOf(err('NotFoundError')), failureOf(err('NotReadableError')), failureOf(null)]).toEqual([
      'denied',
      'missing',
      null,
      null,
    ]);
  });

  const state = (o: Record<string, unknown> = {}) => ({
    issue: null,
    canCapture: true,
    camera: { connected: true, permission: 'granted' as PermissionState, failed: null },
    microphone: { connected: true, permission: 'prompt' as PermissionState, failed: null },
    screen: null,
    screenCamera: null,
    cameras: 1,
    ...o,
  });
  it('blocks in order: system issue, no capture, missing, refused', () => {
    expect(deviceBlocker('camera', state())).toBeNull();
    expect(deviceBlocker('camera', state({ issue: 'Needs X.' }))).toEqual({ reason: 'Needs X.' });
    expect(deviceBlocker('camera', state({ canCapture: false }), true)?.reason).toBe("This system's web view can't use a camera.");
    expect(deviceBlocker('microphone', state({ microphone: { connected: false, permission: 'denied', failed: null } }))?.reason).toBe('No microphone is connected.');
    expect(deviceBlocker('camera', state({ camera: { connected: true, permission: 'prompt', failed: 'denied' } }), true)).toEqual({
      reason: "The camera isn't allowed. Turn it on in your system's privacy settings.",
      permission: 'camera',
    });
    expect(deviceBlocker('camera', state({ camera: { connected: null, permission: 'denied', failed: null } }), false)?.reason).toBe(
      'Camera access is blocked for this site. Allow it from the address bar.',
    );
  });
  it('answers for record sources, the screen first for both', () => {
    expect(sourceBlocker('both', state({ screen: 'No screen.' }))).toEqual({ reason: 'No screen.', feature: 'screen' });
    expect(sourceBlocker('both', state({ screenCamera: 'Not both.' }))).toEqual({ reason: 'Not both.', feature: 'screenCamera' });
    expect(sourceBlocker('both', state({ camera: { connected: false, permission: null, failed: null } }))?.reason).toBe('No camera is connected.');
    expect(sourceBlocker('screen', state({ issue: 'Needs X.' }))).toEqual({ reason: 'Needs X.' });
    expect(sourceBlocker('audio', state())).toBeNull();
  });
  it('names what the media-support query says is missing', () => {
    const answer = {
      missing: [
        { element: 'openh264enc', alternatives: ['openh264enc', 'x264enc'], package: 'gstreamer1.0-plugins-bad' },
        { element: 'h264parse', alternatives: ['h264parse'], package: 'gstreamer1.0-plugins-bad' },
        { element: 'avenc_aac', alternatives: ['avenc_aac'], package: 'gstreamer1.0-libav' },
        { element: 'autovideoflip', alternatives: ['autovideoflip'], package: null },
        'junk',
      ],
      packages: ['gstreamer1.0-plugins-bad', 'gstreamer1.0-libav'],
    };
    expect(missingParts(answer)).toEqual(['gstreamer1.0-plugins-bad', 'gstreamer1.0-libav', "Quorvel's autovideoflip plugin"]);
    expect(missingParts({ missing: [], packages: [] })).toEqual([]);
    expect(missingParts(null)).toEqual([]);
    expect(missingText([])).toBeNull();
    expect(missingText(['a', 'b'])).toBe("Recording needs a, b, which this system doesn't have. Install them, then restart Quorvel.");
  });
});

describe('camera rules', () => {
  const wish = (o: Partial<CameraWish> = {}): CameraWish => ({ resolution: '1080p', fps: 30, deviceId: '', facing: 'user', ...o });
  it('asks for the preset at the wanted rate, the chosen device or the facing', () => {
    expect(cameraConstraints(wish())).toEqual({ width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30 }, facingMode: 'user' });
    expect(cameraConstraints(wish({ resolution: 'source', deviceId: 'cam', fps: 24 }), true)).toEqual({
      frameRate: { min: 24, ideal: 24 },
      deviceId: { exact: 'cam' },
    });
    expect(cameraFallback(wish({ deviceId: 'cam' }))).toBe(true);
    expect(cameraFallback(wish({ facing: 'environment' }))).toEqual({ facingMode: 'environment' });
  });
  it('reopens a slow camera and copies down an oversized or too fast one', () => {
    expect(tooSlow(wish(), 20)).toBe(true);
    expect(tooSlow(wish(), 25)).toBe(false);
    expect(tooSlow(wish({ resolution: 'source' }), 5)).toBe(false);
    expect(downscalePlan(wish(), { width: 3840, height: 2160, frameRate: 60 })).toEqual({ width: 1920, height: 1080, fps: 30 });
    expect(downscalePlan(wish({ resolution: '720p' }), { width: 1440, height: 1080, frameRate: 30 })).toEqual({ width: 960, height: 720, fps: 30 });
    expect(downscalePlan(wish(), { width: 1280, height: 720, frameRate: 60 })).toEqual({ width: 1280, height: 720, fps: 30 });
    expect(downscalePlan(wish(), { width: 1920, height: 1080, frameRate: 31 })).toBeNull();
    expect(downscalePlan(wish({ resolution: 'source' }), { width: 3840, height: 2160, frameRate: 60 })).toBeNull();
  });
});
