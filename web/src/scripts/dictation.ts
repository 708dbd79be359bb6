// Dictated text as it goes into a script: spoken punctuation (English), a capital "I" and
// capitals at sentence starts.

type Symbol = '!' | '?' | '\n' | '.' | ';' | ',' | ':';

/** Searched in this order, so the two-word phrases win over their last word alone. */
const SPOKEN: readonly [readonly string[], Symbol][] = [
  [['exclamation', 'point'], '!'],
  [['exclamation', 'mark'], '!'],
  [['question', 'mark'], '?'],
  [['new', 'paragraph'], '\n'],
  [['new', 'line'], '\n'],
  [['full', 'stop'], '.'],
  [['semi', 'colon'], ';'],
  [['semicolon'], ';'],
  [['period'], '.'],
  [['comma'], ','],
  [['colon'], ':'],
];

export function isEnglishTag(tag: string): boolean {
  return /^en(?:$|[^\p{L}\p{N}_])/iu.test(tag);
}

const bare = (word: string) => word.toLowerCase().replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');

function spokenAt(words: readonly string[], at: number): [number, Symbol] | null {
  for (const [phrase, symbol] of SPOKEN) {
    if (phrase.every((p, i) => at + i < words.length && bare(words[at + i]!) === p)) return [phrase.length, symbol];
  }
  return null;
}

function upper(letter: string, tag: string): string {
  try {
    return letter.toLocaleUpperCase(tag);
  } catch {
    return letter.toUpperCase();
  }
}

/** The text to insert for one dictated final, given the text before the cursor. */
export function formatDictation(text: string, before: string, tag: string): string {
  const words = text.trim().split(/\s+/).filter(Boolean);
  const english = isEnglishTag(tag);
  const pieces: string[] = [];
  for (let i = 0; i < words.length; ) {
    const spoken = english ? spokenAt(words, i) : null;
    if (spoken) {
      const [length, symbol] = spoken;
      i += length;
      const last = pieces.length - 1;
      if (symbol === '\n' || last < 0 || pieces[last] === '\n') pieces.push(symbol);
      else pieces[last] = pieces[last]!.replace(/[,.;:!?…]+$/u, '') + symbol;
      continue;
    }
    let word = words[i++]!;
    if (english && /^i(?:$|['’]|[^\p{L}])/u.test(word)) word = 'I' + word.slice(1);
    pieces.push(word);
  }
  let joined = '';
  pieces.forEach((piece, i) => {
    const tight = i === 0 || piece === '\n' || pieces[i - 1] === '\n';
    joined += (tight ? '' : ' ') + piece;
  });
  let capitalise = before.trim() === '' || /[.!?]["'”’)\]]*\s*$/u.test(before);
  let sentenceEnd = false;
  let out = '';
  for (const ch of joined) {
    if (/\p{L}/u.test(ch)) {
      out += capitalise ? upper(ch, tag) : ch;
      capitalise = sentenceEnd = false;
      continue;
    }
    out += ch;
    if (/\p{N}/u.test(ch)) capitalise = sentenceEnd = false;
    else if (ch === '\n') {
      capitalise = true;
      sentenceEnd = false;
    } else if (ch === '.' || ch === '!' || ch === '?') sentenceEnd = true;
    else if (/\s/u.test(ch) && sentenceEnd) {
      capitalise = true;
      sentenceEnd = false;
    }
  }
  return out;
}
