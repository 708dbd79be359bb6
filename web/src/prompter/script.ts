// The in-memory form of a script (blocks of marked runs) and its conversions
// to and from plain text, a small Markdown subset and the editor's HTML.

export type Mark = 'bold' | 'italic' | 'underline' | 'strike' | 'highlight';

export const MARK_ORDER: readonly Mark[] = ['bold', 'italic', 'underline', 'strike', 'highlight'];

export interface ScriptRun {
  text: string;
  marks: Mark[];
}

export type ScriptBlock =
  | { type: 'paragraph'; runs: ScriptRun[] }
  | { type: 'heading'; level: 1 | 2 | 3; runs: ScriptRun[] }
  | { type: 'bullet'; runs: ScriptRun[] }
  | { type: 'ordered'; n: number; runs: ScriptRun[] };

// ---------------------------------------------------------------------------
// Runs

function canonicalMarks(marks: readonly Mark[]): Mark[] {
  return MARK_ORDER.filter((m) => marks.includes(m));
}

function sameMarks(a: readonly Mark[], b: readonly Mark[]): boolean {
  return a.length === b.length && a.every((m) => b.includes(m));
}

/** Drops empty runs, joins neighbours with the same marks, orders marks canonically. */
export function mergeRuns(runs: readonly ScriptRun[]): ScriptRun[] {
  const out: ScriptRun[] = [];
  for (const run of runs) {
    if (!run.text) continue;
    const marks = canonicalMarks(run.marks);
    const last = out[out.length - 1];
    if (last && sameMarks(last.marks, marks)) last.text += run.text;
    else out.push({ text: run.text, marks });
  }
  return out;
}

/** Normalises runs and trims the white space at both ends of a block. */
export function trimRuns(runs: readonly ScriptRun[]): ScriptRun[] {
  const out = mergeRuns(runs);
  while (out.length && /^[ \t]*\n[ \t\n]*$/.test(out[0]!.text)) out.shift();
  if (out.length) out[0]!.text = out[0]!.text.replace(/^\s+/, '');
  while (out.length && /^\s*$/.test(out[out.length - 1]!.text)) out.pop();
  if (out.length) out[out.length - 1]!.text = out[out.length - 1]!.text.replace(/\s+$/, '');
  return out.filter((r) => r.text.length > 0);
}

export function isRichScript(blocks: readonly ScriptBlock[]): boolean {
  return blocks.some((b) => b.type !== 'paragraph' || b.runs.some((r) => r.marks.length > 0));
}

function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** The lower-cased extension of a path's file name, "" when it has none. */
export function fileExtension(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function isMarkdownPath(path: string): boolean {
  const ext = fileExtension(path);
  return ext === 'md' || ext === 'markdown';
}

export function blockText(block: ScriptBlock): string {
  return block.runs.map((r) => r.text).join('');
}

// ---------------------------------------------------------------------------
// Plain text

/** Plain text to paragraph texts: blank lines (also ones holding spaces) separate them. */
export function splitParagraphs(text: string): string[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

export function plainTextToBlocks(text: string): ScriptBlock[] {
  return splitParagraphs(text).map((p) => ({ type: 'paragraph', runs: [{ text: p, marks: [] }] }));
}

export function blocksToPlainText(blocks: readonly ScriptBlock[]): string {
  return blocks
    .map((b) => {
      const text = blockText(b);
      if (b.type === 'bullet') return `• ${text}`;
      if (b.type === 'ordered') return `${b.n}. ${text}`;
      return text;
    })
    .join('\n\n');
}

// ---------------------------------------------------------------------------
// Markdown reading

export interface MarkdownOptions {
  /** "break" keeps line breaks inside a paragraph; anything else joins lines with a space. */
  softBreaks?: string;
}

const FENCE = /^ {0,3}(```|~~~)/;
const BLANK = /^\s*$/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const HEADING = /^(#{1,6})\s(.*)$/;
const BULLET_ITEM = /^ {0,3}[-*+]\s(.*)$/;
const ORDERED_ITEM = /^ {0,3}(\d{1,9})[.)]\s(.*)$/;
const QUOTE_MARKER = /^ {0,3}> ?/;

type ItemKind = { kind: 'bullet' } | { kind: 'ordered'; n: number } | null;

export function markdownToBlocks(text: string, options: MarkdownOptions = {}): ScriptBlock[] {
  const joiner = (options.softBreaks ?? 'break') === 'break' ? '\n' : ' ';
  const blocks: ScriptBlock[] = [];
  let lines: string[] = [];
  let item: ItemKind = null;
  let inFence = false;

  const flush = () => {
    if (lines.length) {
      const runs = trimRuns(parseInline(lines.map((l) => l.trim()).join(joiner), []));
      if (item?.kind === 'ordered') blocks.push({ type: 'ordered', n: item.n, runs });
      else if (item?.kind === 'bullet') blocks.push({ type: 'bullet', runs });
      else if (runs.length) blocks.push({ type: 'paragraph', runs });
    }
    lines = [];
    item = null;
  };

  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    if (FENCE.test(line)) {
      flush();
      inFence = !inFence;
      continue;
    }
    if (inFence) {
      if (!BLANK.test(line)) blocks.push({ type: 'paragraph', runs: [{ text: line.trim(), marks: [] }] });
      continue;
    }
    if (BLANK.test(line) || THEMATIC_BREAK.test(line)) {
      flush();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      const level = Math.min(3, heading[1]!.length) as 1 | 2 | 3;
      const content = heading[2]!.replace(/(^|\s+)#+\s*$/, '').replace(/\s+$/, '');
      const runs = trimRuns(parseInline(content, []));
      if (runs.length) blocks.push({ type: 'heading', level, runs });
      continue;
    }
    const bullet = BULLET_ITEM.exec(line);
    if (bullet) {
      flush();
      item = { kind: 'bullet' };
      lines.push(bullet[1]!);
      continue;
    }
    const ordered = ORDERED_ITEM.exec(line);
    if (ordered) {
      flush();
      item = { kind: 'ordered', n: Number(ordered[1]) };
      lines.push(ordered[2]!);
      continue;
    }
    lines.push(line.replace(QUOTE_MARKER, ''));
  }
  flush();
  return blocks;
}

const ESCAPABLE = new Set('\\`*_{}[]()#+-.!~<>=|');
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

/** The whole character (code point) before pos, "" at the start. */
function charBefore(text: string, pos: number): string {
  if (pos <= 0) return '';
  const unit = text.charCodeAt(pos - 1);
  if (unit >= 0xdc00 && unit <= 0xdfff && pos >= 2) return text.slice(pos - 2, pos);
  return text[pos - 1]!;
}

interface Span {
  open: string;
  close: string;
  mark: Mark | null;
  openLength: number;
}

function spanAt(text: string, pos: number): Span | 'link' | null {
  const rest = text.slice(pos, pos + 6);
  if (rest.startsWith('**')) return { open: '**', close: '**', mark: 'bold', openLength: 2 };
  if (rest.startsWith('__')) return { open: '__', close: '__', mark: 'bold', openLength: 2 };
  if (rest.startsWith('~~')) return { open: '~~', close: '~~', mark: 'strike', openLength: 2 };
  if (rest.startsWith('==')) return { open: '==', close: '==', mark: 'highlight', openLength: 2 };
  const lower = rest.toLowerCase();
  if (lower.startsWith('<u>')) return { open: '<u>', close: '</u>', mark: 'underline', openLength: 3 };
  if (lower.startsWith('<mark>')) return { open: '<mark>', close: '</mark>', mark: 'highlight', openLength: 6 };
  const ch = text[pos];
  if (ch === '*') return { open: '*', close: '*', mark: 'italic', openLength: 1 };
  if (ch === '_') {
    if (!LETTER_OR_DIGIT.test(charBefore(text, pos))) return { open: '_', close: '_', mark: 'italic', openLength: 1 };
    return null;
  }
  if (ch === '`') return { open: '`', close: '`', mark: null, openLength: 1 };
  if (ch === '[') return 'link';
  return null;
}

/** Finds a closing delimiter at least one character past `from`, skipping escaped characters. */
function findClosing(text: string, close: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === '\\') {
      i++;
      continue;
    }
    if (i >= from + 1 && text.startsWith(close, i)) return i;
  }
  return -1;
}

const LINK = /^\[([^\]]*)\]\(([^)]*)\)/;

function parseInline(text: string, inherited: readonly Mark[]): ScriptRun[] {
  const out: ScriptRun[] = [];
  let pending = '';
  const flushPending = () => {
    if (pending) out.push({ text: pending, marks: [...inherited] });
    pending = '';
  };
  let pos = 0;
  while (pos < text.length) {
    const ch = text[pos]!;
    if (ch === '\\' && pos + 1 < text.length && ESCAPABLE.has(text[pos + 1]!)) {
      pending += text[pos + 1];
      pos += 2;
      continue;
    }
    const span = spanAt(text, pos);
    if (span === 'link') {
      const link = LINK.exec(text.slice(pos));
      if (link) {
        flushPending();
        out.push(...parseInline(link[1]!, inherited));
        pos += link[0].length;
        continue;
      }
    } else if (span) {
      const contentStart = pos + span.openLength;
      const after = text[contentStart];
      if (after !== undefined && !/\s/.test(after)) {
        const close = findClosing(text, span.close, contentStart);
        if (close >= 0) {
          flushPending();
          const marks = span.mark && !inherited.includes(span.mark) ? [...inherited, span.mark] : inherited;
          out.push(...parseInline(text.slice(contentStart, close), marks));
          pos = close + span.close.length;
          continue;
        }
      }
    }
    pending += ch;
    pos++;
  }
  flushPending();
  return mergeRuns(out);
}

// ---------------------------------------------------------------------------
// Markdown writing

const MARK_DELIMITERS: Record<Mark, [string, string]> = {
  bold: ['**', '**'],
  italic: ['_', '_'],
  underline: ['<u>', '</u>'],
  strike: ['~~', '~~'],
  highlight: ['==', '=='],
};

function escapeWord(word: string): string {
  return word
    .replace(/[\\`*_]/g, '\\$&')
    .replace(/~~/g, '\\~\\~')
    .replace(/==/g, '\\=\\=')
    .replace(/<(?=\/?(?:u|mark)>)/gi, '\\<')
    .replace(/\[(?=[^\]]*\]\()/g, '\\[');
}

function escapeLineStarts(text: string): string {
  return text
    .split('\n')
    .map((line) => {
      const opener = /^(\s*)([#>+-])/.exec(line);
      if (opener) return `${opener[1]}\\${line.slice(opener[1]!.length)}`;
      return line.replace(/^(\s*\d+)([.)])/, '$1\\$2');
    })
    .join('\n');
}

interface Token {
  text: string;
  marks: Mark[];
  space: boolean;
}

function inlineMarkdown(runs: readonly ScriptRun[]): string {
  const tokens: Token[] = [];
  for (const run of mergeRuns(runs)) {
    for (const text of run.text.match(/\s+|\S+/g) ?? []) {
      tokens.push({ text, marks: run.marks, space: /^\s/.test(text) });
    }
  }
  const open: Mark[] = [];
  let out = '';
  const closeDownTo = (keep: readonly Mark[]) => {
    const first = open.findIndex((m) => !keep.includes(m));
    if (first < 0) return;
    while (open.length > first) out += MARK_DELIMITERS[open.pop()!][1];
  };
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.space) {
      let next: Token | undefined;
      for (let j = i + 1; j < tokens.length; j++) {
        if (!tokens[j]!.space) {
          next = tokens[j];
          break;
        }
      }
      closeDownTo(next ? token.marks.filter((m) => next.marks.includes(m)) : []);
      if (token.text.includes('\n')) closeDownTo([]);
      out += token.text.replace(/[ \t]*\n[ \t]*/g, '\n');
    } else {
      closeDownTo(token.marks);
      for (const mark of token.marks) {
        if (!open.includes(mark)) {
          out += MARK_DELIMITERS[mark][0];
          open.push(mark);
        }
      }
      out += escapeWord(token.text);
    }
  }
  closeDownTo([]);
  return escapeLineStarts(out);
}

function continuesList(prev: ScriptBlock | undefined, block: ScriptBlock): boolean {
  if (!prev) return false;
  if (prev.type === 'bullet' && block.type === 'bullet') return true;
  return prev.type === 'ordered' && block.type === 'ordered' && block.n >= prev.n;
}

export function blocksToMarkdown(blocks: readonly ScriptBlock[]): string {
  let out = '';
  blocks.forEach((block, i) => {
    const inline = inlineMarkdown(block.runs);
    let text: string;
    switch (block.type) {
      case 'heading':
        text = `${'#'.repeat(block.level)} ${inline.replace(/\n/g, ' ')}`;
        break;
      case 'bullet':
        text = `- ${inline.replace(/\n/g, '\n  ')}`;
        break;
      case 'ordered':
        text = `${block.n}. ${inline.replace(/\n/g, '\n   ')}`;
        break;
      default:
        text = inline;
    }
    if (i > 0) out += continuesList(blocks[i - 1], block) ? '\n' : '\n\n';
    out += text;
  });
  return blocks.length ? `${out}\n` : '';
}

/** The name other areas know the Markdown writer by. */
export const writeMarkdown = blocksToMarkdown;

// ---------------------------------------------------------------------------
// Script files

export function parseScript(text: string, path: string): ScriptBlock[] {
  return isMarkdownPath(path) ? markdownToBlocks(text) : plainTextToBlocks(text);
}

/**
 * Where a script's text (with "\n" line ends) can be cut so that its two parts read as the whole
 * does: the start of the first line at or after `from` that follows a blank line outside a fenced
 * block and doesn't start a list item (the editor would show a list cut there as two). Answers
 * the text's length where there is no such line. `start` is the text's start or a cut made before.
 */
export function scriptCut(text: string, from: number, start = 0): number {
  let inFence = false;
  let blankBefore = false;
  for (let at = start; at < text.length; ) {
    const end = text.indexOf('\n', at);
    const line = text.slice(at, end < 0 ? text.length : end);
    if (FENCE.test(line)) {
      inFence = !inFence;
      blankBefore = false;
    } else {
      if (at >= from && blankBefore && !BULLET_ITEM.test(line) && !ORDERED_ITEM.test(line)) return at;
      blankBefore = !inFence && BLANK.test(line);
    }
    at = end < 0 ? text.length : end + 1;
  }
  return text.length;
}

export function scriptPlainText(text: string, path: string): string {
  return isMarkdownPath(path) ? blocksToPlainText(markdownToBlocks(text)) : text;
}

export function scriptFileText(blocks: readonly ScriptBlock[], path: string): { text: string; markdown: boolean } {
  if (isMarkdownPath(path) || isRichScript(blocks)) return { text: blocksToMarkdown(blocks), markdown: true };
  const plain = blocksToPlainText(blocks);
  return { text: plain ? `${plain}\n` : '', markdown: false };
}

/** The file name for a script name the user typed: ".md" unless it names ".txt" or ".md". */
export function scriptFileName(name: string): string {
  const trimmed = name.trim();
  return /\.(txt|md)$/i.test(trimmed) ? trimmed : `${trimmed}.md`;
}

/** What saving needs of the library store and the prompter settings. */
export interface ScriptSaveTarget {
  exists(path: string): Promise<boolean>;
  /** Renames a library file; its sidecar files move with it. */
  rename(from: string, to: string): Promise<void>;
  write(path: string, text: string): Promise<void>;
  prompterScriptPath(): string | null | undefined;
  setPrompterScriptPath(path: string): void;
}

/** Writes the blocks to the library, turning a ".txt" script into ".md" when it needs Markdown. */
export async function saveScript(path: string, blocks: readonly ScriptBlock[], target: ScriptSaveTarget): Promise<string> {
  const { text, markdown } = scriptFileText(blocks, path);
  let written = path;
  if (markdown && !isMarkdownPath(path)) {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const folder = path.slice(0, cut + 1);
    const name = path.slice(cut + 1);
    const dot = name.lastIndexOf('.');
    const stem = dot <= 0 ? name : name.slice(0, dot);
    written = `${folder}${stem}.md`;
    for (let n = 2; await target.exists(written); n++) written = `${folder}${stem} (${n}).md`;
    await target.rename(path, written);
    if (target.prompterScriptPath() === path) target.setPrompterScriptPath(written);
  }
  await target.write(written, text);
  return written;
}

// ---------------------------------------------------------------------------
// HTML

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const MARK_TAGS: Record<Mark, string> = { bold: 'strong', italic: 'em', underline: 'u', strike: 's', highlight: 'mark' };

function runsToHtml(runs: readonly ScriptRun[]): string {
  return runs
    .map((run) => {
      let html = escapeHtml(run.text).replace(/\n/g, '<br>');
      const marks = canonicalMarks(run.marks);
      for (let i = marks.length - 1; i >= 0; i--) {
        const tag = MARK_TAGS[marks[i]!];
        html = `<${tag}>${html}</${tag}>`;
      }
      return html;
    })
    .join('');
}

export function blocksToHtml(blocks: readonly ScriptBlock[]): string {
  let out = '';
  let list: 'ul' | 'ol' | null = null;
  blocks.forEach((block, i) => {
    const isItem = block.type === 'bullet' || block.type === 'ordered';
    if (list && (!isItem || !continuesList(blocks[i - 1], block))) {
      out += `</${list}>`;
      list = null;
    }
    const inner = runsToHtml(block.runs);
    if (block.type === 'heading') out += `<h${block.level}>${inner}</h${block.level}>`;
    else if (block.type === 'paragraph') out += `<p>${inner}</p>`;
    else {
      if (!list) {
        list = block.type === 'bullet' ? 'ul' : 'ol';
        out += block.type === 'ordered' && block.n !== 1 ? `<ol start="${block.n}">` : `<${list}>`;
      }
      out += `<li><p>${inner}</p></li>`;
    }
  });
  if (list) out += `</${list}>`;
  return out;
}

const SKIPPED = new Set(['script', 'style', 'head', 'title', 'noscript', 'template', 'svg', 'img']);
const BLOCK_TAGS = new Set([
  'p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'ul', 'ol', 'blockquote', 'pre', 'table', 'tr',
  'section', 'article', 'header', 'footer', 'dt', 'dd', 'figure', 'figcaption', 'address', 'hr',
]);
const TAG_MARKS: Record<string, Mark> = {
  b: 'bold', strong: 'bold', i: 'italic', em: 'italic', cite: 'italic', u: 'underline', ins: 'underline',
  s: 'strike', strike: 'strike', del: 'strike', mark: 'highlight',
};

function styleMarks(style: string | null): { add: Mark[]; remove: Mark[] } {
  const add: Mark[] = [];
  const remove: Mark[] = [];
  for (const decl of (style ?? '').split(';')) {
    const colon = decl.indexOf(':');
    if (colon < 0) continue;
    const prop = decl.slice(0, colon).trim().toLowerCase();
    const value = decl.slice(colon + 1).replace(/!important/i, '').trim().toLowerCase();
    if (prop === 'font-weight') {
      const n = Number(value);
      if (value === 'bold' || (value !== '' && Number.isFinite(n) && n >= 600)) add.push('bold');
      else if (value === 'normal' || (value !== '' && Number.isFinite(n) && n >= 1 && n < 600)) remove.push('bold');
    } else if (prop === 'font-style') {
      if (value === 'italic') add.push('italic');
      else if (value === 'normal') remove.push('italic');
    } else if (prop === 'text-decoration' || prop === 'text-decoration-line') {
      if (value.includes('underline')) add.push('underline');
      if (value.includes('line-through')) add.push('strike');
    }
  }
  return { add, remove };
}

interface PendingRun {
  text: string;
  marks: Mark[];
  br?: boolean;
}

type PendingKind = { type: 'paragraph' } | { type: 'heading'; level: 1 | 2 | 3 } | { type: 'bullet' } | { type: 'ordered'; n: number };

export type HtmlParser = (html: string) => Document;

function defaultHtmlParser(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

/** Reads HTML (the editor's, or converted documents) into blocks; lists come out flat. */
export function htmlToBlocks(html: string, parse: HtmlParser = defaultHtmlParser): ScriptBlock[] {
  const doc = parse(html);
  const blocks: ScriptBlock[] = [];
  let pending: PendingRun[] = [];
  let kind: PendingKind = { type: 'paragraph' };
  const counters: number[] = [];

  const flush = (next: PendingKind = { type: 'paragraph' }) => {
    const runs: ScriptRun[] = pending.map((p) =>
      p.br ? { text: '\n', marks: p.marks } : { text: p.text.replace(/[ \t\r\n\f]+/g, ' '), marks: p.marks },
    );
    for (let i = 0; i < runs.length; i++) {
      if (!pending[i]!.br) continue;
      const before = runs[i - 1];
      if (before && !pending[i - 1]!.br && before.text.endsWith(' ')) before.text = before.text.slice(0, -1);
      const after = runs[i + 1];
      if (after && !pending[i + 1]!.br && after.text.startsWith(' ')) after.text = after.text.slice(1);
    }
    const trimmed = trimRuns(runs);
    if (trimmed.length) blocks.push({ ...kind, runs: trimmed } as ScriptBlock);
    pending = [];
    kind = next;
  };

  const elementMarks = (el: Element, marks: Mark[]): Mark[] => {
    const tag = el.localName;
    const { add, remove } = styleMarks(el.getAttribute('style'));
    const base = new Set<Mark>(marks);
    const tagMark = TAG_MARKS[tag];
    if (tagMark) base.add(tagMark);
    for (const m of remove) if (!add.includes(m)) base.delete(m);
    for (const m of add) base.add(m);
    return canonicalMarks([...base]);
  };

  const walk = (node: Node, marks: Mark[], inListItem: boolean): void => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === 3) {
        pending.push({ text: child.nodeValue ?? '', marks });
        continue;
      }
      if (child.nodeType !== 1) continue;
      const el = child as Element;
      const tag = el.localName;
      if (SKIPPED.has(tag)) continue;
      if (tag === 'br') {
        pending.push({ text: '', marks, br: true });
        continue;
      }
      const m = elementMarks(el, marks);
      if (tag === 'ul' || tag === 'ol') {
        flush();
        let start = 0;
        if (tag === 'ol') {
          const attr = el.getAttribute('start');
          const n = attr === null || attr.trim() === '' ? NaN : Number(attr);
          start = Number.isFinite(n) ? n : 1;
        }
        counters.push(start);
        walk(el, m, false);
        counters.pop();
        flush();
      } else if (tag === 'p' && inListItem) {
        walk(el, m, false);
        pending.push({ text: '', marks: m, br: true });
      } else if (BLOCK_TAGS.has(tag)) {
        let next: PendingKind = { type: 'paragraph' };
        const heading = /^h([1-6])$/.exec(tag);
        if (heading) next = { type: 'heading', level: Math.min(3, Number(heading[1])) as 1 | 2 | 3 };
        else if (tag === 'li') {
          const top = counters.length - 1;
          if (top >= 0 && counters[top]! > 0) next = { type: 'ordered', n: counters[top]!++ };
          else next = { type: 'bullet' };
        }
        flush(next);
        walk(el, m, tag === 'li');
        flush();
      } else {
        walk(el, m, false);
      }
    }
  };

  if (doc.body) walk(doc.body, [], false);
  flush();
  return blocks;
}
