// RTF into paragraphs with their bold, italic, underline and strike runs. Destinations that
// hold no body text (font tables, pictures, headers, fields' instructions…) are skipped.
import { mergeRuns, type Mark, type ScriptBlock, type ScriptRun } from '../prompter/script';

const SKIPPED_GROUPS = new Set([
  'fonttbl', 'colortbl', 'stylesheet', 'info', 'pict', 'object', 'header', 'headerl', 'headerr', 'headerf', 'footer',
  'footerl', 'footerr', 'footerf', 'footnote', 'listtable', 'listoverridetable', 'rsidtbl', 'generator', 'themedata',
  'colorschememapping', 'datastore', 'latentstyles', 'fldinst', 'xmlnstbl', 'pgdptbl', 'filetbl', 'revtbl',
  'expandedcolortbl', 'mmathPr',
]);

const MARK_WORDS: Record<string, Mark> = { b: 'bold', i: 'italic', ul: 'underline', strike: 'strike', striked: 'strike' };

const SYMBOL_WORDS: Record<string, string> = {
  emdash: '—', endash: '–', lquote: '‘', rquote: '’', ldblquote: '“', rdblquote: '”', bullet: '•',
  tab: ' ', emspace: ' ', enspace: ' ', qmspace: ' ',
};

interface State {
  marks: Set<Mark>;
  skip: boolean;
  uc: number;
}

const cp1252 = new TextDecoder('windows-1252');

export function rtfToBlocks(text: string): ScriptBlock[] {
  const blocks: ScriptBlock[] = [];
  let runs: ScriptRun[] = [];
  let state: State = { marks: new Set(), skip: false, uc: 1 };
  const stack: State[] = [];
  let groupStart = false;
  let bytes: number[] = [];
  let fallback = 0;

  const canonical = (): Mark[] => (['bold', 'italic', 'underline', 'strike'] as Mark[]).filter((m) => state.marks.has(m));
  const add = (t: string) => {
    if (!state.skip && t) runs.push({ text: t, marks: canonical() });
  };
  const flushBytes = () => {
    if (bytes.length) add(cp1252.decode(new Uint8Array(bytes)));
    bytes = [];
  };
  const endParagraph = () => {
    flushBytes();
    const merged = mergeRuns(runs);
    if (merged.length) {
      merged[0] = { ...merged[0]!, text: merged[0]!.text.replace(/^[ \t]+/, '') };
      const last = merged.length - 1;
      merged[last] = { ...merged[last]!, text: merged[last]!.text.replace(/[ \t]+$/, '') };
    }
    const kept = merged.filter((r) => r.text !== '');
    if (kept.length) blocks.push({ type: 'paragraph', runs: kept });
    runs = [];
  };

  let i = 0;
  const n = text.length;
  while (i < n) {
    const ch = text[i]!;
    if (ch === '\\' && text[i + 1] === "'" && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 2, i + 4))) {
      if (fallback > 0) fallback--;
      else if (!state.skip) bytes.push(parseInt(text.slice(i + 2, i + 4), 16));
      i += 4;
      groupStart = false;
      continue;
    }
    if (ch === '\r' || ch === '\n') {
      i++;
      continue;
    }
    flushBytes();
    if (ch === '{') {
      stack.push({ marks: new Set(state.marks), skip: state.skip, uc: state.uc });
      groupStart = true;
      fallback = 0;
      i++;
      continue;
    }
    if (ch === '}') {
      const saved = stack.pop();
      if (saved) state = saved;
      groupStart = false;
      fallback = 0;
      i++;
      continue;
    }
    if (ch === '\\') {
      const word = /^\\([a-zA-Z]+)(-?\d+)? ?/.exec(text.slice(i, i + 64));
      if (word) {
        i += word[0].length;
        const name = word[1]!;
        const num = word[2] === undefined ? null : Number(word[2]);
        const first = groupStart;
        groupStart = false;
        if (first && SKIPPED_GROUPS.has(name)) {
          state.skip = true;
          continue;
        }
        if (name in MARK_WORDS) {
          if (num === 0) state.marks.delete(MARK_WORDS[name]!);
          else state.marks.add(MARK_WORDS[name]!);
        } else if (name === 'ulnone') state.marks.delete('underline');
        else if (name === 'plain') state.marks.clear();
        else if (name === 'par' || name === 'sect' || name === 'page') endParagraph();
        else if (name === 'line') add('\n');
        else if (name === 'uc') state.uc = num ?? 1;
        else if (name === 'u' && num !== null) {
          add(String.fromCharCode(num < 0 ? num + 65536 : num));
          fallback = state.uc;
        } else if (name in SYMBOL_WORDS) add(SYMBOL_WORDS[name]!);
        continue;
      }
      // A control symbol.
      const sym = text[i + 1];
      i += 2;
      groupStart = false;
      if (sym === undefined) break;
      if (fallback > 0) {
        fallback--;
        continue;
      }
      if (sym === '*') state.skip = true;
      else if (sym === '~') add('\u00a0');
      else if (sym === '_') add('-');
      else if (sym === '{' || sym === '}' || sym === '\\') add(sym);
      else if (sym === '\n' || sym === '\r') endParagraph();
      continue;
    }
    // Plain characters up to the next backslash, brace or line break.
    let end = i;
    while (end < n && !'\\{}\r\n'.includes(text[end]!)) end++;
    let chunk = text.slice(i, end);
    i = end;
    groupStart = false;
    if (fallback > 0) {
      const drop = Math.min(fallback, chunk.length);
      chunk = chunk.slice(drop);
      fallback -= drop;
    }
    add(chunk);
  }
  endParagraph();
  return blocks;
}
