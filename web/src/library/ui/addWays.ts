// The ways a media section's "+" offers, the new script and project files, and the extraction
// line: the browser's add menus without their markup.
import { translatable, translate } from '../../core/i18n';
import { projectStore } from '../../projects/store.svelte';
import { libraryStore } from '../store.svelte';
import { validateName } from '../paths';
import { library } from '../backend';

export type AddHow = 'upload' | 'camera' | 'screen' | 'both' | 'live' | 'audio' | 'draw';
export type MediaSection = 'video' | 'audio' | 'images';

export interface AddWay {
  how: AddHow;
  label: string;
  icon: string;
}

export const ADD_WAYS: Readonly<Record<MediaSection, readonly AddWay[]>> = {
  video: [
    { how: 'upload', label: translatable('Add a copy of a file'), icon: 'box-arrow-in-down' },
    { how: 'camera', label: translatable('New camera recording'), icon: 'camera-video' },
    { how: 'screen', label: translatable('New screen recording'), icon: 'display' },
    { how: 'both', label: translatable('New screen and camera recording'), icon: 'pip' },
    { how: 'live', label: translatable('Go live'), icon: 'broadcast' },
  ],
  audio: [
    { how: 'upload', label: translatable('Add a copy of a file'), icon: 'box-arrow-in-down' },
    { how: 'audio', label: translatable('New audio recording'), icon: 'mic' },
  ],
  images: [
    { how: 'upload', label: translatable('Add copies of images'), icon: 'box-arrow-in-down' },
    { how: 'draw', label: translatable('New drawing'), icon: 'brush' },
  ],
};

const RECORDING: ReadonlySet<AddHow> = new Set(['camera', 'screen', 'both', 'audio', 'live']);

/** The ways shown: recording ways only when this platform can record (upload and draw always). */
export function shownWays(section: MediaSection, canRecord: boolean): readonly AddWay[] {
  return ADD_WAYS[section].filter((w) => canRecord || !RECORDING.has(w.how));
}

export const ADD_MENU_LABELS: Readonly<Record<MediaSection, string>> = {
  video: translatable('Add video'),
  audio: translatable('Add audio'),
  images: translatable('Add images'),
};

/** A new script's file name: the name as typed when it ends in .txt or .md, else with ".md". */
export function scriptFileName(name: string): string {
  return /\.(txt|md)$/i.test(name) ? name : `${name}.md`;
}

/** Makes an empty Markdown script in `folder`; answers its path. Throws the name rule's message. */
export async function createScriptIn(folder: string, typed: string, text = ''): Promise<string> {
  const name = typed.trim();
  const invalid = validateName(name);
  if (invalid) throw new Error(invalid);
  return libraryStore.saveBlob(folder, scriptFileName(name), new Blob([text], { type: 'text/markdown' }));
}

/** Whether a typed name passes the library's name rules. */
export const isValidName = (typed: string): boolean => typed.trim() !== '' && !validateName(typed.trim());

/** Makes a project "{name}.project.json" in `folder` (a free name) and opens it; answers its path. */
export async function createProjectIn(folder: string, typed: string): Promise<string> {
  const name = typed.trim();
  const invalid = validateName(name);
  if (invalid) throw new Error(invalid);
  await library().mkdir(folder);
  const path = await projectStore.create(name, 'render', folder);
  if (path === null) throw new Error(projectStore.error ?? translate("Couldn't save the project."));
  return path;
}

/** The extraction line: "Extracting audio from {name}…" and the percentage once known. */
export function extractionText(name: string, progress: number | null): string {
  const head = translate('Extracting audio from {0}…', [name]);
  return progress === null ? head : `${head} ${Math.round(progress * 100)}%`;
}
