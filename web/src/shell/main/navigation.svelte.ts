// The main shell's navigation: which view shows, the extra tab, what the Create view shows,
// and the guard that editors set while they hold unsaved or running work.
import { translatable, translate } from '../../core/i18n';

export type MainView = 'record' | 'publish' | 'library' | 'account' | 'org' | 'admin';
export type ExtraView = 'account' | 'org' | 'admin';

export type Picked = { kind: 'media'; path: string } | { kind: 'script'; path: string } | { kind: 'project'; path?: string } | null;
/** What the Publish view shows; `project` marks a media file as that project's export. */
export type Publishing = { kind: 'media'; path: string; project?: string } | { kind: 'project'; path: string } | null;

/** Answers whether leaving is fine now (it may ask the user first). */
export type LeaveGuard = () => boolean | Promise<boolean>;

export interface CaptionCheck {
  path: string;
  run(): void;
}

export const ACCOUNT_DEFAULT_TAB = 'profile';

const labels: Record<MainView, string> = {
  record: translatable('Create'),
  publish: translatable('Publish'),
  library: translatable('Library'),
  account: translatable('Account'),
  org: translatable('Organization'),
  admin: translatable('Owner'),
};

export function createNavigation() {
  const state = $state({
    mainView: 'record' as MainView,
    extra: null as ExtraView | null,
    orgId: null as string | null,
    orgTab: null as string | null,
    accountTab: null as string | null,
    picked: null as Picked,
    exportPath: null as string | null,
    publishing: null as Publishing,
  });
  const plain = {
    leaveGuard: null as LeaveGuard | null,
    exporter: null as unknown,
    captionCheck: null as CaptionCheck | null,
    captionCheckWanted: null as string | null,
    liveWanted: false,
  };

  /** Runs `next` when nothing holds the page or the guard lets go; a rejecting guard stops. */
  async function leave(next: () => void): Promise<boolean> {
    const guard = plain.leaveGuard;
    if (guard) {
      let ok: boolean;
      try {
        ok = await guard();
      } catch {
        return false;
      }
      if (!ok) return false;
    }
    next();
    return true;
  }

  function go(view: MainView): Promise<boolean> {
    if (state.mainView === view) return Promise.resolve(true);
    return leave(() => {
      state.mainView = view;
    });
  }

  function mediaPath(): string | null {
    return state.picked?.kind === 'media' ? state.picked.path : null;
  }

  return {
    get mainView() {
      return state.mainView;
    },
    set mainView(v: MainView) {
      state.mainView = v;
    },
    get extra() {
      return state.extra;
    },
    set extra(v: ExtraView | null) {
      state.extra = v;
    },
    get orgId() {
      return state.orgId;
    },
    set orgId(v: string | null) {
      state.orgId = v;
    },
    get orgTab() {
      return state.orgTab;
    },
    set orgTab(v: string | null) {
      state.orgTab = v;
    },
    get accountTab() {
      return state.accountTab;
    },
    set accountTab(v: string | null) {
      state.accountTab = v;
    },
    get picked() {
      return state.picked;
    },
    set picked(v: Picked) {
      state.picked = v;
    },
    get exportPath() {
      return state.exportPath;
    },
    set exportPath(v: string | null) {
      state.exportPath = v;
    },
    get publishing() {
      return state.publishing;
    },
    set publishing(v: Publishing) {
      state.publishing = v;
    },
    get leaveGuard() {
      return plain.leaveGuard;
    },
    set leaveGuard(v: LeaveGuard | null) {
      plain.leaveGuard = v;
    },
    get exporter() {
      return plain.exporter;
    },
    set exporter(v: unknown) {
      plain.exporter = v;
    },
    get captionCheck() {
      return plain.captionCheck;
    },
    set captionCheck(v: CaptionCheck | null) {
      plain.captionCheck = v;
    },
    get captionCheckWanted() {
      return plain.captionCheckWanted;
    },
    set captionCheckWanted(v: string | null) {
      plain.captionCheckWanted = v;
    },
    get liveWanted() {
      return plain.liveWanted;
    },
    set liveWanted(v: boolean) {
      plain.liveWanted = v;
    },

    leave,
    go,

    /** Sets the guard and answers a function that clears it only while it is still this one. */
    hold(guard: LeaveGuard): () => void {
      plain.leaveGuard = guard;
      return () => {
        if (plain.leaveGuard === guard) plain.leaveGuard = null;
      };
    },

    open(view: ExtraView, arg?: string | null): Promise<boolean> {
      const action = () => {
        if (view === 'org' && arg) state.orgId = arg;
        if (view === 'account') state.accountTab = arg ?? ACCOUNT_DEFAULT_TAB;
        state.extra = view;
        state.mainView = view;
      };
      if (state.mainView === view) {
        action();
        return Promise.resolve(true);
      }
      return leave(action);
    },

    closeExtra(): void {
      if (state.extra && state.mainView === state.extra) state.mainView = 'record';
      state.extra = null;
    },

    checkCaptions(path: string): void {
      if (plain.captionCheck?.path === path) {
        plain.captionCheck.run();
        return;
      }
      plain.captionCheckWanted = path;
      state.picked = { kind: 'media', path };
      state.mainView = 'record';
    },

    goLive(): void {
      plain.liveWanted = true;
      state.mainView = 'record';
    },

    publish(path: string | null): Promise<boolean> {
      const heldAtCall = mediaPath();
      const action = () => {
        const current = mediaPath();
        const chosen = path !== null && path === heldAtCall && current !== null && current !== heldAtCall ? current : path;
        if (chosen) state.publishing = { kind: 'media', path: chosen };
        state.mainView = 'publish';
      };
      if (state.mainView === 'publish') {
        action();
        return Promise.resolve(true);
      }
      return leave(action);
    },

    publishProject(path: string): void {
      state.publishing = { kind: 'project', path };
      state.mainView = 'publish';
    },

    showProject(path?: string): void {
      state.picked = path === undefined ? { kind: 'project' } : { kind: 'project', path };
      state.mainView = 'record';
    },
  };
}

export type Navigation = ReturnType<typeof createNavigation>;

export const navigation: Navigation = createNavigation();

/** The view's label as the tab and the window title show it. */
export function viewLabel(view: MainView, orgName?: string | null): string {
  if (view === 'org' && orgName) return orgName;
  return translate(labels[view]);
}

export function windowTitle(label: string): string {
  return `${label} · Quorvel`;
}

/** Removes "invite" from an address, keeping the path, the other parameters in order and the hash. */
export function withoutInvite(href: string): { code: string | null; href: string } {
  const url = new URL(href);
  const code = url.searchParams.get('invite')?.trim() || null;
  if (!url.searchParams.has('invite')) return { code: null, href };
  url.searchParams.delete('invite');
  return { code, href: url.pathname + url.search + url.hash };
}

const NEXT_PATTERN = /^\/w\/[A-Za-z0-9_-]{16,64}(\?[\w=&%-]*)?$/;

/** The watch page to go back to after signing in, when "next" names one. */
export function streamReturn(search: string, inApp: boolean): string | null {
  if (inApp) return null;
  const next = new URLSearchParams(search).get('next');
  return next && NEXT_PATTERN.test(next) ? next : null;
}

/** Parses "x,y" of the prompter's full-screen query into two finite numbers. */
export function fullscreenPosition(value: string | null): { x: number; y: number } | null {
  if (!value) return null;
  const parts = value.split(',');
  if (parts.length !== 2 || parts.some((p) => p.trim() === '')) return null;
  const [x, y] = parts.map(Number);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

/** Waits for `work` or `ms`, whichever ends first; a failure of `work` counts as its end. */
export function settleWithin(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    work.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

/**
 * The window's close request: a guard answering false keeps the window and saves nothing;
 * otherwise the close waits for the save, at most `waitMs`.
 */
export async function closeRequest(
  nav: Pick<Navigation, 'leaveGuard'>,
  save: () => Promise<unknown>,
  waitMs = 5000,
): Promise<boolean> {
  const guard = nav.leaveGuard;
  if (guard) {
    let ok = false;
    try {
      ok = await guard();
    } catch {
      ok = false;
    }
    if (!ok) return false;
  }
  let work: Promise<unknown>;
  try {
    work = save();
  } catch {
    work = Promise.resolve();
  }
  await settleWithin(work, waitMs);
  return true;
}
