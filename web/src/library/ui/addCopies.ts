// The picker route into the library: files chosen with a file dialog are copied into a folder
// at once, each under its own name, without the "Add to library" dialog.
import { translatable, translate } from '../../core/i18n';
import { open as openDialog } from '../../host/plugins/dialog';
import { isDesktopApp } from '../../shell/platform';
import { isAudioOnlyFile } from '../index.svelte';
import { SCRIPTS, fileTypeOf, folderForKind, kindFolderOf, mediaKindOf, type SectionKey } from '../paths';
import { libraryStore } from '../store.svelte';
import { DOCUMENT_EXTENSIONS, IMAGE_CONVERSIONS, PICKER_FILTERS, convertImage, extOf, simpleDocument, type AddFile } from './addFiles';
import { readNativePaths } from './dropIntake';

/** The section a folder's picker offers files for: its kind folder, video when none. */
export const pickerSection = (folder: string): SectionKey => kindFolderOf(folder) ?? 'video';

const ACCEPT_TYPES: Record<SectionKey, string> = { video: 'video/*', audio: 'audio/*', images: 'image/*' };

/** The accept list of the page's file input for a section. */
export function pickerAccept(section: SectionKey): string {
  return [ACCEPT_TYPES[section], ...PICKER_FILTERS[section].extensions.map((e) => `.${e}`)].join(',');
}

const PICKER_TITLES: Record<SectionKey, string> = {
  video: translatable('Upload video'),
  audio: translatable('Upload audio'),
  images: translatable('Upload images'),
};

/** The desktop open dialog's title. */
export function pickerTitle(section: SectionKey): string {
  return translate(PICKER_TITLES[section]);
}

/** Lets the user choose files for a section; an empty list when nothing was chosen. */
export async function pickFiles(section: SectionKey): Promise<AddFile[]> {
  if (isDesktopApp()) {
    const chosen = await openDialog({
      title: pickerTitle(section),
      multiple: true,
      directory: false,
      filters: [PICKER_FILTERS[section]],
    });
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    return (await readNativePaths(paths)).map((d) => d.file);
  }
  return pickInPage(pickerAccept(section));
}

let input: HTMLInputElement | null = null;

function pickInPage(accept: string): Promise<AddFile[]> {
  if (!input) {
    input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.hidden = true;
    input.dataset.testid = 'library-file-input';
    document.body.append(input);
  }
  const el = input;
  el.accept = accept;
  return new Promise((resolve) => {
    const done = () => {
      el.removeEventListener('change', done);
      el.removeEventListener('cancel', done);
      const files = [...(el.files ?? [])];
      // Cleared so that choosing the same file again still reports a change.
      el.value = '';
      resolve(files);
    };
    el.addEventListener('change', done);
    el.addEventListener('cancel', done);
    el.click();
  });
}

export interface CopyHooks {
  save?: (folder: string, name: string, source: AddFile | Blob) => Promise<string>;
  convertImage?: (file: AddFile) => Promise<{ name: string; blob: Blob }>;
  importDocument?: (file: AddFile) => Promise<string>;
  audioOnly?: (file: AddFile) => Promise<boolean>;
  /** Reads a video's own captions after it was saved; runs in the background. */
  adopt?: (path: string) => Promise<unknown>;
}

const documentExts = new Set(DOCUMENT_EXTENSIONS.split(',').map((e) => e.slice(1)));

async function defaultSave(folder: string, name: string, source: AddFile | Blob): Promise<string> {
  if (source instanceof Blob) return libraryStore.saveFile(folder, name, source);
  return libraryStore.saveFile(folder, name, { size: source.size, slice: (a: number, b: number) => source.slice(a, b) });
}


/**
 * Copies chosen files into the library, one after another; the first failure stops the rest.
 * Answers the saved paths and the failure's message (null when none).
 */
export async function addCopies(
  folder: string,
  files: readonly AddFile[],
  hooks: CopyHooks = {},
): Promise<{ saved: string[]; error: string | null }> {
  const save = hooks.save ?? defaultSave;
  const saved: string[] = [];
  for (const original of files) {
    try {
      let file: AddFile | Blob = original;
      let name = original.name;
      const ext = extOf(name);
      if (IMAGE_CONVERSIONS[ext]) {
        const converted = await (hooks.convertImage ?? convertImage)(original);
        file = converted.blob;
        name = converted.name;
      }
      const type = extOf(name);
      if (type === 'txt' || type === 'md') {
        saved.push(await save(SCRIPTS, name, file));
      } else if (documentExts.has(type)) {
        const text = await (hooks.importDocument ?? simpleDocument)(original);
        const stemName = name.slice(0, name.lastIndexOf('.'));
        saved.push(await save(SCRIPTS, `${stemName}.md`, new Blob([text], { type: 'text/markdown' })));
      } else {
        let kind = mediaKindOf(name) ?? 'video';
        if (kind === 'video' && (await (hooks.audioOnly ?? isAudioOnlyFile)(original).catch(() => false))) kind = 'audio';
        const path = await save(folderForKind(kind, folder), name, file);
        saved.push(path);
        if (kind === 'video' && fileTypeOf(path) === 'video') {
          void (hooks.adopt?.(path) ?? Promise.resolve()).catch((e: unknown) => console.warn("Captions in the file weren't read", e));
        }
      }
    } catch (e) {
      return { saved, error: e instanceof Error ? e.message : String(e) };
    }
  }
  return { saved, error: null };
}
