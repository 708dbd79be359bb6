// Documents written elsewhere into script blocks, by the file's extension. The PDF, Word and
// zip readers load only when a file of their kind comes in.
import { unzip } from 'fflate';
import { translate, translatable } from '../core/i18n';
import { pagesPreview } from '../library/pagesPreview';
import { htmlToBlocks, markdownToBlocks, plainTextToBlocks, type Mark, type ScriptBlock } from '../prompter/script';
import { pdfBlocks, pdfItems, type PdfItem } from './pdf';
import { rtfToBlocks } from './rtf';

export { joinLines, PAGE_NUMBER } from './pdf';

export const documentExtensions = '.txt,.text,.md,.markdown,.rtf,.docx,.odt,.pdf,.html,.htm,.fountain';
export const documentKinds = translatable('text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML');

export interface DocumentFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

const extensionOf = (name: string) => {
  const last = name.slice(name.lastIndexOf('/') + 1);
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(dot + 1).toLowerCase() : '';
};

export function isDocumentName(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== '' && documentExtensions.split(',').includes(`.${ext}`);
}

const quoted = (name: string) => `"${name}"`;
const utf8 = (bytes: ArrayBuffer) => new TextDecoder('utf-8').decode(bytes);

/** The script blocks of one document; fails with a sentence to show as it is. */
export async function importDocument(file: DocumentFile): Promise<ScriptBlock[]> {
  const ext = extensionOf(file.name);
  switch (ext) {
    case 'md':
    case 'markdown':
      return markdownToBlocks(utf8(await file.arrayBuffer()), { softBreaks: 'space' });
    case 'rtf':
      return rtfToBlocks(utf8(await file.arrayBuffer()));
    case 'html':
    case 'htm':
      return htmlToBlocks(utf8(await file.arrayBuffer()));
    case 'docx':
      return htmlToBlocks(await docxToHtml(await file.arrayBuffer()));
    case 'odt':
      return odtToBlocks(file.name, new Uint8Array(await file.arrayBuffer()));
    case 'pdf':
      return readPdf(file.name, new Uint8Array(await file.arrayBuffer()));
    case 'doc':
      throw new Error(translate('{name} is an old Word document. Save it as .docx in Word (File › Save As) and try again.', [quoted(file.name)]));
    case 'pages': {
      const preview = await pagesPreview(file);
      if (!preview)
        throw new Error(translate("{name} can't be read yet. Save or export it as {kinds} and try again.", [quoted(file.name), translate(documentKinds)]));
      return readPdf(file.name, preview);
    }
    default:
      return plainTextToBlocks(utf8(await file.arrayBuffer()));
  }
}

/** Word's default style map into HTML; the conversion's messages are not shown. */
async function docxToHtml(bytes: ArrayBuffer): Promise<string> {
  const mammoth = (await import('mammoth')).default as unknown as {
    convertToHtml(input: { arrayBuffer: ArrayBuffer } | { buffer: Uint8Array }): Promise<{ value: string }>;
  };
  // The page build reads an ArrayBuffer; under Node (tests, tools) the library wants a Buffer.
  const nodeBuffer = (globalThis as { Buffer?: { from(b: ArrayBuffer): Uint8Array } }).Buffer;
  return (await mammoth.convertToHtml(nodeBuffer && typeof process !== 'undefined' && !!process.versions?.node ? { buffer: nodeBuffer.from(bytes) } : { arrayBuffer: bytes })).value;
}

// ---------------------------------------------------------------------------
// OpenDocument

const NS = {
  office: 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
  text: 'urn:oasis:names:tc:opendocument:xmlns:text:1.0',
  style: 'urn:oasis:names:tc:opendocument:xmlns:style:1.0',
  fo: 'urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0',
};

const DROPPED = new Set([
  'note', 'annotation', 'tracked-changes', 'sequence-decls', 'frame', 'bookmark', 'bookmark-start', 'bookmark-end',
  'soft-page-break', 'table-of-content', 'alphabetical-index',
]);

const MARK_TAGS: Record<Exclude<Mark, 'highlight'>, string> = { bold: 'b', italic: 'i', underline: 'u', strike: 's' };

async function unzipEntries(bytes: Uint8Array, names: readonly string[]): Promise<Record<string, Uint8Array> | null> {
  try {
    return await new Promise((resolve, reject) =>
      unzip(bytes, { filter: (f) => names.includes(f.name) }, (err, data) => (err ? reject(err) : resolve(data))),
    );
  } catch {
    return null;
  }
}

const escapeHtml = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

async function odtToBlocks(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  const entries = await unzipEntries(bytes, ['content.xml', 'styles.xml']);
  const content = entries?.['content.xml'];
  if (!content) throw new Error(translate("{name} isn't an OpenDocument file that can be read.", [quoted(name)]));
  const html = odtHtml(new TextDecoder().decode(content), entries['styles.xml'] ? new TextDecoder().decode(entries['styles.xml']) : null);
  if (html === null) throw new Error(translate('This document has no text.'));
  return htmlToBlocks(html);
}

const parseXml = (text: string): Document | null => {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length ? null : doc;
};

/** The body of an OpenDocument text as HTML; null when it has no text body. */
export function odtHtml(contentXml: string, stylesXml: string | null): string | null {
  const content = parseXml(contentXml);
  if (!content) return null;
  const body = content.getElementsByTagNameNS(NS.office, 'text')[0];
  if (!body) return null;
  const marks = new Map<string, Mark[]>();
  const numbered = new Map<string, Set<number>>();
  for (const doc of [stylesXml === null ? null : parseXml(stylesXml), content]) {
    if (!doc) continue;
    for (const style of Array.from(doc.getElementsByTagNameNS(NS.style, 'style'))) {
      const styleName = style.getAttributeNS(NS.style, 'name');
      const props = style.getElementsByTagNameNS(NS.style, 'text-properties')[0];
      if (!styleName || !props) continue;
      const m: Mark[] = [];
      if (props.getAttributeNS(NS.fo, 'font-weight') === 'bold') m.push('bold');
      if (props.getAttributeNS(NS.fo, 'font-style') === 'italic') m.push('italic');
      const ul = props.getAttributeNS(NS.style, 'text-underline-style');
      if (ul !== null && ul !== 'none') m.push('underline');
      const lt = props.getAttributeNS(NS.style, 'text-line-through-style');
      if (lt !== null && lt !== 'none') m.push('strike');
      if (m.length) marks.set(styleName, m);
      else marks.delete(styleName);
    }
    for (const list of Array.from(doc.getElementsByTagNameNS(NS.text, 'list-style'))) {
      const listName = list.getAttributeNS(NS.style, 'name');
      if (!listName) continue;
      const levels = new Set<number>();
      for (const child of Array.from(list.children)) {
        if (child.namespaceURI === NS.text && child.localName === 'list-level-style-number') {
          levels.add(Number(child.getAttributeNS(NS.text, 'level')) - 1);
        }
      }
      numbered.set(listName, levels);
    }
  }
  const wrap = (html: string, styleName: string | null) => {
    for (const m of [...(marks.get(styleName ?? '') ?? [])].reverse()) {
      const tag = MARK_TAGS[m as keyof typeof MARK_TAGS];
      html = `<${tag}>${html}</${tag}>`;
    }
    return html;
  };
  const inline = (node: Node): string => {
    let out = '';
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === 3) {
        out += escapeHtml(child.nodeValue ?? '');
        continue;
      }
      if (child.nodeType !== 1) continue;
      const el = child as Element;
      const local = el.localName;
      if (DROPPED.has(local)) continue;
      if (local === 's') out += ' '.repeat(Math.max(1, Number(el.getAttributeNS(NS.text, 'c')) || 1));
      else if (local === 'tab') out += ' ';
      else if (local === 'line-break') out += '<br>';
      else if (local === 'span') out += wrap(inline(el), el.getAttributeNS(NS.text, 'style-name'));
      else out += inline(el);
    }
    return out;
  };
  const heading = (el: Element) => {
    const raw = Number(el.getAttributeNS(NS.text, 'outline-level'));
    const level = Number.isFinite(raw) && raw >= 1 ? Math.min(6, Math.floor(raw)) : 1;
    return `<h${level}>${inline(el)}</h${level}>`;
  };
  const list = (el: Element, inherited: string | null, depth: number): string => {
    const styleName = el.getAttributeNS(NS.text, 'style-name') || inherited;
    const tag = styleName && numbered.get(styleName)?.has(depth) ? 'ol' : 'ul';
    let items = '';
    let any = false;
    for (const item of Array.from(el.children)) {
      if (item.localName !== 'list-item' && item.localName !== 'list-header') continue;
      any = true;
      for (const child of Array.from(item.children)) {
        if (child.localName === 'list') items += list(child, styleName, depth + 1);
        else if (child.localName === 'h') items += `<li>${heading(child)}</li>`;
        else if (!DROPPED.has(child.localName)) items += `<li>${wrap(inline(child), child.getAttributeNS(NS.text, 'style-name'))}</li>`;
      }
    }
    return any ? `<${tag}>${items}</${tag}>` : '';
  };
  const blocks = (node: Element): string => {
    let out = '';
    for (const el of Array.from(node.children)) {
      const local = el.localName;
      if (DROPPED.has(local)) continue;
      if (local === 'p') out += `<p>${wrap(inline(el), el.getAttributeNS(NS.text, 'style-name'))}</p>`;
      else if (local === 'h') out += heading(el);
      else if (local === 'list') out += list(el, null, 0);
      else out += blocks(el);
    }
    return out;
  };
  return `<!doctype html><html><body>${blocks(body)}</body></html>`;
}

// ---------------------------------------------------------------------------
// PDF

type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');
let pdfjs: Promise<PdfJs> | null = null;

/** pdf.js with its worker from the application's own files. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= import('pdfjs-dist/legacy/build/pdf.mjs').then((lib) => {
    if (!lib.GlobalWorkerOptions.workerSrc && typeof window !== 'undefined') lib.GlobalWorkerOptions.workerSrc = '/pdfjs/pdf.worker.min.mjs';
    return lib;
  });
  return pdfjs;
}

/** The upright text items of every page, pages released as they are read. */
export async function pdfPages(bytes: Uint8Array, lib?: PdfJs): Promise<PdfItem[][]> {
  const pdf = lib ?? (await loadPdfJs());
  const doc = await pdf.getDocument({ data: bytes, disableFontFace: true, verbosity: 0, isEvalSupported: false }).promise;
  try {
    const pages: PdfItem[][] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      pages.push(pdfItems(content.items));
      page.cleanup();
    }
    return pages;
  } finally {
    void doc.destroy();
  }
}

async function readPdf(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  let pages: PdfItem[][];
  try {
    pages = await pdfPages(bytes);
  } catch (e) {
    if ((e as { name?: string } | null)?.name === 'PasswordException')
      throw new Error(translate('{name} is protected with a password. Save a copy without one and try again.', [quoted(name)]));
    throw new Error(translate("{name} isn't a PDF that can be read.", [quoted(name)]));
  }
  const blocks = pdfBlocks(pages);
  if (!blocks.length)
    throw new Error(
      translate("{name} has no text to read because it's a scan (images of pages). Export the text from where it was written, or use a PDF with text in it.", [
        quoted(name),
      ]),
    );
  return blocks;
}
