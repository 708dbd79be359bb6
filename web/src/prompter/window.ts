// The prompter's own window: the desktop application's "prompter" window and, in a desktop
// browser, a pop-out (Document Picture-in-Picture where offered, else a pop-up).
import { invoke, listen } from '../host';
import { translate } from '../core/i18n';
import { isLinuxApp, isWindowsOrMacApp } from '../shell/platform';

export const prompterLabel = 'prompter';
export const popoutName = 'quorvel-prompter';

export interface HostMonitor {
  name?: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export interface Area {
  width: number;
  height: number;
  left: number;
  top: number;
}

const roundHalfUp = (v: number) => Math.floor(v + 0.5);

/** Centred, 40 units below the top: at most 1100 by 520, 70 % by 45 % of the area. */
export function windowPlace(area: { width: number; height: number; left?: number; top?: number }): Area {
  const left0 = area.left ?? 0;
  const top0 = area.top ?? 0;
  const width = roundHalfUp(Math.min(1100, 0.7 * area.width));
  const height = roundHalfUp(Math.min(520, 0.45 * area.height));
  return { width, height, left: roundHalfUp(left0 + (area.width - width) / 2), top: roundHalfUp(top0 + 40) };
}

export const popoutSize = windowPlace;

/** A monitor's area in its logical units. */
export function logicalArea(m: HostMonitor): { width: number; height: number; left: number; top: number } {
  const s = m.scaleFactor > 0 ? m.scaleFactor : 1;
  return { width: m.size.width / s, height: m.size.height / s, left: m.position.x / s, top: m.position.y / s };
}

/** The point named by the page's `fullscreen` query, or null. */
export function parseFullscreenQuery(query: string): { x: number; y: number } | null {
  const value = new URLSearchParams(query).get('fullscreen');
  if (value === null || value === '') return null;
  const parts = value.split(',');
  // One number alone names no point ("5," still does: an empty part reads as 0).
  if (parts.length < 2) return null;
  const read = (s: string | undefined) => (s === undefined || s.trim() === '' ? 0 : Number(s.trim()));
  const x = read(parts[0]);
  const y = read(parts[1]);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export async function findPrompterWindow(): Promise<boolean> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return Array.isArray(labels) && labels.includes(prompterLabel);
}

export async function namedMonitors(): Promise<HostMonitor[]> {
  const list = await invoke<HostMonitor[]>('plugin:window|available_monitors');
  return (Array.isArray(list) ? list : []).filter((m) => typeof m.name === 'string' && m.name !== '');
}

export function currentMonitor(): Promise<HostMonitor | null> {
  return invoke<HostMonitor | null>('plugin:window|current_monitor');
}

/** Always on Windows and macOS; on Linux the window manager decides. */
export async function canKeepWindowsOnTop(): Promise<boolean> {
  if (!isLinuxApp()) return true;
  try {
    return (await invoke<boolean>('can_keep_windows_above')) !== false;
  } catch {
    return true;
  }
}

export async function setPrompterOnTop(onTop: boolean): Promise<boolean> {
  if (isLinuxApp()) {
    try {
      await invoke('window_keep_above', { label: prompterLabel, above: onTop });
      return true;
    } catch {
      return false;
    }
  }
  try {
    await invoke('plugin:window|set_always_on_top', { label: prompterLabel, alwaysOnTop: onTop });
  } catch {
    // The window is gone.
  }
  return true;
}

export async function setPrompterHidden(hidden: boolean): Promise<void> {
  try {
    await invoke('plugin:window|set_content_protected', { label: prompterLabel, protected: hidden });
  } catch {
    // The window is gone.
  }
}

export async function closePrompterWindow(): Promise<void> {
  if (!(await findPrompterWindow())) return;
  await invoke('plugin:window|close', { label: prompterLabel });
}

export interface OpenOptions {
  onTop: boolean;
  display: string;
  hidden: boolean;
  onClosed?: () => void;
}

/** What the new window is created with: its page, title, place and flags. */
export function prompterWindowOptions(chosen: HostMonitor | null, reference: HostMonitor | null, o: OpenOptions) {
  const area = reference ? logicalArea(reference) : { width: 1280, height: 800, left: 0, top: 0 };
  const place = windowPlace(area);
  const url = chosen ? `index.html?fullscreen=${chosen.position.x},${chosen.position.y}` : 'index.html';
  return {
    label: prompterLabel,
    url,
    title: translate('Prompter'),
    width: place.width,
    height: place.height,
    x: place.left,
    y: place.top,
    alwaysOnTop: o.onTop,
    contentProtected: isWindowsOrMacApp() ? o.hidden : false,
    focus: true,
    visible: false,
  };
}

export async function openPrompterWindow(o: OpenOptions): Promise<void> {
  if (await findPrompterWindow()) {
    await setPrompterOnTop(o.onTop);
    await invoke('plugin:window|set_focus', { label: prompterLabel });
    return;
  }
  const monitors = o.display === '' ? [] : await namedMonitors();
  const chosen = monitors.find((m) => m.name === o.display) ?? null;
  const reference = chosen ?? (await currentMonitor());
  const options = prompterWindowOptions(chosen, reference, o);
  let stop: (() => void) | null = null;
  if (o.onClosed) {
    const onClosed = o.onClosed;
    stop = listen<{ label?: string }>('webhost://window-destroyed', (e) => {
      if (e.payload?.label !== prompterLabel) return;
      stop?.();
      onClosed();
    });
  }
  try {
    await invoke('plugin:webview|create_webview_window', { options });
  } catch (e) {
    stop?.();
    const reason = e instanceof Error ? e.message : String(e);
    throw new Error(translate("Couldn't open the prompter window: {reason}", [reason]));
  }
  if (isLinuxApp()) await setPrompterOnTop(o.onTop);
}

/** The page's own window steps: full screen on the monitor that holds the query's point. */
export async function fullscreenFromQuery(query: string): Promise<void> {
  const point = parseFullscreenQuery(query);
  if (!point) return;
  const list = await invoke<HostMonitor[]>('plugin:window|available_monitors');
  const index = (Array.isArray(list) ? list : []).findIndex(
    (m) =>
      point.x >= m.position.x &&
      point.x < m.position.x + m.size.width &&
      point.y >= m.position.y &&
      point.y < m.position.y + m.size.height,
  );
  if (index < 0) return;
  await invoke('plugin:window|set_fullscreen_on_monitor', { monitor: index, fullscreen: true });
}

/** Escape in the prompter page: leave the window's full screen, unless something else owns the key. */
export async function leaveFullscreenOnEscape(e: KeyboardEvent, doc: Document = document): Promise<void> {
  if (e.key !== 'Escape' || e.defaultPrevented || doc.fullscreenElement) return;
  if (doc.querySelector('sl-dialog[open], dialog[open]')) return;
  try {
    if (await invoke<boolean>('plugin:window|is_fullscreen')) await invoke('plugin:window|set_fullscreen', { fullscreen: false });
  } catch {
    // The window stays as it is.
  }
}

// ---------------------------------------------------------------------------------------
// Browser pop-out

interface PipWindow {
  requestWindow(options: { width: number; height: number }): Promise<Window>;
}

function pip(): PipWindow | undefined {
  return (globalThis as { documentPictureInPicture?: PipWindow }).documentPictureInPicture;
}

export function prompterPopoutMode(): 'picture-in-picture' | 'popup' {
  return pip() ? 'picture-in-picture' : 'popup';
}

export const blockedPopoutMessage = () =>
  translate("The browser blocked the prompter's window. Allow pop-ups for this site, then try again.");

export function preparePopoutDocument(target: Document, title: string, source: Document = document): void {
  target.head.replaceChildren();
  target.body.replaceChildren();
  target.title = title;
  const base = target.createElement('base');
  base.href = source.baseURI;
  target.head.append(base);
  for (const sheet of Array.from(source.styleSheets)) {
    if (sheet.href) {
      const link = target.createElement('link');
      link.rel = 'stylesheet';
      link.href = sheet.href;
      target.head.append(link);
      continue;
    }
    try {
      const style = target.createElement('style');
      style.textContent = Array.from(sheet.cssRules)
        .map((r) => r.cssText)
        .join('\n');
      target.head.append(style);
    } catch {
      // Rules that can't be read are skipped.
    }
  }
  target.documentElement.className = source.documentElement.className;
  target.documentElement.style.colorScheme = source.documentElement.style.colorScheme;
  Object.assign(target.body.style, { margin: '0', background: '#000', height: '100vh', overflow: 'hidden' });
}

export async function openPrompterPopout(title: string): Promise<Window> {
  const screenArea = globalThis.screen as Screen & { availLeft?: number; availTop?: number };
  const size = popoutSize({
    width: screenArea.availWidth,
    height: screenArea.availHeight,
    left: screenArea.availLeft ?? 0,
    top: screenArea.availTop ?? 0,
  });
  let w: Window | null;
  const p = pip();
  if (p) {
    w = await p.requestWindow({ width: size.width, height: size.height });
  } else {
    w = window.open(
      '',
      popoutName,
      `popup,width=${size.width},height=${size.height},left=${size.left},top=${size.top}`,
    );
  }
  if (!w) throw new Error(blockedPopoutMessage());
  preparePopoutDocument(w.document, title);
  return w;
}

export function watchPopoutClosed(w: Window, onClosed: () => void): () => void {
  let done = false;
  const stop = () => {
    done = true;
    clearInterval(timer);
    w.removeEventListener('pagehide', fire);
  };
  const fire = () => {
    if (done) return;
    stop();
    onClosed();
  };
  const timer = setInterval(() => {
    if (w.closed) fire();
  }, 500);
  w.addEventListener('pagehide', fire);
  return stop;
}
