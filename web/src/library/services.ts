// What pages and outside checks reach of the library through the shared services.
export { library, uniquePath, diskPath } from './backend';
export { libraryStore, putInTrash, trashDaysLeft, markRecordingPending, clearRecordingPending } from './store.svelte';
export { readPending, readPendingTakes } from './pending';
export { repairRecording, revealTakes } from '../media/recovery';
export { finalizeRecording, replaceInPlace, rewriteInPlace, finalizingPaths } from '../media/finalize';
export { libraryIndex } from './index.svelte';
export { sortSettings, setSectionSort, sortEntries, SORTS } from './sort.svelte';
export { FolderPicker } from './folderPickerDialog';
export { pickerModel } from './folderPicker';
export * as libraryPaths from './paths';
export { librarySync, libraryFilter, StandInSync, syncHooks } from './sync.svelte';
