// The shared services, for scripts that run beside the bundle (page tests, the host's own checks).
export { toast, flash, arrangeNotices } from './toast';
export { appSettings, setSettings } from '../core/settings.svelte';
export { translate, currentLanguage, formatLocale } from '../core/i18n';
export { bridgeEmit, bridgeListen, windowLabel } from './bridge';
export { openLink } from './links';
export { recordingActivity } from './recordingActivity.svelte';
export { recorderCamera } from '../media/recorderCamera.svelte';
export { crashCollector } from './crash/collector.svelte';
export { appUpdate, updateGate } from '../core/updates';
export { cloudRequest, CloudError } from '../online/client';
export { openSettings, recordDeviceReport } from '../core/settingsDialog';
export * from '../library/services';
export * as prompter from '../prompter/services';
export { navigation } from './main/navigation.svelte';
export { holdWindowClose } from './main/closing';
export { ItemPicker } from '../library/ui/itemPicker';
export { extractAudio, adoptEmbeddedCaptions } from '../media/audioOut';
export { Mp4Repair } from '../media/mp4Repair';
