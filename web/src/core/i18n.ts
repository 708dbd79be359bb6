// Interface texts are written in English and looked up per language; the English text is
// the key. The language is fixed once per page load, before anything mounts.
import { settingsKey } from './settingsKey';

export type LanguageId = 'en' | 'es' | 'fr' | 'pt-BR' | 'de';

export const languages: readonly { id: LanguageId; name: string }[] = [
  { id: 'en', name: 'English' },
  { id: 'es', name: 'Español' },
  { id: 'fr', name: 'Français' },
  { id: 'pt-BR', name: 'Português (Brasil)' },
  { id: 'de', name: 'Deutsch' },
];

const ids = languages.map((l) => l.id);

/** The page's language; "en" until `initTranslations` has resolved it. */
export let currentLanguage: LanguageId = 'en';

let table: ReadonlyMap<string, string> = new Map();

// Tables are separate chunks, loaded only for the language in use.
const tableModules = import.meta.glob<Record<string, string>>('../../i18n/app/*.json', { import: 'default' });

// Shoelace's own component texts; importing a table registers it.
const componentTables: Partial<Record<LanguageId, () => Promise<unknown>>> = {
  es: () => import('@shoelace-style/shoelace/dist/translations/es.js'),
  fr: () => import('@shoelace-style/shoelace/dist/translations/fr.js'),
  de: () => import('@shoelace-style/shoelace/dist/translations/de.js'),
  'pt-BR': () => import('@shoelace-style/shoelace/dist/translations/pt.js'),
};

/** The translation table of a language; empty for a language without one. */
export async function dictionary(id: string): Promise<Record<string, string>> {
  const load = tableModules[`../../i18n/app/${id}.json`];
  return load ? await load() : {};
}

function preferredLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = navigator.languages;
  if (list && list.length > 0) return [...list];
  return navigator.language ? [navigator.language] : [];
}

const primary = (tag: string) => tag.split('-')[0].toLowerCase();

/** The id that "auto" resolves to for the given preferred language tags. */
export function detectLanguage(preferred: readonly string[] = preferredLanguages()): LanguageId {
  for (const raw of preferred) {
    const tag = raw.toLowerCase();
    const exact = ids.find((id) => id.toLowerCase() === tag);
    if (exact) return exact;
    const near = ids.find((id) => primary(id) === primary(tag));
    if (near) return near;
  }
  return 'en';
}

function storedLanguage(): string {
  try {
    const text = localStorage.getItem(settingsKey);
    const language = text === null ? undefined : (JSON.parse(text) as { language?: unknown } | null)?.language;
    return typeof language === 'string' ? language : 'auto';
  } catch {
    return 'auto';
  }
}

/** The language the stored setting and the browser's preferences choose now. */
export function resolveLanguage(setting: string = storedLanguage(), preferred?: readonly string[]): LanguageId {
  return (ids as string[]).includes(setting) ? (setting as LanguageId) : detectLanguage(preferred);
}

/**
 * Locale tag for number, date, list and name formatters; undefined (browser default) in English.
 * A preferred tag counts when its primary subtag is the language's ("frr" is not French).
 */
export function formatLocale(preferred: readonly string[] = preferredLanguages()): string | undefined {
  if (currentLanguage === 'en') return undefined;
  const want = primary(currentLanguage);
  return preferred.find((tag) => primary(tag) === want) ?? currentLanguage;
}

/** "A, B and C" in the interface's language. */
export function formatList(items: readonly string[]): string {
  return new Intl.ListFormat(formatLocale(), { type: 'conjunction' }).format(items);
}

// A placeholder: braces around text that may hold inner brace pairs one level deep.
const placeholder = /\{(?:[^{}]|\{[^{}]*\})*\}/g;

/**
 * The current language's text for an English key, with `values` put in for its placeholders
 * (one value per distinct placeholder, in the order of first appearance in the key).
 * The result is plain text; see `translateHtml` for texts shown as markup.
 */
export function translate(text: string, values?: readonly unknown[]): string {
  const found = table.get(text) ?? text;
  if (!values || values.length === 0) return found;
  const names: string[] = [];
  for (const m of text.matchAll(placeholder)) {
    const name = m[0].slice(1, -1);
    if (!names.includes(name)) names.push(name);
  }
  return found.replace(placeholder, (whole) => {
    const at = names.indexOf(whole.slice(1, -1));
    if (at < 0) return whole;
    const value = values[at];
    return value === undefined || value === null ? '' : String(value);
  });
}

/**
 * Marks an English text kept in a table or constant as a key, for the place that passes it to
 * `translate` later (so that the translation check finds it). Returns the text unchanged.
 */
export function translatable<T extends string>(text: T): T {
  return text;
}

const htmlEscapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => htmlEscapes[c]);
}

/** For texts shown as markup: the values (names of files and people) are escaped first. */
export function translateHtml(text: string, values: readonly unknown[] = []): string {
  return translate(
    text,
    values.map((v) => (v === undefined || v === null ? v : escapeHtml(String(v)))),
  );
}

/** English possessive of a name; other languages keep the name as it is. */
export function possessive(name: string): string {
  if (currentLanguage !== 'en') return name;
  return /s$/i.test(name) ? `${name}'` : `${name}'s`;
}

/** Installs a table directly (tests, and the start-up below). */
export function useTranslations(id: LanguageId, entries: Record<string, string>): void {
  currentLanguage = id;
  table = new Map(Object.entries(entries));
}

/** Another window's settings now choose a different language than this page shows. */
export function languageChanged(preferred?: readonly string[]): boolean {
  return resolveLanguage(storedLanguage(), preferred) !== currentLanguage;
}

let following = false;

/** Resolves the language, loads its tables and follows language changes of other windows. */
export async function initTranslations(): Promise<void> {
  const id = resolveLanguage();
  currentLanguage = id;
  if (typeof document !== 'undefined') {
    document.documentElement.lang = id;
    document.documentElement.dir = 'ltr';
  }
  if (!following && typeof window !== 'undefined') {
    following = true;
    window.addEventListener('storage', (e: StorageEvent) => {
      if (e.key === settingsKey && languageChanged()) location.reload();
    });
  }
  if (id === 'en') return;
  let entries: Record<string, string> = {};
  try {
    entries = await dictionary(id);
  } catch {
    // The interface shows English.
  }
  useTranslations(id, entries);
  try {
    await componentTables[id]?.();
  } catch {
    // Shoelace keeps its English texts.
  }
}

export const interfaceLocale = formatLocale;
