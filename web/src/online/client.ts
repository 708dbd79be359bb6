// The web application's one client of the web service: where requests go, what they carry,
// and how answers become results or one error type.
import { configuredServiceUrl, siteUrl } from '../shell/buildSettings';
import { inApp } from '../shell/platform';
import { translatable, translate } from '../core/i18n';
import { passAnswer } from '../core/updates/updateGate.svelte';
import { appVersion } from '../core/updates/version';
import { impersonationToken, sessionToken, setSessionToken } from './token.svelte';

export class CloudError extends Error {
  readonly status: number;
  readonly code: string;
  readonly detail: Record<string, unknown>;
  constructor(status: number, code: string, message: string, detail: Record<string, unknown> = {}) {
    super(message);
    this.name = 'CloudError';
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

/** An https address, or plain http on this computer; anything else leaves the service off. */
export function usableServiceUrl(value: string): boolean {
  return value === '' || value.startsWith('https://') || /^http:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/.test(value);
}

const base: string = (() => {
  if (usableServiceUrl(configuredServiceUrl)) return configuredServiceUrl;
  console.error(`VITE_CLOUD_URL isn't https (${configuredServiceUrl}); the cloud is off.`);
  return '';
})();

/** The service can be reached: always from a browser (its own origin), in the app when configured. */
export const serviceConfigured: boolean = !inApp() || base !== '';
export const cloudAvailable = serviceConfigured;

/** The service's origin: the configured address, or the page's own origin. */
export function cloudOrigin(): string {
  if (base) return base;
  return typeof location !== 'undefined' ? location.origin : '';
}

const env = import.meta.env as Record<string, unknown>;
export const supportEmail: string =
  typeof env.VITE_QUORVEL_SUPPORT_EMAIL === 'string' && env.VITE_QUORVEL_SUPPORT_EMAIL.trim() !== ''
    ? env.VITE_QUORVEL_SUPPORT_EMAIL.trim()
    : `support@${new URL(siteUrl).hostname}`;

const offlineMessage = translatable("Can't reach Quorvel's servers. Check your connection and try again.");

/** The sentence for an error answer that brings no message of its own. */
export function statusSentence(status: number): string {
  if (status === 502 || status === 503 || status === 504 || status >= 520) {
    return translate("Quorvel's servers aren't answering right now. Try again in a few minutes.");
  }
  if (status >= 500) {
    return translate(
      "Something went wrong on Quorvel's servers. Try again in a few minutes, and if it keeps happening, write to {supportEmail}.",
      [supportEmail],
    );
  }
  return translate("Quorvel's servers couldn't do that (error {status}). If it keeps happening, write to {supportEmail}.", [
    status,
    supportEmail,
  ]);
}

export interface RequestOptions {
  keepalive?: boolean;
}

export type CloudRequest = <T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  headers?: Record<string, string>,
  options?: RequestOptions,
) => Promise<T | null>;

export interface CloudClientOptions {
  /** The request prefix ("" = the page's own origin, with its cookie). */
  base: string;
  /** The bearer token for a request, or null. */
  token: () => Promise<string | null>;
  /** A `set-auth-token` answer: the new session token, stored before the answer is used. */
  onToken?: (token: string) => Promise<void>;
  /** Sends the application's version (inside the host). */
  sendVersion: boolean | (() => boolean);
  /** Sees every answer's status and JSON body (the update gate). */
  onAnswer?: (status: number, body: unknown) => void;
}

/** A client of the service at `base`; `cloudRequest` is the page's one. */
export function createCloudClient(o: CloudClientOptions): CloudRequest {
  return async function request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    headers: Record<string, string> = {},
    options: RequestOptions = {},
  ): Promise<T | null> {
    const sent: Record<string, string> = { ...headers };
    if (body !== undefined) sent['Content-Type'] = 'application/json';
    const token = await o.token();
    if (token) sent.Authorization = `Bearer ${token}`;
    if (typeof o.sendVersion === 'function' ? o.sendVersion() : o.sendVersion) sent['X-Quorvel-Version'] = appVersion;
    let res: Response;
    try {
      res = await fetch(o.base + path, {
        method,
        headers: sent,
        body: body === undefined ? undefined : JSON.stringify(body),
        keepalive: options.keepalive,
        credentials: o.base ? 'omit' : 'same-origin',
      });
    } catch {
      throw new CloudError(0, 'offline', translate(offlineMessage));
    }
    const newToken = res.headers.get('set-auth-token');
    if (newToken && o.onToken) await o.onToken(newToken);
    if (res.status === 204) return null;
    let value: unknown = null;
    if ((res.headers.get('content-type') ?? '').includes('json')) {
      try {
        value = await res.json();
      } catch {
        value = null;
      }
    }
    o.onAnswer?.(res.status, value);
    if (res.status < 200 || res.status > 299) {
      const detail = (typeof value === 'object' && value !== null && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
      const code =
        typeof detail.error === 'string' ? detail.error : typeof detail.code === 'string' ? detail.code : `http_${res.status}`;
      const message = typeof detail.message === 'string' ? detail.message : statusSentence(res.status);
      throw new CloudError(res.status, code, message, detail);
    }
    return value as T | null;
  };
}

/** Calls the service; resolves with the answer's JSON value (null for none), fails with `CloudError`. */
export const cloudRequest: CloudRequest = createCloudClient({
  base,
  token: () => sessionToken(),
  onToken: async (token) => {
    if (inApp() && !impersonationToken()) await setSessionToken(token);
  },
  sendVersion: inApp,
  onAnswer: (status, value) => passAnswer(status, status === 426 ? (value ?? undefined) : value),
});

/** The text to show for any error. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}
