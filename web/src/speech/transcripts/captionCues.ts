// A recording's captions sidecar read as timed text: the cues of its WebVTT, tags removed and
// character references decoded.
import { library, type LibraryBackend } from '../../library/backend';
import type { TimedText } from './types';

export const CAPTIONS_SUFFIX = '.captions.vtt';

const timing = /^\s*((?:\d+:)?\d{1,2}:\d{2}\.\d{3})\s+-->\s+((?:\d+:)?\d{1,2}:\d{2}\.\d{3})(?:\s.*)?$/;
const named: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00A0', lrm: '\u200E', rlm: '\u200F' };

/** Seconds of a WebVTT timestamp ("mm:ss.ttt" or "hh:mm:ss.ttt"). */
export function vttSeconds(stamp: string): number {
  const parts = stamp.split(':').map(Number);
  return parts.reduce((total, part) => total * 60 + part, 0);
}

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return named[ref.toLowerCase()] ?? whole;
  });
}

/** The cues of a WebVTT text, in file order; lines that are no cue are skipped. */
export function parseVttCues(vtt: string): TimedText[] {
  const lines = vtt.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
  const cues: TimedText[] = [];
  for (let i = 0; i < lines.length; i++) {
    const m = timing.exec(lines[i]);
    if (!m) continue;
    const text: string[] = [];
    while (i + 1 < lines.length && lines[i + 1].trim() !== '') text.push(lines[++i]);
    cues.push({
      start: vttSeconds(m[1]),
      end: vttSeconds(m[2]),
      text: decodeEntities(text.join('\n').replace(/<[^>]*>/g, '')),
    });
  }
  return cues;
}

/** The cues of a recording's captions, or null when it has none. */
export async function readCaptionCues(path: string, lib: LibraryBackend = library()): Promise<TimedText[] | null> {
  const file = path + CAPTIONS_SUFFIX;
  if (!(await lib.exists(file))) return null;
  return parseVttCues(await lib.readText(file));
}
