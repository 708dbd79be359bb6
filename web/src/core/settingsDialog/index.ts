// The settings dialog as other areas use it.
import { mount, unmount } from 'svelte';
import SettingsDialog from './SettingsDialog.svelte';

export { default as SettingsDialog } from './SettingsDialog.svelte';
export { openSettings, registerSettingsOpener, answerOpenSettings, type SettingsTab } from './opener';
export { recordDeviceReport, readDeviceReports, clearDeviceReports, type DeviceReport } from './deviceReports';
export { provideSettingsParts, type SettingsParts } from './parts';

/** Mounts the dialog, hidden, into `target`; answers the function that removes it. */
export function mountSettingsDialog(target: HTMLElement): () => void {
  const dialog = mount(SettingsDialog, { target });
  return () => void unmount(dialog);
}
