// What pages and outside checks reach of projects through the shared services.
export { projectStore } from './store.svelte';
export { parseProject, serializeProject, newProject, readProject, writeProject, ProjectFileError } from './projectFile';
export { applyEdit } from './edit';
export { checkProject } from './check';
export { drawTitle, drawCard, loadFonts, titleImage, cardImage, RIGHT_FILL } from './draw';
export { TEXT_FONTS, CAPTION_PRESETS } from './titles';
export const showPlayer = () => import('./player/mount.svelte');
export const render = () => import('./render/index');
export const editorGraph = () => import('./editor/graph');
