// Settings fixed when the web application is built (VITE_* variables at build time).

function setting(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim().replace(/\/+$/, '') : fallback;
}

const env = import.meta.env as Record<string, unknown>;

/** The maker's web site, without a trailing "/". */
export const siteUrl: string = setting(env.VITE_QUORVEL_SITE_URL, 'https://quorvel.app');

// A test run of the desktop app names a service stand-in on this computer here; only the
// host's test build sets it (from QUORVEL_TEST_SERVICE_URL), before any page script runs.
const testService = (globalThis as { __quorvelTestService?: unknown }).__quorvelTestService;

/** The web service's address the build was configured with (or a test run names); empty = the page's own origin. */
export const configuredServiceUrl: string = setting(typeof testService === 'string' ? testService : env.VITE_CLOUD_URL, '');

/** Host name (with port) on which the online library is served at its root; empty = none. */
export const onlineLibraryHost: string = setting(env.VITE_QUORVEL_LIBRARY_HOST, '');

/** The web service's base address: the configured one, else the page's own origin. */
export function serviceBaseUrl(): string {
  if (configuredServiceUrl) return configuredServiceUrl;
  return typeof location !== 'undefined' ? location.origin : '';
}
