// The one progress line of the media page's long jobs, labelled by step.
import { translatable, translate } from '../../core/i18n';
import type { CaptionStep } from '../captions/pipeline';

const STEP_LABELS: Record<CaptionStep, string> = {
  extracting: translatable('Extracting the audio…'),
  decoding: translatable('Reading the audio…'),
  'downloading model': translatable('Downloading the speech model (once)…'),
  transcribing: translatable('Transcribing…'),
  captioning: translatable('Making captions…'),
  checking: translatable('Checking…'),
};

export const stepLabel = (step: CaptionStep): string => translate(STEP_LABELS[step]);
