// Opens the export dialog for a library file and carries out what is chosen in it.
import { mount, unmount } from 'svelte';
import { translate } from '../../core/i18n';
import { library } from '../../library/backend';
import { baseName, mediaKindOf } from '../../library/paths';
import { openLink } from '../../shell/links';
import { canShareFiles, inApp, isPhoneApp } from '../../shell/platform';
import { herePlatform } from '../availability';
import { captionFileFor, captionTracksForDownload } from './captionFiles';
import { clipboardNote, exportActions, preparePost, revealInFolder, saveAs, shareFile, type ExportOption } from './exportActions';
import { exportAs, type Runtime } from './exportFile';
import { downloadBlob, saveTextAs } from './textFiles';
import ExportDialog from './ExportDialog.svelte';

export const runtimeHere = (): Runtime => (!inApp() ? 'web' : isPhoneApp() ? 'mobile' : 'desktop');

async function download(path: string): Promise<string> {
  downloadBlob(baseName(path), await library().readBlob(path));
  return translate("Downloaded as {name}. Find it in your Downloads folder or the browser's downloads.", [baseName(path)]);
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** Shows the export dialog of `path`; resolves once it is closed. */
export async function openExportDialog(path: string): Promise<void> {
  const runtime = runtimeHere();
  const tracks = await captionTracksForDownload(path).catch(() => []);
  const groups = exportActions(path, runtime, {
    hasCaptions: tracks.length > 0,
    shareMenu: canShareFiles(),
    post: runtime === 'desktop',
    here: herePlatform(),
  });
  const footer = runtime === 'web' ? null : translate("Converted copies are kept in the library's Exports folder.");
  let progress: ((f: number | null) => void) | null = null;

  const perform = async (option: ExportOption, button: Element | null, signal: AbortSignal): Promise<string> => {
    const a = option.action;
    const onProgress = (f: number | null) => progress?.(f);
    switch (a.kind) {
      case 'save': {
        const file = await exportAs(path, a.format, { signal, onProgress, runtime });
        const chosen = await saveAs(file);
        return chosen ? translate('Saved to {path}', [chosen]) : '';
      }
      case 'share': {
        await shareFile(path, button);
        return '';
      }
      case 'reveal':
        try {
          await revealInFolder(path);
          return '';
        } catch (e) {
          throw new Error(translate("Couldn't show the file in its folder: {error}", [e instanceof Error ? e.message : String(e)]));
        }
      case 'download':
        return download(path);
      case 'post': {
        const p = await preparePost(path, a.target, 'original', { signal, onProgress, runtime });
        const notes = [...p.notes];
        if (p.clipboard) notes.push(clipboardNote(p.clipboard, await copyText(p.clipboard.text)));
        await revealInFolder(p.file);
        await openLink(p.site.uploadUrl);
        return notes.join(' ');
      }
      case 'captions': {
        const file = await captionFileFor(path, a.format, a.language ?? null);
        if (!file) throw new Error(translate('There are no captions to save.'));
        const chosen = await saveTextAs(file.name, file.text);
        return chosen ? translate('Saved to {path}', [chosen]) : '';
      }
      default:
        throw new Error(translate("This isn't available here."));
    }
  };

  const target = document.body.appendChild(document.createElement('div'));
  await new Promise<void>((done) => {
    const dialog = mount(ExportDialog, {
      target,
      props: {
        path,
        groups,
        footer,
        perform,
        onclose: () => {
          void unmount(dialog);
          target.remove();
          done();
        },
      },
    });
    progress = (f) => dialog.setProgress(f);
  });
}

/** Whether the dialog has anything to offer for this file. */
export const canExport = (path: string): boolean => mediaKindOf(path) !== null;
