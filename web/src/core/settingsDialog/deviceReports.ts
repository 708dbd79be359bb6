// What each camera and microphone said about itself when the recorder opened it, kept on
// this device for diagnosing recording problems.

export const deviceReportsKey = 'teleprompter.deviceProfiles.v1';
export const deviceReportsFile = 'device-profiles.json';

export interface DeviceReport {
  kind: 'videoinput' | 'audioinput';
  deviceId: string;
  firstSeenAt: string;
  lastSeenAt: string;
  userAgent: string;
  platform: string;
  supportedConstraints: Record<string, unknown>;
  capabilities?: Record<string, unknown>;
  settings?: Record<string, unknown>;
  appNotes: string;
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readDeviceReports(): DeviceReport[] {
  try {
    const text = storage()?.getItem(deviceReportsKey) ?? null;
    const value = text === null ? [] : (JSON.parse(text) as unknown);
    return Array.isArray(value) ? (value as DeviceReport[]) : [];
  } catch {
    return [];
  }
}

/** Merges one report: a known device keeps its first time and takes the rest from the new report. */
export function recordDeviceReport(report: DeviceReport): void {
  const list = readDeviceReports();
  const at = list.findIndex(
    (r) => typeof r === 'object' && r !== null && r.kind === report.kind && r.deviceId === report.deviceId,
  );
  if (at >= 0) {
    const old = list[at];
    list[at] = { ...old, ...report, firstSeenAt: old.firstSeenAt || report.firstSeenAt, lastSeenAt: report.lastSeenAt };
  } else {
    list.push(report);
  }
  storage()?.setItem(deviceReportsKey, JSON.stringify(list));
}

export function clearDeviceReports(): void {
  try {
    storage()?.removeItem(deviceReportsKey);
  } catch {
    // Nothing kept to clear.
  }
}

/** The list as the file people save or share. */
export const deviceReportsText = (list: DeviceReport[] = readDeviceReports()) => JSON.stringify(list, null, 2);
