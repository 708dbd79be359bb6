// A take's files from recording to saving: hidden while they record (and listed so that a
// crash shows them again at the next start), then kept as two named files, shown again, or put
// in the trash.
import { translate } from '../../core/i18n';
import { library, moveSidecars, uniquePath } from '../../library/backend';
import { TAKE_FILE, baseName, extension, joinPath, parentPath } from '../../library/paths';
import { addPendingTake, removePendingTakes, type PendingTake } from '../../library/pending';
import { libraryStore } from '../../library/store.svelte';
import { takeName } from '../recorder/rules';
import { escapeRegExp } from '../../core/regexp';

export { takeName };

/** What the finish screen is handed when a take stops (or a take folder opens). */
export interface Take {
  /** Library path of the screen recording. */
  screen: string;
  /** Library path of the camera recording. */
  camera: string;
  /** The screen recording's length. */
  durationMs: number;
  name: string;
  /** The take folder holding "take.json", when the take came from one. */
  dir?: string;
}

export interface TakeNames {
  screen: string;
  camera: string;
}

/** "Talk - Screen" and "Talk - Camera". */
export function takeFileNames(name: string): TakeNames {
  return { screen: `${name} - ${translate('Screen')}`, camera: `${name} - ${translate('Camera')}` };
}

/** The hidden names a take records under; notes them so that a crash shows them again. */
export function hideTakeNames(folder: string, names: TakeNames): TakeNames {
  const hidden = { screen: `.${names.screen}`, camera: `.${names.camera}` };
  addPendingTake({ dir: joinPath(folder), names: [hidden.screen, hidden.camera] });
  return hidden;
}

/** Whether a file name is `name`, optionally " (n)", then an extension. */
export function nameMatches(name: string, fileName: string, ignoreCase = false): boolean {
  return new RegExp(`^${escapeRegExp(name)}(?: \\(\\d+\\))?\\.[^.]+$`, ignoreCase ? 'i' : '').test(fileName);
}

/** Takes the pending entry of a take's files off the list. */
export function clearPendingTake(take: Pick<Take, 'screen' | 'camera'>): void {
  const folder = parentPath(joinPath(take.screen));
  const files = [baseName(take.screen), baseName(take.camera)];
  removePendingTakes((t: PendingTake) => t.dir === folder && t.names.some((n) => files.some((f) => nameMatches(n, f))));
}

function clearPendingFile(path: string): void {
  const folder = parentPath(joinPath(path));
  const file = baseName(path);
  removePendingTakes((t) => t.dir === folder && t.names.some((n) => nameMatches(n, file)));
}

/** Shows a hidden take file under a free name without its leading dots; answers its new path. */
export async function unhideTake(path: string, lib = library()): Promise<string> {
  const name = baseName(path);
  let to = path;
  if (name.startsWith('.')) {
    to = await uniquePath(joinPath(parentPath(path), name.replace(/^\.+/, '')), { lib });
    await lib.rename(path, to);
    await moveSidecars(lib, path, to);
  }
  clearPendingFile(path);
  await libraryStore.changed();
  return to;
}

/** Moves the file with its sidecars to a free `target.ext` in `folder`, unless already there. */
async function keepAs(lib: ReturnType<typeof library>, path: string, folder: string, target: string): Promise<string> {
  if (parentPath(path) === folder && nameMatches(target, baseName(path), true)) return path;
  const ext = extension(path);
  const to = await uniquePath(joinPath(folder, ext ? `${target}.${ext}` : target), { lib });
  await lib.rename(path, to);
  await moveSidecars(lib, path, to);
  return to;
}

/** Removes a take folder that holds nothing but its "take.json" any more. */
async function removeEmptyTakeFolder(lib: ReturnType<typeof library>, dir: string): Promise<void> {
  const left = await lib.listNames(dir);
  if (left.length === 1 && left[0] === TAKE_FILE) await lib.remove(dir);
}

/** Keeps the take as two files named after it in `folder`; answers their paths. */
export async function keepTwoFiles(take: Take, folder: string, name: string, lib = library()): Promise<TakeNames> {
  const targets = takeFileNames(name);
  const dir = joinPath(folder);
  await lib.mkdir(dir);
  const screen = await keepAs(lib, take.screen, dir, targets.screen);
  const camera = await keepAs(lib, take.camera, dir, targets.camera);
  if (take.dir) await removeEmptyTakeFolder(lib, take.dir);
  clearPendingTake(take);
  await libraryStore.changed();
  return { screen, camera };
}

/** Puts the take in the trash: its folder when it has one, else each file that is still there. */
export async function discardTake(take: Take, lib = library()): Promise<void> {
  try {
    if (take.dir) {
      await libraryStore.trash(take.dir);
      return;
    }
    for (const path of [take.screen, take.camera]) {
      if (!(await lib.exists(path))) continue;
      // A hidden file is shown first, so that the trash lists it and it comes back visible.
      const shown = baseName(path).startsWith('.') ? await unhideTake(path, lib) : path;
      await libraryStore.trash(shown);
    }
  } finally {
    clearPendingTake(take);
    await libraryStore.changed();
  }
}

export const missingRecordingText = (role: 'screen' | 'camera', path: string): string =>
  role === 'screen'
    ? translate('The screen recording "{name}" is missing.', [baseName(path)])
    : translate('The camera recording "{name}" is missing.', [baseName(path)]);

/**
 * Both files of the take are there; otherwise the one that is left is shown (so it isn't lost
 * hidden) and the sentence says which file is missing.
 */
export async function checkTakeFiles(take: Take, lib = library()): Promise<void> {
  const [screen, camera] = await Promise.all([lib.exists(take.screen), lib.exists(take.camera)]);
  if (screen && camera) return;
  for (const [there, path] of [[screen, take.screen], [camera, take.camera]] as const) {
    if (there && baseName(path).startsWith('.')) await unhideTake(path, lib);
  }
  clearPendingTake(take);
  throw new Error(missingRecordingText(screen ? 'camera' : 'screen', screen ? take.camera : take.screen));
}

/** Takes the pending entry of hidden names that never became files (a start that failed). */
export function dropPendingTake(folder: string, hidden: TakeNames): void {
  const dir = joinPath(folder);
  removePendingTakes((t) => t.dir === dir && t.names[0] === hidden.screen && t.names[1] === hidden.camera);
}
