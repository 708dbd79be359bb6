// The script editor's schema and the reading of its document as script blocks. Kept apart from
// the component so pasted-content reduction and block reports can be tested without a page.
import type { AnyExtension, JSONContent } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import Strike from '@tiptap/extension-strike';
import Highlight from '@tiptap/extension-highlight';
import { mergeRuns, type Mark, type ScriptBlock, type ScriptRun } from '../prompter/script';

/** Strike with Ctrl+Shift+X only, so Ctrl+Shift+S stays the browser's. */
const ScriptStrike = Strike.extend({
  addKeyboardShortcuts() {
    return { 'Mod-Shift-x': () => this.editor.commands.toggleStrike() };
  },
});

/** Exactly what a script holds: three heading levels, flat lists, hard breaks and five marks. */
export function scriptExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      code: false,
      codeBlock: false,
      blockquote: false,
      horizontalRule: false,
      link: false,
      strike: false,
      heading: { levels: [1, 2, 3] },
    }),
    ScriptStrike,
    Highlight.configure({ multicolor: false }),
  ];
}

const MARK_NAMES: Record<string, Mark> = { bold: 'bold', italic: 'italic', underline: 'underline', strike: 'strike', highlight: 'highlight' };

function inlineRuns(node: JSONContent): ScriptRun[] {
  const runs: ScriptRun[] = [];
  for (const child of node.content ?? []) {
    if (child.type === 'text') {
      if (!child.text) continue;
      const marks = (child.marks ?? []).map((m) => MARK_NAMES[m.type]).filter((m): m is Mark => m !== undefined);
      runs.push({ text: child.text, marks });
    } else if (child.type === 'hardBreak') runs.push({ text: '\n', marks: [] });
    else if (child.content) runs.push(...inlineRuns(child));
  }
  return mergeRuns(runs);
}

const hasText = (runs: readonly ScriptRun[]) => runs.some((r) => /\S/.test(r.text));

function listBlocks(list: JSONContent, out: ScriptBlock[]): void {
  const ordered = list.type === 'orderedList';
  const start = Number(list.attrs?.start);
  let counter = Number.isFinite(start) && start !== 0 ? start : 1;
  for (const item of list.content ?? []) {
    const nested: JSONContent[] = [];
    const parts: ScriptRun[][] = [];
    for (const child of item.content ?? []) {
      if (child.type === 'bulletList' || child.type === 'orderedList') nested.push(child);
      else parts.push(inlineRuns(child));
    }
    const runs = mergeRuns(parts.flatMap((p, i) => (i === 0 ? p : [{ text: '\n', marks: [] }, ...p])));
    if (runs.length) out.push(ordered ? { type: 'ordered', n: counter++, runs } : { type: 'bullet', runs });
    for (const inner of nested) listBlocks(inner, out);
  }
}

/** The editor's document (as JSON) as script blocks: lists flattened, empty blocks left out. */
export function docToBlocks(doc: JSONContent): ScriptBlock[] {
  const out: ScriptBlock[] = [];
  for (const node of doc.content ?? []) {
    if (node.type === 'heading') {
      const runs = inlineRuns(node);
      const level = Math.min(3, Math.max(1, Number(node.attrs?.level) || 1)) as 1 | 2 | 3;
      if (runs.length) out.push({ type: 'heading', level, runs });
    } else if (node.type === 'bulletList' || node.type === 'orderedList') listBlocks(node, out);
    else {
      const runs = inlineRuns(node);
      if (hasText(runs)) out.push({ type: 'paragraph', runs });
    }
  }
  return out;
}

function runsToContent(runs: readonly ScriptRun[]): JSONContent[] {
  const out: JSONContent[] = [];
  for (const run of runs) {
    const marks = run.marks.map((m) => ({ type: m }));
    run.text.split('\n').forEach((piece, i) => {
      if (i > 0) out.push({ type: 'hardBreak' });
      if (piece) out.push(marks.length ? { type: 'text', text: piece, marks } : { type: 'text', text: piece });
    });
  }
  return out;
}

const withContent = (type: string, runs: readonly ScriptRun[], attrs?: Record<string, unknown>): JSONContent => {
  const content = runsToContent(runs);
  return { type, ...(attrs ? { attrs } : {}), ...(content.length ? { content } : {}) };
};

/**
 * Blocks as the editor's document, the same document their HTML form parses into, made
 * without going through the page's HTML parser (much faster for long scripts).
 */
export function blocksToDoc(blocks: readonly ScriptBlock[]): JSONContent {
  const content: JSONContent[] = [];
  let list: JSONContent | null = null;
  let lastN = 0;
  for (const block of blocks) {
    if (block.type === 'bullet' || block.type === 'ordered') {
      const continues =
        list !== null && ((block.type === 'bullet' && list.type === 'bulletList') || (block.type === 'ordered' && list.type === 'orderedList' && block.n >= lastN));
      if (!continues) {
        list = block.type === 'bullet' ? { type: 'bulletList', content: [] } : { type: 'orderedList', attrs: { start: block.n }, content: [] };
        content.push(list);
      }
      if (block.type === 'ordered') lastN = block.n;
      list!.content!.push({ type: 'listItem', content: [withContent('paragraph', block.runs)] });
      continue;
    }
    list = null;
    content.push(block.type === 'heading' ? withContent('heading', block.runs, { level: block.level }) : withContent('paragraph', block.runs));
  }
  return { type: 'doc', content: content.length ? content : [{ type: 'paragraph' }] };
}

/**
 * Where a long document is cut to open with its first part: at or after `first` top-level
 * nodes, just after a paragraph, so the editor adds no empty trailing paragraph between the
 * parts. Answers the node count of the whole document when there is nothing to cut.
 */
export function openingCut(nodes: readonly JSONContent[], first: number): number {
  for (let i = Math.max(1, first); i < nodes.length; i++) if (nodes[i - 1]!.type === 'paragraph') return i;
  return nodes.length;
}

/** The pieces of dictated text and the spaces around them, given the characters beside the selection. */
export function dictatedPieces(text: string, before: string | null, after: string | null): string[] {
  const pieces = text.split('\n').map((p) => p.trim());
  const first = pieces[0]!;
  if (first && before !== null && !/\s/u.test(before) && !/^[,.;:!?…)\]}”’]/u.test(first)) pieces[0] = ' ' + first;
  const last = pieces.length - 1;
  if (pieces[last] && after !== null && /^[\p{L}\p{N}“‘"'([]/u.test(after)) pieces[last] += ' ';
  return pieces;
}

/** A shortcut as the toolbar shows it: "Ctrl+Shift+X", or "⇧⌘X" on Apple systems. */
export function shortcutText(letter: string, shift: boolean, apple: boolean): string {
  return apple ? `${shift ? '⇧' : ''}⌘${letter.toUpperCase()}` : `Ctrl+${shift ? 'Shift+' : ''}${letter.toUpperCase()}`;
}

export const isApple = () => typeof navigator !== 'undefined' && /Mac|iPhone|iPad|iPod/.test(navigator.platform || navigator.userAgent);

/** The offset of the occurrence of `quote` in `text` whose start is nearest `hint`; -1 when none. */
export function nearestOccurrence(text: string, quote: string, hint: number): number {
  if (!quote) return -1;
  let best = -1;
  for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
    if (best < 0 || Math.abs(at - hint) < Math.abs(best - hint)) best = at;
  }
  return best;
}
