// Updates and the version gate as other areas use them.
import { mount, unmount } from 'svelte';
import UpdateNotice from './UpdateNotice.svelte';
import UpdateRequiredDialog from './UpdateRequiredDialog.svelte';

export { appUpdate, setUpdateLeave } from './appUpdate.svelte';
export { updateGate } from './updateGate.svelte';
export { appVersion, versionLabel } from './version';
export { default as UpdateNotice } from './UpdateNotice.svelte';
export { default as VersionSection } from './VersionSection.svelte';
export { default as UpdateRequiredDialog } from './UpdateRequiredDialog.svelte';

/** Mounts the update notice (with its header button) and the update-required dialog. */
export function mountUpdateScreens(noticeTarget: HTMLElement, dialogTarget: HTMLElement = noticeTarget): () => void {
  const notice = mount(UpdateNotice, { target: noticeTarget });
  const dialog = mount(UpdateRequiredDialog, { target: dialogTarget });
  return () => {
    void unmount(notice);
    void unmount(dialog);
  };
}
