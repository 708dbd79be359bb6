// What pages and outside checks reach of the library through the shared services.
export { library, uniquePath, diskPath } from './backend';
export { libraryStore, putInTrash, trashDaysLeft, markRecordingPending, clearRecordingPending } from './store.svelte';
export { repairRecording, readPending } from './pending';
export { libraryIndex } from './index.svelte';
export { sortSettings, setSectionSort, sortEntries, SORTS } from './sort.svelte';
export { FolderPicker } from './folderPickerDialog';
export { pickerModel } from './folderPicker';
export * as libraryPaths from './paths';
export { librarySync, libraryFilter, StandInSync, syncHooks } from './sync.svelte';
