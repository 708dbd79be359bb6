// The texts and mappings of the prompter settings panel.
import { translate } from '../core/i18n';
import type { HostMonitor } from './window';
import { lineLengthRange, type ReadingStrip } from './settings';

export const percent = (v: number) => `${Math.round(v * 100)}%`;

/** The longest-line slider runs one step past the largest length, which means no limit. */
export const noLimitPosition = lineLengthRange.max + lineLengthRange.step;

export const lineLengthSlider = (v: number | null) => (v === null ? noLimitPosition : v);
export const lineLengthFromSlider = (v: number) => (v >= noLimitPosition ? null : v);
export function lineLengthText(v: number | null): string {
  return v === null || v >= noLimitPosition ? translate('no limit') : translate('{count} characters', [v]);
}

export const linesAboveText = (n: number) => (n === 1 ? translate('1 line') : translate('{count} lines', [n]));

export function stripHelp(mode: ReadingStrip): string {
  switch (mode) {
    case 'after':
      return translate("Dims the lines after the one you're reading. Earlier lines stay clear, in case the prompter gets ahead of you.");
    case 'others':
      return translate("Dims every line but the one you're reading.");
    case 'line':
      return translate("Shades the line you're reading and leaves the others clear, so you can read ahead.");
    default:
      return translate("A reading strip helps you keep your place by dimming lines or shading the one you're reading.");
  }
}

export interface MonitorOption {
  value: string;
  label: string;
}

/** "As a window on this display", then full screen on each named monitor. */
export function monitorOptions(monitors: readonly HostMonitor[], current: HostMonitor | null): MonitorOption[] {
  const out: MonitorOption[] = [{ value: '', label: translate('As a window on this display') }];
  for (const m of monitors) {
    if (!m.name) continue;
    const values = [m.name, m.size.width, m.size.height];
    const label =
      current?.name === m.name
        ? translate('Full screen on {name} ({width}×{height}, this display)', values)
        : translate('Full screen on {name} ({width}×{height})', values);
    out.push({ value: m.name, label });
  }
  return out;
}
