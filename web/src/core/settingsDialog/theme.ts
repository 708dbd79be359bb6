// The dark theme: a class on the document root, read by the boot page from "theme".
import { isPhoneApp } from '../../shell/platform';

export const themeKey = 'theme';

export function rootIsDark(): boolean {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('sl-theme-dark');
}

export function applyDarkTheme(dark: boolean): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.classList.toggle('sl-theme-dark', dark);
  root.classList.toggle('sl-theme-light', !dark);
  root.style.colorScheme = dark ? 'dark' : 'light';
  if (isPhoneApp()) {
    const bridge = (window as unknown as { QuorvelAndroid?: { setDarkTheme?: (d: boolean) => void } }).QuorvelAndroid;
    try {
      bridge?.setDarkTheme?.(dark);
    } catch {
      // The host keeps its own colours.
    }
  }
  try {
    localStorage.setItem(themeKey, dark ? 'dark' : 'light');
  } catch {
    // The next start follows the system's theme.
  }
}
