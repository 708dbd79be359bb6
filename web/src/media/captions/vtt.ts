// WebVTT and SubRip: the captions sidecar format and its export twin. Pure functions; the
// reader takes any outside text, keeps every cue it can read and names the lines it couldn't.

export interface Cue {
  start: number;
  end: number;
  text: string;
}

/** Line ends made "\n", blank lines dropped, trimmed: the text a cue is written with. */
export function cleanCueText(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .join('\n')
    .trim();
}

/** Cues as they are written: clean text, empty ones dropped. */
export function cleanCues(cues: readonly Cue[]): Cue[] {
  const out: Cue[] = [];
  for (const c of cues) {
    const text = cleanCueText(String(c.text ?? ''));
    if (text !== '') out.push({ start: c.start, end: c.end, text });
  }
  return out;
}

/** Whole milliseconds, rounded, never negative (nor NaN). */
export const wholeMs = (seconds: number): number => (Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : 0);

function clockText(seconds: number, mark: '.' | ','): string {
  const ms = wholeMs(seconds);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  const pad = (n: number, w: number) => String(n).padStart(w, '0');
  return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)}${mark}${pad(ms % 1000, 3)}`;
}

export const vttTime = (seconds: number): string => clockText(seconds, '.');
export const srtTime = (seconds: number): string => clockText(seconds, ',');

const escapeVtt = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function writeVtt(cues: readonly Cue[]): string {
  const blocks = cleanCues(cues).map((c) => `${vttTime(c.start)} --> ${vttTime(c.end)}\n${escapeVtt(c.text)}`);
  return `WEBVTT\n\n${blocks.join('\n\n')}${blocks.length > 0 ? '\n' : ''}`;
}

export function writeSrt(cues: readonly Cue[]): string {
  return cleanCues(cues)
    .map((c, i) => `${i + 1}\n${srtTime(c.start)} --> ${srtTime(c.end)}\n${c.text}\n`)
    .join('\n');
}

// [h:]mm:ss.mmm or with a comma; hours optional, minutes one or two digits.
const timeForm = /^(?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{1,3})$/;

/** Seconds of a caption time, or null when it isn't one. */
export function parseCueTime(text: string): number | null {
  const m = timeForm.exec(text.trim());
  if (!m) return null;
  const [h, min, s] = [Number(m[1] ?? 0), Number(m[2]), Number(m[3])];
  if (min > 59 || s > 59) return null;
  return h * 3600 + min * 60 + s + Number(m[4].padEnd(3, '0')) / 1000;
}

const decodeText = (text: string) =>
  text
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&nbsp;/g, '\u00a0')
    .replace(/&amp;/g, '&')
    .trim();

export interface VttReading {
  cues: Cue[];
  /** 1-based numbers of the lines that held something but no readable cue. */
  failedLines: number[];
}

// Blocks that hold no cue by design.
const headerBlock = /^(?:WEBVTT|NOTE|STYLE|REGION)(?:[ \t]|$)/;

/** Every cue that can be read, and where reading failed. Never throws. */
export function readVtt(text: string): VttReading {
  const lines = String(text).replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n').split('\n');
  const cues: Cue[] = [];
  const failedLines: number[] = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].trim() === '') {
      i++;
      continue;
    }
    const first = i;
    while (i < lines.length && lines[i].trim() !== '') i++;
    const block = lines.slice(first, i);
    const arrow = block.findIndex((l) => l.includes('-->'));
    if (arrow < 0) {
      // A lone cue number is SubRip's; anything else outside a cue is worth naming.
      if (!headerBlock.test(block[0]) && !(block.length === 1 && /^\d+$/.test(block[0].trim()))) failedLines.push(first + 1);
      continue;
    }
    const line = block[arrow];
    const at = line.indexOf('-->');
    const start = parseCueTime(line.slice(0, at));
    const end = parseCueTime(line.slice(at + 3).trim().split(/\s+/)[0] ?? '');
    if (start === null || end === null) {
      failedLines.push(first + arrow + 1);
      continue;
    }
    cues.push({ start, end, text: decodeText(block.slice(arrow + 1).join('\n')) });
  }
  return { cues, failedLines };
}

export const parseVtt = (text: string): Cue[] => readVtt(text).cues;

export const vttToSrt = (text: string): string => writeSrt(parseVtt(text));
