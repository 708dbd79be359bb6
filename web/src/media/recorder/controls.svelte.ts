// The controls a recorder lends to an embedded prompter, and the texts of its buttons.
import { translate } from '../../core/i18n';

export interface RecordingControls {
  ready: boolean;
  notReady: string | null;
  recording: boolean;
  busy: boolean;
  streaming: boolean;
  onAir: boolean;
  elapsed: number;
  record: () => void;
  stop: () => void;
  cancel?: () => void;
  canCancel: boolean;
}

let current: RecordingControls | null = $state(null);

export const recorderControls = {
  get current(): RecordingControls | null {
    return current;
  },
  set current(next: RecordingControls | null) {
    current = next;
  },
};

export const recordLabels = {
  record: (streaming: boolean) => translate(streaming ? 'Go live and record' : 'Record'),
  recordIcon: (streaming: boolean) => (streaming ? 'broadcast' : 'record-circle'),
  status: (onAir: boolean) => translate(onAir ? 'Live and recording' : 'Recording'),
};

/** m:ss of whole seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
