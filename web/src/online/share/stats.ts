// View statistics of a link as the service sends them, read defensively.
import { translate } from '../../core/i18n';

export interface ViewStats {
  views: number;
  viewers: number;
  completed: number;
  watchedSeconds: number;
  averageShare: number | null;
  averageSeconds: number;
  byDay: { day: string; views: number }[];
  dropOff: { at: number; share: number }[];
  duration: number | null;
  steps: { stepId: string; views: number }[];
  sources: { link: number; embed: number; library: number };
  sites: { site: string; views: number }[];
  devices: { computer: number; tablet: number; phone: number };
  truncated: boolean;
  perViewer: boolean;
  people: { viewerId: string; name: string | null; views: number; watched: number; completed: boolean; lastViewedAt: number | null }[];
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const arr = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : []);

export function readViewStats(v: unknown): ViewStats {
  const o = isObject(v) ? v : {};
  const src = isObject(o.sources) ? o.sources : {};
  const dev = isObject(o.devices) ? o.devices : {};
  return {
    views: num(o.views),
    viewers: num(o.viewers),
    completed: num(o.completed),
    watchedSeconds: num(o.watchedSeconds),
    averageShare: typeof o.averageShare === 'number' && Number.isFinite(o.averageShare) ? o.averageShare : null,
    averageSeconds: num(o.averageSeconds),
    byDay: arr(o.byDay).filter((d) => typeof d.day === 'string').map((d) => ({ day: d.day as string, views: num(d.views) })),
    dropOff: arr(o.dropOff).map((d) => ({ at: num(d.at), share: num(d.share) })),
    duration: typeof o.duration === 'number' && o.duration > 0 ? o.duration : null,
    steps: arr(o.steps).filter((s) => typeof s.stepId === 'string').map((s) => ({ stepId: s.stepId as string, views: num(s.views) })),
    sources: { link: num(src.link), embed: num(src.embed), library: num(src.library) },
    sites: arr(o.sites).filter((s) => typeof s.site === 'string').map((s) => ({ site: s.site as string, views: num(s.views) })),
    devices: { computer: num(dev.computer), tablet: num(dev.tablet), phone: num(dev.phone) },
    truncated: o.truncated === true,
    perViewer: o.perViewer === true,
    people: arr(o.people)
      .filter((p) => typeof p.viewerId === 'string')
      .map((p) => ({
        viewerId: p.viewerId as string,
        name: typeof p.name === 'string' && p.name.trim() !== '' ? p.name.trim() : null,
        views: num(p.views),
        watched: num(p.watched),
        completed: p.completed === true || (typeof p.completed === 'number' && p.completed > 0),
        lastViewedAt: typeof p.lastViewedAt === 'number' && Number.isFinite(p.lastViewedAt) ? p.lastViewedAt : null,
      })),
  };
}

/** Seconds as "<n> s", "<n> min" or "<n.n> h". */
export function watchedText(seconds: number): string {
  if (seconds < 60) return translate('{n} s', [Math.round(seconds)]);
  if (seconds < 3600) return translate('{n} min', [Math.round(seconds / 60)]);
  return translate('{n} h', [(seconds / 3600).toFixed(1)]);
}

/** How the "Each viewer" table names a viewer. */
export function viewerName(p: { viewerId: string; name: string | null }): string {
  if (p.name) return p.name;
  return p.viewerId.startsWith('anon:') ? translate('Someone') : translate('A signed-in viewer');
}
