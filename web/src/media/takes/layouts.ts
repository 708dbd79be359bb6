// The ten ways a take's camera sits on its screen recording, and the geometry of each: the
// output canvas, the screen's box, the camera's box and the part of the camera picture shown.
// The combined video and the live composite both draw from this.
import { translatable } from '../../core/i18n';
import { takeCameraSizes, takeLayouts, type cameraCorners } from '../../core/settings.svelte';

export type TakeLayout = (typeof takeLayouts)[number];
export type CameraSize = (typeof takeCameraSizes)[number];
export type LayoutGroup = 'corner' | 'beside' | 'tall';

export { takeLayouts, takeCameraSizes };

export interface Size {
  width: number;
  height: number;
}

export interface Box extends Size {
  x: number;
  y: number;
}

export interface TakeArrangement extends Size {
  screen: Box;
  camera: Box;
  /** Fractions of the camera picture. */
  cameraCrop: Box;
}

export const LAYOUT_GROUPS: Readonly<Record<LayoutGroup, string>> = {
  corner: translatable('Camera over the screen'),
  beside: translatable('Side by side'),
  tall: translatable('Tall, for phones'),
};

export const LAYOUTS: Readonly<Record<TakeLayout, { group: LayoutGroup; label: string }>> = {
  'corner-br': { group: 'corner', label: translatable('Camera lower right, over the screen') },
  'corner-bl': { group: 'corner', label: translatable('Camera lower left, over the screen') },
  'corner-tr': { group: 'corner', label: translatable('Camera upper right, over the screen') },
  'corner-tl': { group: 'corner', label: translatable('Camera upper left, over the screen') },
  'beside-br': { group: 'beside', label: translatable('Screen upper left, camera lower right') },
  'beside-bl': { group: 'beside', label: translatable('Screen upper right, camera lower left') },
  'side-right': { group: 'beside', label: translatable('Camera on the right, full height') },
  'side-left': { group: 'beside', label: translatable('Camera on the left, full height') },
  'stack-above': { group: 'tall', label: translatable('Tall: camera above the screen') },
  'stack-below': { group: 'tall', label: translatable('Tall: camera below the screen') },
};

export const CAMERA_SIZE_LABELS: Readonly<Record<CameraSize, string>> = {
  small: translatable('Small'),
  medium: translatable('Medium'),
  large: translatable('Large'),
};

/** What the finish screen assumes until the files' own sizes are known. */
export const DEFAULT_SCREEN: Size = { width: 1920, height: 1080 };
export const DEFAULT_CAMERA: Size = { width: 1280, height: 720 };

export const isTall = (layout: TakeLayout): boolean => LAYOUTS[layout].group === 'tall';

const LAYOUT_CORNERS: Readonly<Record<TakeLayout, (typeof cameraCorners)[number]>> = {
  'corner-br': 'bottom-right',
  'corner-bl': 'bottom-left',
  'corner-tr': 'top-right',
  'corner-tl': 'top-left',
  'beside-br': 'bottom-right',
  'beside-bl': 'bottom-left',
  'side-right': 'bottom-right',
  'side-left': 'bottom-left',
  'stack-above': 'top-left',
  'stack-below': 'bottom-left',
};

/** The preview corner nearest to where a layout puts the camera. */
export const layoutCorner = (layout: TakeLayout): (typeof cameraCorners)[number] => LAYOUT_CORNERS[layout] ?? 'bottom-right';

const even = (v: number) => Math.max(2, Math.round(v / 2) * 2);
const evenDown = (v: number) => Math.max(2, Math.floor(v / 2) * 2);

/** The source scaled to fit inside the box, centred on even offsets. */
function fit(source: Size, box: Box): Box {
  const scale = Math.min(box.width / source.width, box.height / source.height);
  const width = Math.min(even(source.width * scale), box.width);
  const height = Math.min(even(source.height * scale), box.height);
  return {
    x: box.x + Math.floor((box.width - width) / 4) * 2,
    y: box.y + Math.floor((box.height - height) / 4) * 2,
    width,
    height,
  };
}

/** The centred part of the camera picture that fills the box without stretching. */
function cover(camera: Size, box: Size): Box {
  const scale = Math.max(box.width / camera.width, box.height / camera.height);
  const width = Math.min(1, box.width / scale / camera.width);
  const height = Math.min(1, box.height / scale / camera.height);
  return { x: (1 - width) / 2, y: (1 - height) / 2, width, height };
}

/** The screen's size with its long side at most 1920. */
function canvas(screen: Size): Size {
  const t = Math.min(1, 1920 / Math.max(screen.width, screen.height));
  return { width: even(screen.width * t), height: even(screen.height * t) };
}

const SIDE_SHARE: Readonly<Record<CameraSize, number>> = { small: 0.25, medium: 1 / 3, large: 0.4 };
const AREA_SHARE: Readonly<Record<CameraSize, number>> = { small: 0.04, medium: 0.09, large: 0.16 };
const WHOLE: Box = { x: 0, y: 0, width: 1, height: 1 };

// Sizes that aren't positive finite numbers (a file not probed yet) count as the defaults.
const sane = (s: Size, fallback: Size): Size =>
  Number.isFinite(s.width) && Number.isFinite(s.height) && s.width > 0 && s.height > 0 ? s : fallback;

/** Where the screen and camera of a take go on the output picture for a layout and size. */
export function takeArrangement(layout: TakeLayout, size: CameraSize, screenSize: Size, cameraSize: Size): TakeArrangement {
  const S = sane(screenSize, DEFAULT_SCREEN);
  const C = sane(cameraSize, DEFAULT_CAMERA);
  if (isTall(layout)) {
    const W = even(Math.min(canvas(S).width, 1080));
    const H = even((W * 16) / 9);
    const screen = fit(S, { x: 0, y: 0, width: W, height: evenDown(H * 0.6) });
    const above = layout === 'stack-above';
    const camera: Box = { x: 0, y: above ? 0 : screen.height, width: W, height: H - screen.height };
    if (above) screen.y = H - screen.height;
    return { width: W, height: H, screen, camera, cameraCrop: cover(C, camera) };
  }
  const { width: W, height: H } = canvas(S);
  const m = even(0.03 * Math.min(W, H));
  if (layout === 'side-right' || layout === 'side-left') {
    const cw = even(W * SIDE_SHARE[size]);
    const right = layout === 'side-right';
    const camera: Box = { x: right ? W - cw : 0, y: 0, width: cw, height: H };
    const screen = fit(S, { x: right ? 0 : cw, y: 0, width: W - cw, height: H });
    return { width: W, height: H, screen, camera, cameraCrop: cover(C, camera) };
  }
  const a = C.width / C.height;
  let cw = Math.sqrt(AREA_SHARE[size] * W * H * a);
  let ch = cw / a;
  const shrink = Math.min(1, (0.5 * W) / cw, (0.5 * H) / ch);
  cw = even(cw * shrink);
  ch = even(ch * shrink);
  const left = layout === 'corner-bl' || layout === 'corner-tl' || layout === 'beside-bl';
  const top = layout === 'corner-tr' || layout === 'corner-tl';
  const camera: Box = { x: left ? m : W - m - cw, y: top ? m : H - m - ch, width: cw, height: ch };
  let screen: Box;
  if (layout === 'beside-br' || layout === 'beside-bl') {
    const r = Math.min(Math.max((W - cw - 3 * m) / W, (H - ch - 3 * m) / H), (W - 2 * m) / W, (H - 2 * m) / H);
    screen = fit(S, { x: 0, y: 0, width: evenDown(W * r), height: evenDown(H * r) });
    screen.y = m;
    screen.x = layout === 'beside-br' ? m : W - m - screen.width;
  } else {
    screen = fit(S, { x: 0, y: 0, width: W, height: H });
  }
  return { width: W, height: H, screen, camera, cameraCrop: { ...WHOLE } };
}
