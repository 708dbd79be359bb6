// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  currentLanguage,
  detectLanguage,
  dictionary,
  escapeHtml,
  formatList,
  formatLocale,
  initTranslations,
  languageChanged,
  possessive,
  resolveLanguage,
  translate,
  translateHtml,
  useTranslations,
} from '../../../src/core/i18n';

const tablesDir = join(import.meta.dirname, '../../../i18n/app');

function preferring(...tags: string[]) {
  vi.stubGlobal('navigator', { ...navigator, languages: tags, language: tags[0] ?? '' });
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  useTranslations('en', {});
});

describe('choosing the language', () => {
  it.each([
    [['pt-PT', 'en'], 'pt-BR'],
    [['pt'], 'pt-BR'],
    [['PT-br'], 'pt-BR'],
    [['en-GB'], 'en'],
    [['de-CH'], 'de'],
    [['zh-CN', 'ja'], 'en'],
    [['zh-CN', 'es-MX'], 'es'],
    [[], 'en'],
  ])('auto with %j is %s', (tags, id) => {
    expect(detectLanguage(tags)).toBe(id);
  });

  it.each([
    ['fr', ['en-US'], 'fr'],
    ['FR', ['de-DE'], 'de'],
    ['xx', ['es'], 'es'],
    ['auto', ['fr-CA'], 'fr'],
  ])('setting %s with browser %j gives %s', (setting, tags, id) => {
    expect(resolveLanguage(setting, tags)).toBe(id);
  });

  it('reads the stored setting directly and treats damage as auto', () => {
    preferring('de-AT');
    localStorage.setItem('app.settings', JSON.stringify({ language: 'es' }));
    expect(resolveLanguage()).toBe('es');
    localStorage.setItem('app.settings', '{language');
    expect(resolveLanguage()).toBe('de');
    localStorage.setItem('app.settings', JSON.stringify({ language: 3 }));
    expect(resolveLanguage()).toBe('de');
  });

  it('reloads only when another window changes what the language resolves to', () => {
    preferring('de-DE');
    useTranslations('de', {});
    localStorage.setItem('app.settings', JSON.stringify({ language: 'de' }));
    expect(languageChanged()).toBe(false);
    localStorage.setItem('app.settings', JSON.stringify({ language: 'auto' }));
    expect(languageChanged()).toBe(false);
    localStorage.setItem('app.settings', JSON.stringify({ language: 'fr' }));
    expect(languageChanged()).toBe(true);
  });

  it('sets the document language and loads the table at start-up', async () => {
    preferring('pt-PT', 'en');
    await initTranslations();
    expect(currentLanguage).toBe('pt-BR');
    expect(document.documentElement.lang).toBe('pt-BR');
    expect(document.documentElement.dir).toBe('ltr');
    expect(translate('Done')).toBe('Concluído');
    expect(formatLocale(['pt-PT', 'en'])).toBe('pt-PT');
  });
});

describe('formatting locale', () => {
  it.each([
    ['en', ['en-GB'], undefined],
    ['fr', ['en-US'], 'fr'],
    ['fr', ['fr-CA', 'fr'], 'fr-CA'],
    ['fr', ['frr', 'fr-BE'], 'fr-BE'],
    ['pt-BR', ['pt-PT'], 'pt-PT'],
  ] as const)('%s with %j formats in %s', (id, tags, locale) => {
    useTranslations(id, {});
    expect(formatLocale(tags)).toBe(locale);
  });

  it.each([
    ['fr', 'transcript, captions et chapters'],
    ['de', 'transcript, captions und chapters'],
    ['es', 'transcript, captions y chapters'],
    ['pt-BR', 'transcript, captions e chapters'],
  ] as const)('joins lists the %s way', (id, joined) => {
    useTranslations(id, {});
    expect(formatList(['transcript', 'captions', 'chapters'])).toBe(joined);
    expect(formatList(['one'])).toBe('one');
  });
});

describe('translate', () => {
  it('looks up French and passes unknown texts through', async () => {
    useTranslations('fr', await dictionary('fr'));
    expect(translate('Done')).toBe('Terminé');
    expect(translate('Nothing like this is in the table')).toBe('Nothing like this is in the table');
    expect(translate('{changedList} changed after it was added to {name}. Check it.', ['a.mp4, b.mp4', 'Intro'])).toBe(
      // French puts a no-break space before the colon.
      'Intro\u00a0: a.mp4, b.mp4 a changé après son ajout. Vérifiez-le.',
    );
  });

  it('fills placeholders by their first position in the key', () => {
    useTranslations('de', {
      '{a} and {b}, again {a}': '{b} / {a} / {unknown} / {a}',
      'Size {x{y}} of {n}': 'Größe {x{y}} von {n}',
    });
    expect(translate('{a} and {b}, again {a}', ['A', 'B'])).toBe('B / A / {unknown} / A');
    expect(translate('Size {x{y}} of {n}', [3, 9])).toBe('Größe 3 von 9');
    expect(translate('{a} and {b}, again {a}', ['A'])).toBe(' / A / {unknown} / A');
    expect(translate('{a} then {b}', [null, undefined])).toBe(' then ');
    expect(translate('{a} stays', [])).toBe('{a} stays');
    // Replacement text is not scanned again.
    expect(translate('{a} {b}', ['{b}', 'x'])).toBe('{b} x');
  });

  it('escapes inserted values only for texts shown as markup', () => {
    const name = '<img src=x onerror=alert(1)> & "Q"';
    expect(translate('Moved {name}.', [name])).toBe(`Moved ${name}.`);
    expect(translateHtml('Moved <strong>{name}</strong>.', [name])).toBe(
      `Moved <strong>${escapeHtml(name)}</strong>.`,
    );
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });

  it.each([
    ['en', 'James', "James'"],
    ['en', 'Maria', "Maria's"],
    ['de', 'James', 'James'],
    ['de', 'Maria', 'Maria'],
  ] as const)('possessive in %s of %s is %s', (id, name, out) => {
    useTranslations(id, {});
    expect(possessive(name)).toBe(out);
  });
});

describe('shipped tables', () => {
  const files = readdirSync(tablesDir).filter((f) => f.endsWith('.json'));
  const tables = Object.fromEntries(
    files.map((f) => [f, JSON.parse(readFileSync(join(tablesDir, f), 'utf8')) as Record<string, string>]),
  );
  const placeholders = (text: string) => (text.match(/\{(?:[^{}]|\{[^{}]*\})*\}/g) ?? []).sort();

  it('exist for every language but English and share one key set', () => {
    expect(files.sort()).toEqual(['de.json', 'es.json', 'fr.json', 'pt-BR.json']);
    const keys = Object.keys(tables['fr.json']).sort();
    for (const f of files) expect(Object.keys(tables[f]).sort(), f).toEqual(keys);
  });

  it('keep every placeholder of the key, as often, and have no empty values', () => {
    for (const f of files) {
      for (const [key, value] of Object.entries(tables[f])) {
        expect(value, `${f}: ${key}`).not.toBe('');
        expect(placeholders(value), `${f}: ${key}`).toEqual(placeholders(key));
      }
    }
  });
});
