// The application's own version and how versions are shown to people.
export const appVersion: string = __QUORVEL_VERSION__;

/** "1.4.0" shows as "1.4"; any other version text shows as it is, trimmed. */
export function versionLabel(text: string): string {
  const trimmed = text.trim();
  const m = /^(\d+)\.(\d+)\.0$/.exec(trimmed);
  return m ? `${m[1]}.${m[2]}` : trimmed;
}
