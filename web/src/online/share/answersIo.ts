// Loading a link's answers page by page, its project from the manifest, and saving the CSVs.
import { translatable, translate } from '../../core/i18n';
import { saveTextAs, shareText } from '../../media/export/textFiles';
import { inApp, isPhoneApp } from '../../shell/platform';
import { cloudRequest, type CloudRequest } from '../client';
import { manifestProject, readAnswer, type RawAnswer } from './analysis';
import type { Project } from '../../projects/types';
import { linkPath } from './viewerIo';

export const ANSWER_LIMIT = 20_000;

/**
 * Every answer of a link, 1,000 at a time; `onCount` sees the running count. Answers null once
 * `stale()` says a newer load took over, without fetching further pages.
 */
export async function loadAnswers(
  token: string,
  onCount: (n: number) => void,
  stale: () => boolean,
  request: CloudRequest = cloudRequest,
): Promise<{ answers: RawAnswer[]; perViewer: boolean } | null> {
  const answers: RawAnswer[] = [];
  let perViewer = false;
  let after: string | null = null;
  do {
    const query: string = `limit=1000${after !== null ? `&after=${encodeURIComponent(after)}` : ''}`;
    const page = await request<{ answers?: unknown; perViewer?: unknown; next?: unknown }>('GET', `${linkPath(token)}/answers?${query}`);
    if (stale()) return null;
    for (const a of Array.isArray(page?.answers) ? page.answers : []) {
      const read = readAnswer(a);
      if (read) answers.push(read);
    }
    perViewer = page?.perViewer === true;
    after = typeof page?.next === 'string' && page.next !== '' ? page.next : typeof page?.next === 'number' ? String(page.next) : null;
    onCount(answers.length);
  } while (after !== null);
  return { answers, perViewer };
}

/** The project a link plays, from its manifest; a failure counts as none. */
export async function loadLinkProject(token: string, request: CloudRequest = cloudRequest): Promise<Project | null> {
  return request('GET', `${linkPath(token)}/manifest`).then(manifestProject, () => null);
}

export type SaveVerb = 'save' | 'share' | 'download';
export const saveVerb = (): SaveVerb => (!inApp() ? 'download' : isPhoneApp() ? 'share' : 'save');

/** Saves a CSV the way this runtime saves files; answers whether it was saved. */
export async function saveCsv(name: string, text: string): Promise<boolean> {
  if (saveVerb() === 'share') {
    await shareText();
    return true;
  }
  return (await saveTextAs(name, text, 'text/csv;charset=utf-8')) !== null;
}

export function csvButtonText(verb: SaveVerb, which: 'answers' | 'by-viewer'): string {
  const texts = {
    answers: { save: translatable('Save a row per answer (CSV)'), share: translatable('Share a row per answer (CSV)'), download: translatable('Download a row per answer (CSV)') },
    'by-viewer': { save: translatable('Save a row per viewer (CSV)'), share: translatable('Share a row per viewer (CSV)'), download: translatable('Download a row per viewer (CSV)') },
  } as const;
  return translate(texts[which][verb]);
}
