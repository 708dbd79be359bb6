// The clean-up of every recognised text of a live session: bracketed sound labels out, white
// space made single, and a run said three times (or five words said again) cut off.

/** Drops everything inside ( ) and [ ]; one depth counter serves both kinds. */
export function stripBracketed(text: string): string {
  let depth = 0;
  let out = '';
  for (const ch of text) {
    if (ch === '(' || ch === '[') depth++;
    else if ((ch === ')' || ch === ']') && depth > 0) depth--;
    else if (depth === 0) out += ch;
  }
  return out;
}

/** A word's key: its letters and numbers, lower-cased. */
export function wordKey(word: string): string {
  let key = '';
  for (const ch of word) if (/[\p{L}\p{N}]/u.test(ch)) key += ch.toLowerCase();
  return key;
}

function runsEqual(keys: string[], a: number, b: number, r: number): boolean {
  for (let k = 0; k < r; k++) if (keys[a + k] !== keys[b + k]) return false;
  return true;
}

/** How many words to keep: up to the second occurrence of a repeated run. */
export function repetitionCut(words: string[]): number {
  const n = words.length;
  if (n < 2) return n;
  const keys = words.map(wordKey);
  for (let i = 1; i < n; i++) {
    for (let r = 1; r <= 4; r++) {
      if (r <= i && i + 2 * r <= n && runsEqual(keys, i - r, i, r) && runsEqual(keys, i, i + r, r)) return i;
    }
    if (i + 5 <= n) {
      for (let j = 0; j <= Math.max(i - 5, 0); j++) if (runsEqual(keys, i, j, 5)) return i;
    }
  }
  return n;
}

export function cleanRecognizedText(raw: string): string {
  const words = stripBracketed(raw).split(/\s+/u).filter((w) => w !== '');
  return words.slice(0, repetitionCut(words)).join(' ');
}
