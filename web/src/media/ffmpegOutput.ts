// Readers of what FFmpeg prints: its encoder and filter lists, and the stream lines of a probe.
// Pure functions over text, so they can be checked against any input.

const lines = (text: string) => text.split(/\r\n|\r|\n/);

// " V....D libx264   libx264 H.264 …": a six-character flag field opened by the kind.
const encoderLine = /^\s*[VAS][.A-Z]{5}\s+(\S+)/;

/** The encoder names of `ffmpeg -encoders`; the legend's "=" lines are left out. */
export function parseEncoderNames(text: string): Set<string> {
  const names = new Set<string>();
  for (const line of lines(text)) {
    const m = encoderLine.exec(line);
    if (m && m[1] !== '=') names.add(m[1]);
  }
  return names;
}

// " TSC acompressor   A->A   Audio compressor.": flags, a name, then its pads around "->".
const filterLine = /^\s*[.A-Z]{2,3}\s+(\w+)\s+\S*->\S*\s/;

/** The filter names of `ffmpeg -filters`. */
export function parseFilterNames(text: string): Set<string> {
  const names = new Set<string>();
  for (const line of lines(text)) {
    const m = filterLine.exec(line);
    if (m) names.add(m[1]);
  }
  return names;
}

export interface VideoInfo {
  /** Pixels as displayed: a stream turned a quarter turn has its sides swapped. */
  width: number;
  height: number;
  fps: number | null;
}

const videoStream = /Stream #.*Video:/;
const frameSize = /(?<!\d)(\d{2,5})x(\d{2,5})(?!\d)/;
const fpsFigure = /(\d+(?:\.\d+)?) fps/;
const tbrFigure = /(\d+(?:\.\d+)?) tbr/;
const nextSection = /^\s*(?:Stream #|Output #|Input #)/;
const rotationOf = /rotation of ([+-]?\d+(?:\.\d+)?)/i;
const rotateTag = /rotate\s*:\s*([+-]?\d+(?:\.\d+)?)/i;

/** The first video stream of FFmpeg's description of an input, or null when it has none. */
export function parseVideoInfo(text: string): VideoInfo | null {
  const all = lines(text);
  const at = all.findIndex((l) => videoStream.test(l));
  if (at < 0) return null;
  const line = all[at];
  const size = frameSize.exec(line);
  if (!size) return null;
  let width = Number(size[1]);
  let height = Number(size[2]);
  const rate = fpsFigure.exec(line) ?? tbrFigure.exec(line);
  const fps = rate ? Number(rate[1]) : null;

  // The rotation is side data or a tag below the stream line, before the next section.
  let end = at + 1;
  while (end < all.length && !nextSection.test(all[end])) end++;
  const below = all.slice(at + 1, end).join('\n');
  const turn = rotationOf.exec(below) ?? rotateTag.exec(below);
  const angle = turn ? Number(turn[1]) : null;
  if (angle !== null && Number.isFinite(angle) && Math.abs(Math.round(angle)) % 180 === 90) {
    [width, height] = [height, width];
  }
  return { width, height, fps };
}
