// The description with chapters that YouTube reads: whole seconds, at least three chapters,
// the first at 0:00, each 10 s or longer.
import { translate, translatable } from '../../core/i18n';
import type { ChaptersFile } from '../tools/chapters';

export const MIN_CHAPTERS = 3;
export const MIN_CHAPTER_SECS = 10;

export const NO_CHAPTERS = translatable('the video has none.');
export const TOO_FEW = translatable('YouTube needs at least {min}, and this video has {n}.');
export const TOO_SHORT = translatable('YouTube needs each to be {s} seconds or longer, and');
export const IS_SHORTER = translatable('is shorter.');

export type ChapterText = { text: string; problem: null } | { text: null; problem: string };

/** "m:ss", or "h:mm:ss" from one hour on. */
export function chapterClock(secs: number): string {
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  const s = String(secs % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const cleanTitle = (title: string) => title.replace(/[<>]/g, '').replace(/\s+/g, ' ').trim() || translate('Chapter');

/** The description text of a video's chapters, or why YouTube wouldn't take them. */
export function youtubeChapterText(file: ChaptersFile | null, title: string): ChapterText {
  if (!file || file.chapters.length === 0) return { text: null, problem: translate(NO_CHAPTERS) };
  const list = file.chapters.map((c) => ({ at: Math.max(0, Math.floor(c.at / 1_000_000)), title: cleanTitle(c.title) }));
  if (list[0].at >= MIN_CHAPTER_SECS) list.unshift({ at: 0, title: translate('Introduction') });
  else list[0].at = 0;
  if (list.length < MIN_CHAPTERS) return { text: null, problem: translate(TOO_FEW, [MIN_CHAPTERS, list.length]) };
  const end = Math.floor(file.duration / 1_000_000);
  for (let i = 0; i < list.length; i++) {
    const next = i + 1 < list.length ? list[i + 1].at : end;
    if (next - list[i].at < MIN_CHAPTER_SECS) {
      return { text: null, problem: `${translate(TOO_SHORT, [MIN_CHAPTER_SECS])} "${list[i].title}" ${translate(IS_SHORTER)}` };
    }
  }
  return { text: `${title}\n\n${list.map((c) => `${chapterClock(c.at)} ${c.title}`).join('\n')}`, problem: null };
}
