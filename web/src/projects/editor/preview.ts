// What the preview offers in each output mode.
import type { OutputMode } from '../types';

export type PreviewMode = 'step' | 'video' | 'interactive';

export function previewModes(output: OutputMode): PreviewMode[] {
  if (output === 'render') return ['step', 'video'];
  if (output === 'dynamic') return ['step', 'interactive'];
  return ['step', 'video', 'interactive'];
}
