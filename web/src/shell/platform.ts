// Where the page runs. Every area decides through these; none re-derives the platform.
// The predicates read only what the page can see (the injected target and the host's
// bridge object) and never ask the host.

export type AppTarget = 'ios' | 'android' | 'macos' | 'windows' | 'linux';

const targets: readonly string[] = ['ios', 'android', 'macos', 'windows', 'linux'];

function win(): (Window & Record<string, unknown>) | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as Window & Record<string, unknown>);
}

function nav(): Navigator | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator;
}

function has(name: string): boolean {
  return typeof (globalThis as Record<string, unknown>)[name] !== 'undefined';
}

/** The page runs inside the application host (its bridge object is on `window`). */
export function inApp(): boolean {
  const w = win();
  return !!w && w.__webhost != null;
}

export function targetFromUserAgent(userAgent: string, touchPoints = 0): AppTarget {
  if (/iPhone|iPad|iPod/.test(userAgent)) return 'ios';
  if (userAgent.includes('Android')) return 'android';
  if (userAgent.includes('Mac')) return touchPoints > 1 ? 'ios' : 'macos';
  if (userAgent.includes('Windows')) return 'windows';
  return 'linux';
}

/** The platform target; null in a browser. An injected value that is no target is ignored. */
export function appTarget(): AppTarget | null {
  if (!inApp()) return null;
  const injected = win()?.__QUORVEL_TARGET__;
  if (typeof injected === 'string' && targets.includes(injected)) return injected as AppTarget;
  const n = nav();
  return targetFromUserAgent(n?.userAgent ?? '', n?.maxTouchPoints ?? 0);
}

export const hasAppTarget = (): boolean => appTarget() !== null;

export function isPhoneApp(): boolean {
  const t = appTarget();
  return t === 'ios' || t === 'android';
}

export const isDesktopApp = (): boolean => inApp() && !isPhoneApp();
export const isLinuxApp = (): boolean => appTarget() === 'linux';

export function isWindowsOrMacApp(): boolean {
  const t = appTarget();
  return t === 'windows' || t === 'macos';
}

export function isNotAndroidApp(): boolean {
  const t = appTarget();
  return t !== null && t !== 'android';
}

export function isNotPhone(): boolean {
  const t = appTarget();
  return t !== 'android' && t !== 'ios';
}

export function isMobileBrowser(): boolean {
  if (inApp()) return false;
  const n = nav();
  if (!n) return false;
  const ua = n.userAgent ?? '';
  return /Android|iPhone|iPad|iPod/i.test(ua) || (ua.includes('Macintosh') && (n.maxTouchPoints ?? 0) > 1);
}

export const isDesktopBrowser = (): boolean => !inApp() && !!win() && !isMobileBrowser();

export function isDesktopAppOrBrowser(): boolean {
  return inApp() ? isDesktopApp() : !!win() && !isMobileBrowser();
}

export const inAppOrNotMobileBrowser = (): boolean => inApp() || !isMobileBrowser();

export function hasWebCodecs(): boolean {
  return has('VideoEncoder') && has('VideoDecoder') && has('AudioEncoder') && has('AudioDecoder');
}

export const inAppOrWebCodecs = (): boolean => hasAppTarget() || hasWebCodecs();

export function canTranscribeHere(): boolean {
  if (hasAppTarget()) return true;
  const g = globalThis as Record<string, unknown>;
  return (
    !isMobileBrowser() &&
    typeof g.WebAssembly === 'object' &&
    g.WebAssembly !== null &&
    typeof g.Worker === 'function' &&
    typeof g.AudioDecoder === 'function'
  );
}

export const canRecordInBrowser = (): boolean => !hasAppTarget() && has('MediaRecorder');

export function browserCanShareFiles(): boolean {
  if (inApp()) return false;
  const n = nav() as (Navigator & { canShare?: (data: unknown) => boolean }) | undefined;
  if (!n || typeof n.canShare !== 'function') return false;
  try {
    return n.canShare({ files: [new File([], 'video.mp4', { type: 'video/mp4' })] }) === true;
  } catch {
    return false;
  }
}

export function canShareFiles(): boolean {
  const t = appTarget();
  return t === null ? browserCanShareFiles() : t !== 'linux';
}

// Names other areas use for the same tests.
export const inDesktopApp = inApp;
export const platformTarget = appTarget;
export const isDesktopHost = isDesktopApp;
