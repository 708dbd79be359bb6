import type { IncomingHttpHeaders } from 'node:http';

export interface Reply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  headers: IncomingHttpHeaders;
  /** The JSON body, else the body as text. */
  body: unknown;
}

export interface StandIn {
  readonly url: string;
  readonly requests: RecordedRequest[];
  readonly crashPosts: { reports: unknown[] }[];
  readonly crashReports: unknown[];
  crashStatus: number;
  reset(): void;
  answer(method: string, path: string, reply: Reply | ((req: RecordedRequest) => Reply | Promise<Reply>), options?: { once?: boolean }): this;
  requireVersion(minVersion: string | null, updateUrl?: string | null): this;
  setUpdate(manifest: unknown, files?: Record<string, Uint8Array | string>): this;
  close(): Promise<void>;
}

export function compareVersions(a: string, b: string): number;
export function startStandIn(options?: { root?: string | null; port?: number }): Promise<StandIn>;
