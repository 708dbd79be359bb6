// The crash collector of one page: catches the page's own errors, takes the native host's
// panic reports, merges repeats, keeps at most five waiting in local storage (shared by
// both windows) and, with the user's consent, sends them to the web service.
import { invoke } from '../../host';
import { appSettings, setSettings } from '../../core/settings.svelte';
import { appVersion } from '../../core/updates/version';
import { serviceConfigured } from '../../online/client';
import { serviceBaseUrl } from '../buildSettings';
import { appTarget, inApp } from '../platform';
import { maxPending, readPending, reportFromError, reportFromNative, sameReport, type CrashReport } from './report';

export const pendingKey = 'crash.reports';
export const sendDelayMs = 2_000;
export const mergeSaveDelayMs = 1_000;
export const maxAutomaticSends = 3;

export type Consent = 'ask' | 'always' | 'never';

export interface CollectorOptions {
  /** Collect at all (the service is configured and the page is not a local development page). */
  on: boolean;
  consent: () => Consent;
  storage: () => Storage | undefined;
  post: (reports: CrashReport[]) => Promise<boolean>;
  takeNative: () => Promise<unknown[]>;
  inApp: () => boolean;
  platform: () => string;
  now: () => number;
}

/** Posts the reports; true when the service took them (2xx) or refused them as they are (400). */
export async function postReports(reports: CrashReport[]): Promise<boolean> {
  try {
    const res = await fetch(`${serviceBaseUrl()}/v1/crash-reports`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ reports }),
      credentials: 'omit',
    });
    return (res.status >= 200 && res.status <= 299) || res.status === 400;
  } catch {
    return false;
  }
}

function localStorageOrUndefined(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function collectorOn(): boolean {
  if (!serviceConfigured) return false;
  if (inApp()) return true;
  const host = typeof location === 'undefined' ? '' : location.hostname;
  return !['localhost', '127.0.0.1', '[::1]'].includes(host);
}

export class CrashCollector {
  pending: CrashReport[] = $state([]);
  sending = $state(false);
  failed = $state(false);

  readonly #o: CollectorOptions;
  #started = false;
  #isMain = false;
  #automaticSends = 0;
  #sendTimer: ReturnType<typeof setTimeout> | undefined;
  #saveTimer: ReturnType<typeof setTimeout> | undefined;
  #stops: (() => void)[] = [];

  constructor(options: CollectorOptions) {
    this.#o = options;
  }

  get on(): boolean {
    return this.#o.on;
  }

  get isMain(): boolean {
    return this.#isMain;
  }

  start(isMain: boolean): void {
    if (!this.#o.on || this.#started) return;
    this.#started = true;
    this.#isMain = isMain;
    this.#load();
    if (typeof window === 'undefined') return;
    const onError = (e: ErrorEvent) => this.pageError(e.error);
    const onRejection = (e: PromiseRejectionEvent) => this.pageError(e.reason);
    const onStorage = (e: StorageEvent) => {
      if (e.key !== pendingKey) return;
      this.#load();
      if (this.#isMain && this.#o.consent() === 'always') this.#schedule();
    };
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    window.addEventListener('storage', onStorage);
    this.#stops.push(
      () => window.removeEventListener('error', onError),
      () => window.removeEventListener('unhandledrejection', onRejection),
      () => window.removeEventListener('storage', onStorage),
    );
    if (!isMain) return;
    const onVisible = () => {
      if (document.visibilityState === 'visible') void this.takeNative();
    };
    document.addEventListener('visibilitychange', onVisible);
    this.#stops.push(() => document.removeEventListener('visibilitychange', onVisible));
    void this.takeNative();
  }

  /** Stops listening and cancels the timers (tests; a page's collector lives with the page). */
  stop(): void {
    for (const stop of this.#stops.splice(0)) stop();
    clearTimeout(this.#sendTimer);
    clearTimeout(this.#saveTimer);
    this.#sendTimer = this.#saveTimer = undefined;
    this.#started = false;
  }

  /** An uncaught error or rejection reason of this page. */
  pageError(reason: unknown): void {
    if (this.#o.consent() === 'never') return;
    const report = reportFromError(reason, {
      version: appVersion,
      platform: this.#o.platform(),
      now: this.#o.now(),
    });
    if (report) this.add(report);
  }

  /** Takes the native host's reports (in the app only); failures leave them with the host. */
  async takeNative(): Promise<void> {
    if (!this.#o.inApp()) return;
    let texts: unknown[];
    try {
      texts = await this.#o.takeNative();
    } catch {
      return;
    }
    if (!Array.isArray(texts)) return;
    for (const text of texts) {
      const report = reportFromNative(text, { platform: this.#o.platform() });
      if (report) this.add(report);
    }
    if (this.#isMain && this.#o.consent() === 'always') this.#schedule();
  }

  add(report: CrashReport): void {
    if (this.#o.consent() === 'never') return;
    const same = this.pending.find((r) => sameReport(r, report));
    if (same) {
      same.count += 1;
      if (this.#saveTimer === undefined) this.#saveTimer = setTimeout(() => this.#save(), mergeSaveDelayMs);
      return;
    }
    if (this.pending.length >= maxPending) return;
    this.pending.push(report);
    this.#save();
    if (this.#isMain && this.#o.consent() === 'always') this.#schedule();
  }

  async send(): Promise<void> {
    if (this.pending.length === 0 || this.sending) return;
    this.sending = true;
    const sent = $state.snapshot(this.pending) as CrashReport[];
    let delivered = false;
    try {
      delivered = await this.#o.post(sent);
    } catch {
      delivered = false;
    }
    if (delivered) {
      this.pending = this.pending.filter((r) => !sent.some((s) => sameReport(r, s)));
      this.failed = false;
    } else {
      this.failed = true;
    }
    this.sending = false;
    this.#save();
  }

  discard(): void {
    this.pending = [];
    this.failed = false;
    this.#save();
  }

  /** Stores the user's choice; "never" drops what waits, "always" sends it now. */
  setConsent(consent: Consent): void {
    setSettings({ crashReports: consent });
    if (consent === 'never') this.discard();
    else if (consent === 'always') void this.send();
  }

  #schedule(): void {
    if (this.#automaticSends >= maxAutomaticSends || this.pending.length === 0) return;
    clearTimeout(this.#sendTimer);
    this.#sendTimer = setTimeout(() => {
      this.#sendTimer = undefined;
      this.#automaticSends += 1;
      void this.send();
    }, sendDelayMs);
  }

  #load(): void {
    let text: string | null = null;
    try {
      text = this.#o.storage()?.getItem(pendingKey) ?? null;
    } catch {
      return;
    }
    this.pending = readPending(text);
  }

  #save(): void {
    clearTimeout(this.#saveTimer);
    this.#saveTimer = undefined;
    try {
      const storage = this.#o.storage();
      if (this.pending.length === 0) storage?.removeItem(pendingKey);
      else storage?.setItem(pendingKey, JSON.stringify($state.snapshot(this.pending)));
    } catch {
      // The list lives in memory for this page.
    }
  }
}

export function defaultCollectorOptions(): CollectorOptions {
  return {
    on: collectorOn(),
    consent: () => appSettings.crashReports,
    storage: localStorageOrUndefined,
    post: postReports,
    takeNative: () => invoke<unknown[]>('crash_reports_take'),
    inApp,
    platform: () => appTarget() ?? 'web',
    now: () => Date.now(),
  };
}

export const crashCollector = new CrashCollector(defaultCollectorOptions());
