// Opens the export dialog for a library file and carries out what is chosen in it. Actions
// that belong to other areas (share links, going live) are carried out by the handlers those
// areas register here; the dialog itself is reachable through `navigation.exporter`.
import { mount, unmount } from 'svelte';
import { translate, translatable } from '../../core/i18n';
import { library } from '../../library/backend';
import { baseName, mediaKindOf } from '../../library/paths';
import { navigation } from '../../shell/main/navigation.svelte';
import { openLink } from '../../shell/links';
import { appTarget, canShareFiles, canTranscribeHere, inApp, isPhoneApp } from '../../shell/platform';
import { saveToGallery } from '../../host/plugins/media';
import { herePlatform } from '../availability';
import { wrapUpWarning, type WrapUpWarning } from '../captions/pipeline';
import { captionFileFor, captionTracksForDownload } from './captionFiles';
import { browserNotes, gallerySaved, warnsBefore, warningDialog, type WarningDialog } from './dialogRules';
import { clipboardNote, exportActions, preparePost, revealInFolder, saveAs, shareFile, type ExportAction, type ExportOption } from './exportActions';
import { exportAs, exportFormats, type ExportFormat, type Runtime } from './exportFile';
import { downloadBlob, saveTextAs } from './textFiles';
import { canMakeWebCopies } from './webCopy';
import { canPostFromBrowser, copyText, postFromBrowser, type ExportResult } from './webPost';
import ExportDialog from './ExportDialog.svelte';

export const runtimeHere = (): Runtime => (!inApp() ? 'web' : isPhoneApp() ? 'mobile' : 'desktop');

/** What another area does for one of its actions; answers the result line. */
export type ExportHandler = (path: string, action: ExportAction, button: Element | null, signal: AbortSignal) => Promise<string>;

const handlers = new Map<ExportAction['kind'], ExportHandler>();

/** Lets another area carry out actions of the dialog ("link", "copy-link", "live", "schedule"). */
export function registerExportHandler(kinds: readonly ExportAction['kind'][], handler: ExportHandler): () => void {
  for (const k of kinds) handlers.set(k, handler);
  return () => {
    for (const k of kinds) if (handlers.get(k) === handler) handlers.delete(k);
  };
}

let linkReader: ((path: string) => Promise<string | null>) | null = null;

/** Lets the share links area tell the dialog a file's current link ("Copy link" shows with one). */
export function registerLinkReader(read: (path: string) => Promise<string | null>): void {
  linkReader = read;
}

/** Files whose caption warning was seen while this page stays open. */
const warned = new Set<string>();

async function download(path: string): Promise<string> {
  downloadBlob(baseName(path), await library().readBlob(path));
  return translate("Downloaded as {name}. Find it in your Downloads folder or the browser's downloads.", [baseName(path)]);
}

interface Preloaded {
  path: string;
  tracks: Awaited<ReturnType<typeof captionTracksForDownload>>;
  warning: WrapUpWarning | null;
}

const preloads = new Map<string, Promise<Preloaded>>();

/** Reads what the dialog shows for a file ahead of opening it (the desktop also reads the caption warning). */
export function preload(path: string): Promise<Preloaded> {
  let p = preloads.get(path);
  if (!p) {
    p = (async () => ({
      path,
      tracks: await captionTracksForDownload(path).catch(() => []),
      warning: runtimeHere() === 'desktop' ? await wrapUpWarning(path, true).catch(() => null) : null,
    }))();
    preloads.set(path, p);
    // Read again next time: captions may change while the page is open.
    void p.finally(() => preloads.delete(path));
  }
  return p;
}

/** How a running action tells the dialog what it is doing: a fraction done, and a line such as "Converting…". */
export interface Busy {
  progress(fraction: number | null): void;
  phase(text: string): void;
}

const quiet: Busy = { progress: () => {}, phase: () => {} };

export const CONVERTING = translatable('Converting…');
export const SAVING = translatable('Saving…');
export const SHARING = translatable('Sharing…');
export const DOWNLOADING = translatable('Downloading…');

/** Carries out one action for a file, as the dialog's button would (without the caption warning). */
export async function perform(path: string, action: ExportAction, button: Element | null = null, signal: AbortSignal = new AbortController().signal, busy: Busy = quiet): Promise<string> {
  return (await performWithLink(path, action, button, signal, busy)).text;
}

/** `perform`, with the page to open by hand when a browser blocked the new tab. */
async function performWithLink(path: string, action: ExportAction, button: Element | null, signal: AbortSignal, busy: Busy): Promise<ExportResult> {
  if (action.kind === 'post' && runtimeHere() === 'web') {
    busy.phase(translate(DOWNLOADING));
    return postFromBrowser(path, action.target, { signal, onProgress: (f) => busy.progress(f) });
  }
  return { text: await performText(path, action, button, signal, busy) };
}

async function performText(path: string, action: ExportAction, button: Element | null, signal: AbortSignal, busy: Busy): Promise<string> {
  const runtime = runtimeHere();
  const onProgress = (f: number | null) => busy.progress(f);
  /** The copy to hand out, saying "Converting…" while one is made. */
  const converted = (format: ExportFormat) => {
    if (format !== 'original') busy.phase(translate(CONVERTING));
    return exportAs(path, format, { signal, onProgress, runtime });
  };
  const own = handlers.get(action.kind);
  if (own) return own(path, action, button, signal);
  switch (action.kind) {
    case 'save': {
      const file = await converted(action.format);
      busy.phase(translate(SAVING));
      const chosen = await saveAs(file);
      return chosen ? translate('Saved to {path}', [chosen]) : '';
    }
    case 'share': {
      const file = await converted(exportFormats(path, runtime)[0]);
      busy.phase(translate(SHARING));
      await shareFile(file, button);
      return '';
    }
    case 'photos': {
      const file = mediaKindOf(path) === 'video' && exportFormats(path, runtime).includes('mp4') ? await converted('mp4') : path;
      busy.phase(translate(SAVING));
      return gallerySaved(await saveToGallery(`library/${file}`));
    }
    case 'reveal':
      try {
        await revealInFolder(path);
        return '';
      } catch (e) {
        throw new Error(translate("Couldn't show the file in its folder: {error}", [e instanceof Error ? e.message : String(e)]));
      }
    case 'download':
      busy.phase(translate(DOWNLOADING));
      return download(path);
    case 'post': {
      if (mediaKindOf(path) === 'video' && exportFormats(path, runtime).includes('mp4')) busy.phase(translate(CONVERTING));
      const p = await preparePost(path, action.target, 'original', { signal, onProgress, runtime });
      const notes = [...p.notes];
      if (p.clipboard) notes.push(clipboardNote(p.clipboard, await copyText(p.clipboard.text)));
      await revealInFolder(p.file);
      await openLink(p.site.uploadUrl);
      return notes.join(' ');
    }
    case 'captions': {
      const file = await captionFileFor(path, action.format, action.language ?? null);
      if (!file) throw new Error(translate('There are no captions to save.'));
      busy.phase(translate(SAVING));
      const chosen = await saveTextAs(file.name, file.text);
      return chosen ? translate('Saved to {path}', [chosen]) : '';
    }
    default:
      throw new Error(translate("This isn't available here."));
  }
}

function remind(path: string, kind: ExportAction['kind'], warning: WrapUpWarning | null): WarningDialog | null {
  if (!warning || !warnsBefore(path, kind, warning, warned)) return null;
  warned.add(path);
  return warningDialog(path, warning);
}

/** The caption reminder due before an action on a file outside the dialog (once per file, as in it). */
export async function reminderBefore(path: string, kind: ExportAction['kind']): Promise<WarningDialog | null> {
  return remind(path, kind, (await preload(path)).warning);
}

/** Shows the export dialog of `path`; resolves once it is closed. */
export async function openExportDialog(path: string): Promise<void> {
  const runtime = runtimeHere();
  const { tracks, warning } = await preload(path);
  const hasCaptions = tracks.length > 0;
  const canCopy = runtime === 'web' ? await canMakeWebCopies().catch(() => false) : false;
  const link = linkReader ? await linkReader(path).catch(() => null) : null;
  const groups = exportActions(path, runtime, {
    hasCaptions,
    link,
    android: appTarget() === 'android',
    canStream: handlers.has('live'),
    shareMenu: canShareFiles(),
    post: runtime === 'desktop' || (runtime === 'web' && canPostFromBrowser(path, canCopy)),
    here: herePlatform(),
  });
  const footer = runtime === 'web' ? null : translate("Converted copies are kept in the library's Exports folder.");
  const extras = runtime === 'web' ? browserNotes(path, { canCopy, hasCaptions, canTranscribe: canTranscribeHere() }) : { notes: [], more: [] };
  let busy: Busy = quiet;

  /** The warning to show before this option, once per file. */
  const warningFor = (option: ExportOption): WarningDialog | null => remind(path, option.action.kind, warning);

  const target = document.body.appendChild(document.createElement('div'));
  await new Promise<void>((done) => {
    const dialog = mount(ExportDialog, {
      target,
      props: {
        path,
        groups,
        footer,
        notes: extras.notes,
        more: extras.more,
        warningFor,
        perform: (option: ExportOption, button: Element | null, signal: AbortSignal) => performWithLink(path, option.action, button, signal, busy),
        oncheck: () => navigation.checkCaptions(path),
        onclose: () => {
          void unmount(dialog);
          target.remove();
          done();
        },
      },
    });
    busy = { progress: (f) => dialog.setProgress(f), phase: (text) => dialog.setPhase(text) };
  });
}

/** The dialog as other areas reach it. */
export const exporter = {
  preload: (path: string) => void preload(path),
  perform: (path: string, action: ExportAction) => perform(path, action),
  showExtras: (path: string) => openExportDialog(path),
};
navigation.exporter = exporter;

/** Whether the dialog has anything to offer for this file. */
export const canExport = (path: string): boolean => mediaKindOf(path) !== null;
