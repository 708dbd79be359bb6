// One settings dialog per page; other areas open it without holding it.
import { invoke } from '../../host';
import { bridgeListen } from '../../shell/bridge';

export type SettingsTab = 'general' | 'recording' | 'editing' | 'prompter' | 'speech' | 'sync';
export const settingsTabs: readonly SettingsTab[] = ['general', 'recording', 'editing', 'prompter', 'speech', 'sync'];

type Opener = (tab?: SettingsTab) => void;
let opener: Opener | null = null;

/** Records the page's opener; the returned function removes it if it is still the one recorded. */
export function registerSettingsOpener(show: Opener): () => void {
  opener = show;
  return () => {
    if (opener === show) opener = null;
  };
}

/** Opens the dialog on `tab`; false when this page has no settings dialog. */
export function openSettings(tab?: SettingsTab): boolean {
  if (!opener) return false;
  opener(tab);
  return true;
}

export const isSettingsTab = (v: unknown): v is SettingsTab => settingsTabs.includes(v as SettingsTab);

/** Main window: the prompter window asks for the dialog over the bridge. */
export function answerOpenSettings(): () => void {
  return bridgeListen<unknown>('open-settings', (tab) => {
    openSettings(isSettingsTab(tab) ? tab : undefined);
    for (const cmd of ['plugin:window|unminimize', 'plugin:window|set_focus']) {
      invoke(cmd).catch(() => {
        // The dialog is open either way.
      });
    }
  });
}
