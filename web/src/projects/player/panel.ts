// The question panel's box and colours as CSS, from the step's style and the stage size.
import { fontFamily } from '../draw';
import { isColour } from '../own';
import type { QuestionStyle } from '../types';

function mix(hex: string, alpha: number): string {
  const h = hex.slice(1);
  const full = h.length === 3 ? [...h].map((d) => d + d).join('') : h.slice(0, 6);
  const a = Math.round(alpha * 255)
    .toString(16)
    .padStart(2, '0');
  return `#${full}${a}`;
}

/** Inline CSS of the panel: only checked colours and numbers reach it. */
export function panelStyle(style: QuestionStyle | undefined, stage: { width: number; height: number }): string {
  const s = style ?? {};
  const widthFraction = typeof s.width === 'number' && Number.isFinite(s.width) && s.width > 0 ? Math.min(1, s.width) : 0.6;
  const width = Math.min(widthFraction * stage.width, widthFraction * 1.75 * stage.height, stage.width);
  const margin = 0.04 * Math.min(stage.width, stage.height);
  const pos = typeof s.position === 'string' ? s.position : 'center';
  const out: string[] = [`width:${Math.round(width)}px`, `max-height:${Math.round(stage.height - 2 * margin)}px`, 'overflow:auto'];
  if (pos.includes('left')) out.push(`left:${margin}px`);
  else if (pos.includes('right')) out.push(`right:${margin}px`);
  else out.push(`left:${Math.round((stage.width - width) / 2)}px`);
  if (pos.startsWith('top')) out.push(`top:${margin}px`);
  else if (pos.startsWith('bottom')) out.push(`bottom:${margin}px`);
  else out.push('top:50%', 'transform:translateY(-50%)');
  const scale = typeof s.scale === 'number' && Number.isFinite(s.scale) && s.scale > 0 ? s.scale : 1;
  out.push(`--scale:${scale * (Math.min(stage.width, stage.height) / 540)}`);
  if (typeof s.font === 'string' && /^[\w \-']{1,64}$/.test(s.font)) out.push(`font-family:${fontFamily(s.font).replace(/;/g, '')}`);
  if (s.align === 'left' || s.align === 'center' || s.align === 'right') out.push(`text-align:${s.align}`);
  const ink = isColour(s.color) ? s.color : null;
  const panel = isColour(s.panel) ? s.panel : null;
  if (ink && panel)
    out.push(`--panel:${panel}`, `--ink:${ink}`, `--soft:${mix(ink, 0.75)}`, `--tile:${mix(ink, 0.08)}`, `--tile-hover:${mix(ink, 0.16)}`, `--action:${ink}`, `--on-action:${panel}`);
  return out.join(';');
}

/** A new order of the items for this showing. */
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}
