// Posting from a browser: the site's upload page opens in a new tab (first, when the file
// needs no conversion, so that the click still counts as the user's), the file or an MP4 copy
// made in the page is downloaded, YouTube gets the captions and the description too, and a
// blocked tab leaves an "Open <site>" button instead.
import { translate, translatable } from '../../core/i18n';
import { library } from '../../library/backend';
import { baseName, extension, mediaKindOf, stem } from '../../library/paths';
import type { LibraryBackend } from '../../library/types';
import { CAPTIONS_SUFFIX } from '../captions/sidecars';
import { clipboardNote, descriptionFor } from './exportActions';
import { sitesFor } from './sites';
import { downloadBlob } from './textFiles';
import { makePostingCopy, memoryWriter } from './webCopy';

export interface ExportResult {
  text: string;
  /** A page to open by hand, when the browser didn't let the page open it. */
  link?: { label: string; url: string };
}

export const DOWNLOADED = translatable("Downloaded as {name}. Find it in your Downloads folder or the browser's downloads.");
export const CAPTIONS_DOWNLOADED = translatable('The captions downloaded too ({name}). In YouTube Studio, add them under Subtitles › Upload file.');

/** Opens an address in a new tab without access back to this page; false when it was blocked. */
export function openTab(url: string): boolean {
  const tab = window.open('about:blank', '_blank');
  if (!tab) return false;
  tab.opener = null;
  tab.location.href = url;
  return true;
}

/** Puts text on the clipboard; false when the page may not. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export interface WebPostOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  lib?: LibraryBackend;
  open?: (url: string) => boolean;
  download?: (name: string, blob: Blob) => void;
  copy?: (text: string) => Promise<boolean>;
}

/** Whether a browser offers posting for a file: anything but a video it would have to convert and can't. */
export const canPostFromBrowser = (path: string, canCopy: boolean): boolean => mediaKindOf(path) !== 'video' || extension(path) === 'mp4' || canCopy;

export async function postFromBrowser(path: string, siteId: string, o: WebPostOptions = {}): Promise<ExportResult> {
  const lib = o.lib ?? library();
  const open = o.open ?? openTab;
  const download = o.download ?? downloadBlob;
  const kind = mediaKindOf(path);
  const site = kind ? sitesFor(kind).find((s) => s.id === siteId) : undefined;
  if (!site || !kind) throw new Error(translate("This file can't be posted there."));
  const needsCopy = kind === 'video' && extension(path) !== 'mp4';
  let opened = needsCopy ? false : open(site.uploadUrl);
  let file = await lib.readBlob(path);
  let name = baseName(path);
  if (needsCopy) {
    const { writer, bytes } = memoryWriter();
    await makePostingCopy(file, writer, { signal: o.signal, onProgress: o.onProgress });
    file = new Blob([bytes() as BlobPart], { type: 'video/mp4' });
    name = `${stem(path)}.mp4`;
    opened = open(site.uploadUrl);
  }
  download(name, file);
  const notes = [translate(DOWNLOADED, [name]), translate(site.hints[kind]!)];
  if (site.takesCaptions) {
    if (await lib.exists(path + CAPTIONS_SUFFIX).catch(() => false)) {
      const captions = `${stem(path)}.vtt`;
      download(captions, new Blob([await lib.readText(path + CAPTIONS_SUFFIX)], { type: 'text/vtt' }));
      notes.push(translate(CAPTIONS_DOWNLOADED, [captions]));
    }
    const clipboard = await descriptionFor(path, lib);
    notes.push(clipboardNote(clipboard, await (o.copy ?? copyText)(clipboard.text)));
  }
  if (opened) return { text: notes.join(' ') };
  notes.push(translate('Click Open {site} to go to the upload page.', [site.name]));
  return { text: notes.join(' '), link: { label: translate('Open {site}', [site.name]), url: site.uploadUrl } };
}
