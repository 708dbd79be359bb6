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

export interface CloudFile {
  id: string;
  path: string;
  version: number;
  hash: string;
  size: number;
  contentType: string;
  modifiedAt: number;
  device: string;
  objectId: string;
  bytes?: Uint8Array;
}

export interface Fault {
  status?: number;
  body?: unknown;
  delay?: number;
  /** Storage answers without its ETag header. */
  dropEtag?: boolean;
  /** A storage download sends half of the bytes. */
  truncate?: boolean;
  /** How many requests get it (default: every later one). */
  times?: number;
  /** Only requests whose JSON body's `name` ends with this (an upload's object name). */
  nameEndsWith?: string;
}

export interface Cloud {
  singlePutLimit: number;
  partSize: number;
  pageSize: number;
  invitesOnly?: boolean;
  invites: Set<string>;
  browserUser: string | null;
  liveAvailable?: boolean;
  mailbox: { to: string; kind: string; code: string; used: boolean }[];
  /** By lower-case address; tests change an account's flags in place. */
  accounts: Map<string, { userId: string; email: string; name: string; emailVerified: boolean; mustAgree: boolean; limitBytes: number | null }>;
  /** The cloud each user last chose, by user id ("" their own). */
  lastSpace: Map<string, string>;
  /** Each new account's own storage, in bytes. */
  personalBytes: number;
  counters: { storagePuts: number; storageBytes: number; syncCalls: number };
  addAccount(options: { email: string; password?: string; name?: string; verified?: boolean; owner?: boolean }): { userId: string; token: string };
  /** `route` is the path pattern, e.g. "/v1/sync/commit" or "/__storage/:kind/:id/:part". */
  fault(method: string, route: string, fault: Fault): this;
  filesOf(userId: string, space?: string): Record<string, CloudFile>;
  /** Finished uploads by id: the object key is the name it was uploaded under. */
  objects: Map<string, { id: string; key: string; owner: string; bytes: Buffer; size: number; contentType: string; orgId?: string | null; copyOf?: string | null }>;
  links: Links;
  orgs: Orgs;
  library: Library;
  broadcasts: Broadcasts;
  faults: unknown[];
  /** A signed download address of a stored object. */
  objectUrl(objectId: string): string;
}

export interface Library {
  /** Organisation ids whose Library is open. */
  open: Set<string>;
  pageSize: number;
  /** What GET /live answers. */
  live: { id: string; title: string | null; by: string; phase: string; startAt: number | null; watchUrl: string }[];
  libs: Map<string, Record<string, any>>;
  openFor(orgId: string): Record<string, any>;
  hasLibrary(userId: string): boolean;
  addItem(orgId: string, item: { creator: string; title?: string; description?: string; kind?: 'video' | 'project'; linkToken?: string | null; categoryId?: string | null; publishedAt?: number; preparing?: boolean }): string;
}

export interface Orgs {
  /** Whether a member may put an upload in the organisation's storage now. */
  canStore(orgId: string, userId: string): boolean;
  /** Domains whose proving DNS record counts as present. */
  dnsPresent: Set<string>;
  emailPerMinute: number;
  activityPage: number;
  /** The number of ids of each files/delete call, in order. */
  deleteCalls: number[];
  /** A takedown's sharer can't be e-mailed. */
  tellFails: boolean;
  orgs: Map<string, Record<string, any> & { id: string; name: string; members: Map<string, { role: string; via: string; joinedAt: number; limitBytes: number | null }> }>;
  waitlist: { email: string; createdAt: number; country: string | null; reason: string; platform: string; language: string }[];
  stats: Record<string, unknown>;
  relayMonths: Map<string, Record<string, unknown>>;
  impersonations: Map<string, { userId: string; by: string; until: number }>;
  cases: Record<string, any>[];
  addOrg(options: { name: string; admins?: string[]; poolBytes?: number; perPersonBytes?: number | null; keeps?: 'org' | 'person'; uploads?: 'members' | 'admins'; warnings?: { key: string; level: string; title: string; text: string }[] }): string;
  addMember(orgId: string, userId: string, role?: string, via?: string, joinedAt?: number): void;
  addFiles(orgId: string, files: { name: string; size?: number; uploader?: string | null; handedOver?: boolean; linked?: boolean; createdAt?: number }[]): void;
  addLinks(orgId: string, links: { token?: string; title?: string; maker?: string | null; handedOver?: boolean; createdAt?: number; revokedAt?: number | null; removedAt?: number | null; answers?: number }[]): void;
  record(orgId: string, actorId: string | null, action: string, target?: string | null, detail?: Record<string, unknown>, at?: number): void;
  addReport(options: { reason?: string; details?: string; contact?: string; link?: { token: string; title?: string; email?: string | null; userId?: string | null } | null }): string;
  addCase(options: { userId?: string | null; email?: string | null; reason?: string; createdAt?: number; objects?: { size: number }[]; keepUntil?: number | null; ncmecReportId?: string | null; reportedAt?: number | null }): string;
}

export interface Broadcasts {
  /** The broadcast behind an id or a watch token: its record, owner and watch page. */
  get(idOrToken: string): (Record<string, any> & { id: string; owner: string; rec: Record<string, any>; watch: { token: string; hostKey: string; invites: string[] } | null }) | undefined;
  /** Sets record members as the service would (state, askedSeq, destinations…). */
  patch(id: string, members: Record<string, unknown>): void;
  /** The pieces received, by number. */
  piecesOf(id: string): Map<number, Buffer>;
  /** Resolves when FFmpeg has closed an ended broadcast's playlist. */
  packaged(id: string): Promise<void>;
  /** Chat frames refused from a viewer who isn't the host. */
  refusedFrames: { peer: string; frame: unknown }[];
  /** Adds a record for an account as the service would hold it; `watch: true` gives it a watch page, `invites` its invited viewers. */
  add(userId: string, fields?: Record<string, unknown>): Record<string, any> & { id: string };
  /** Every record, with the retries asked of it, and the most page deletions seen at once. */
  snapshot(): { broadcasts: (Record<string, any> & { id: string; retries: { startAt: number; destinations: unknown[] }[] })[]; mostPageDeletesAtOnce: number };
  /** How long each page deletion is held (ms), so a test can see how many overlap. */
  pageDeletes: { inFlight: number; most: number; delay: number };
}

export interface Links {
  /** Share links by token, with their views, answers, comments, invites and codes. */
  links: Map<string, Record<string, any> & { token: string; owner: string; views: Record<string, any>[]; comments: Record<string, any>[] }>;
  /** Script links by token. */
  scripts: Map<string, Record<string, any> & { token: string; scriptPath: string; comments: Record<string, any>[] }>;
  reports: { token?: string; script?: string; reason: string; details: string; contact: string }[];
  /** Requests for link media so far. */
  mediaRequests?: number;
  /** Makes a link of the owner's uploaded manifest object. */
  create(owner: string, manifestObjectId: string, title?: string | null, projectId?: string): { token: string };
  addAnswers(token: string, answers: { stepId: string; value: unknown; viewerId?: string; revision?: number; createdAt?: number; id?: string }[]): void;
}

export interface RelayFault {
  /** Terminates a socket: "host" or a joined peer id. */
  dropSocket?: string;
  /** Drops the next frame(s) of this type; "bytes" for binary feed frames. */
  dropNext?: string;
  times?: number;
  /** Passes frames on this many ms later. */
  delay?: number;
  /** Answers and passes on nothing while set. */
  silent?: boolean;
}

export interface RelayRoom {
  id: string;
  key: string;
  host: { peer: string; bytes: boolean } | null;
  peers: Map<string, unknown>;
  /** How many frames of each type came in ("bytes" for binary ones). */
  seen: Map<string, number>;
}

export interface Relay {
  /** ICE servers that the ICE answer names (none unless a test sets them). */
  iceServers: unknown[];
  /** Why frames or sockets were refused, in order: "frame", "bytes", "peer taken", … */
  refused: string[];
  fault(room: string, fault: RelayFault): void;
  room(id: string): RelayRoom | undefined;
}

export interface StandIn {
  readonly url: string;
  readonly cloud: Cloud;
  readonly relay: Relay;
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
export function isSyncPath(path: string): boolean;
export function totp(key: Uint8Array, timeMs?: number, options?: { step?: number; digits?: number; algorithm?: string }): string;
export function base32Decode(text: string): Uint8Array;
export function base32Encode(bytes: Uint8Array): string;
/** The `ws` client: the browser's WebSocket interface, for tests running in Node. */
export const WebSocket: typeof globalThis.WebSocket;
/** The `ws` server, for baselines measured beside the stand-in. */
export const WebSocketServer: any;
