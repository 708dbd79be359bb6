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

/** The wording of the record button, its stop and the status, going live or not. */
export function liveRecordLabels(live: boolean, throughService = false) {
  return {
    record: live ? translate('Go live and record') : translate('Record'),
    icon: live ? 'broadcast' : 'record-circle',
    stop: live ? translate('End stream and recording') : translate('Stop Recording'),
    status: !live ? translate('Recording') : throughService ? translate('Live through Quorvel and recording') : translate('Live and recording'),
  };
}

export const recordLabels = {
  record: (streaming: boolean) => liveRecordLabels(streaming).record,
  recordIcon: (streaming: boolean) => liveRecordLabels(streaming).icon,
  status: (onAir: boolean) => liveRecordLabels(onAir).status,
};

/** m:ss of whole seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
