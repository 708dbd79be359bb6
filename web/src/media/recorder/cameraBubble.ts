// The camera over other apps while the screen records: on Linux a small window of its own,
// kept above the others by the window manager. It opens the camera itself (a stream can't
// cross windows) and, floating on the screen, is in the screen recording too.
import { invoke } from '../../host';
import { translate } from '../../core/i18n';
import type { AppSettings } from '../../core/settings.svelte';
import { isLinuxApp } from '../../shell/platform';
import { canKeepWindowsOnTop, currentMonitor, logicalArea } from '../../prompter/window';

type CameraCorner = AppSettings['cameraCorner'];

export const bubbleLabel = 'camera';
const WIDTH = 320;
const HEIGHT = 180;
const MARGIN = 24;

/** The bubble's place in a monitor's area, in the chosen corner. */
export function bubblePlace(area: { width: number; height: number; left: number; top: number }, corner: CameraCorner) {
  const right = corner.endsWith('right');
  const bottom = corner.startsWith('bottom');
  return {
    width: WIDTH,
    height: HEIGHT,
    x: Math.round(right ? area.left + area.width - WIDTH - MARGIN : area.left + MARGIN),
    y: Math.round(bottom ? area.top + area.height - HEIGHT - MARGIN : area.top + MARGIN),
  };
}

/** Whether the bubble can float here: the Linux desktop's window manager keeps windows above. */
export async function bubbleAllowed(): Promise<boolean> {
  return isLinuxApp() && (await canKeepWindowsOnTop());
}

export async function openCameraBubble(corner: CameraCorner): Promise<void> {
  const monitor = await currentMonitor().catch(() => null);
  const area = monitor ? logicalArea(monitor) : { width: 1280, height: 800, left: 0, top: 0 };
  const options = {
    label: bubbleLabel,
    url: 'index.html',
    title: translate('Camera'),
    ...bubblePlace(area, corner),
    alwaysOnTop: true,
    decorations: false,
    resizable: false,
    skipTaskbar: true,
    focus: false,
    visible: true,
  };
  await invoke('plugin:webview|create_webview_window', { options });
  await invoke('window_keep_above', { label: bubbleLabel, above: true }).catch(() => {});
}

export async function closeCameraBubble(): Promise<void> {
  try {
    const labels = await invoke<string[]>('plugin:window|get_all_windows');
    if (Array.isArray(labels) && labels.includes(bubbleLabel)) await invoke('plugin:window|close', { label: bubbleLabel });
  } catch {
    // The window is gone already.
  }
}
