// The app dialog: offers the application's download, for the shell's "Get the app" button
// and for features a browser lacks.
import { translate } from '../core/i18n';
import { downloadPageUrl, downloadPlatform, downloadUrl } from './downloads';

export type DownloadKind = 'app' | 'desktop' | null;

export interface AppOffer {
  label: string;
  content: string;
  items: string[];
  kind: DownloadKind;
}

/** What the desktop app adds that this browser lacks, in the feature table's order; the
 *  recorders fill it in. */
export const appFeatureHooks: { adds: () => string[] } = { adds: () => [] };

function canRecordMp4(): boolean {
  const recorder = (globalThis as { MediaRecorder?: { isTypeSupported(t: string): boolean } }).MediaRecorder;
  try {
    return !!recorder?.isTypeSupported('video/mp4');
  } catch {
    return false;
  }
}

/** The shell's offer of the desktop app, in a browser. */
export function shellAppOffer(mp4 = canRecordMp4()): AppOffer {
  return {
    label: translate('Quorvel works best as an app'),
    content: translate("You're using Quorvel in the browser. The desktop app adds:"),
    items: [
      ...appFeatureHooks.adds(),
      ...(mp4 ? [] : [translate('Saving recordings as MP4')]),
      translate('Faster captions, transcripts and scripts from audio, made on your computer'),
      translate("Dictation and voice follow using your computer's speech recognition, with punctuation"),
      translate("Your recordings and scripts in a folder on your computer, not the browser's storage"),
    ],
    kind: 'desktop',
  };
}

export function downloadLabel(kind: DownloadKind): string | null {
  if (kind === 'desktop') return translate('Get the desktop app');
  if (kind === 'app') return translate('Get the app');
  return null;
}

export function createAppDialog(lookUp: () => Promise<string> = () => downloadUrl()) {
  const s = $state({ offer: null as AppOffer | null, address: downloadPageUrl });
  let looked = false;
  return {
    get offer() {
      return s.offer;
    },
    get address() {
      return s.address;
    },
    /** Shows the offer; the first time, the download is looked up for this platform. */
    show(offer: AppOffer): void {
      s.offer = offer;
      const phone = ['ios', 'android'].includes(downloadPlatform() ?? '');
      if (looked || offer.kind === null || (offer.kind !== 'app' && phone)) return;
      looked = true;
      void lookUp().then((address) => (s.address = address));
    },
    close(): void {
      s.offer = null;
    },
  };
}

export const appDialog = createAppDialog();
