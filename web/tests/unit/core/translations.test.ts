// Every text the code translates is in every table, translated, with the key's placeholders
// and markup; the tables stay sorted so that branches adding texts merge cleanly.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { placeholdersOf, scanTranslationKeys } from '../../support/translationKeys';

const web = join(import.meta.dirname, '../../..');
const scan = scanTranslationKeys(join(web, 'src'));
const keys = [...new Set(scan.keys.map((k) => k.key))].sort();
const tables = ['fr', 'de', 'es', 'pt-BR'];

const load = (id: string) => JSON.parse(readFileSync(join(web, 'i18n/app', `${id}.json`), 'utf8')) as Record<string, string>;
// Markup tags compared whole, attributes included.
const tagsOf = (text: string) => [...text.matchAll(/<\/?[a-z][^<>]*>/gi)].map((m) => m[0]).sort();
const list = (texts: string[]) => texts.map((t) => `  ${JSON.stringify(t)}`).join('\n');

describe('finding the texts the code translates', () => {
  it('reads literal keys however the call is written, and lists computed ones apart', () => {
    const dir = mkdtempSync(join(tmpdir(), 'keys-'));
    try {
      writeFileSync(
        join(dir, 'a.ts'),
        [
          "translate('single');",
          'translate("double\'s");',
          'translate(`template`);',
          "translate(\n  'multi-line {n}',\n  [n],\n);",
          "const marked = { label: translatable('marked') };",
          'translate(key);',
          "other.translate('not a translation call');",
        ].join('\n'),
      );
      writeFileSync(
        join(dir, 'B.svelte'),
        [
          '<script lang="ts">',
          "  const a: string = translate('in script');",
          '</script>',
          "<p title={translate('in attribute')}>{translate('in markup {x}', [translate('nested')])}</p>",
          "{#if a}{@html translateHtml('<strong>markup</strong>')}{/if}",
        ].join('\n'),
      );
      const found = scanTranslationKeys(dir);
      expect(found.keys.map((k) => k.key).sort()).toEqual(
        [
          'single',
          "double's",
          'template',
          'multi-line {n}',
          'marked',
          'in script',
          'in attribute',
          'in markup {x}',
          'nested',
          '<strong>markup</strong>',
        ].sort(),
      );
      expect(found.computed.map((c) => [c.file, c.line, c.source])).toEqual([['a.ts', 9, 'key']]);
      expect(found.keys.find((k) => k.key === 'nested')).toMatchObject({ file: 'B.svelte', line: 4 });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('compares placeholders with inner braces, each as often as it occurs', () => {
    expect(placeholdersOf('{b} and {a} and {b}')).toEqual(['{a}', '{b}', '{b}']);
    expect(placeholdersOf('{n, {one} item} left')).toEqual(['{n, {one} item}']);
    expect(placeholdersOf('no values')).toEqual([]);
  });
});

describe.each(tables)('the %s table', (id) => {
  const file = `${id}.json`;
  const table = load(id);

  it('translates every text the code translates', () => {
    const missing = keys.filter((k) => !Object.hasOwn(table, k));
    const where = missing.map((k) => {
      const use = scan.keys.find((u) => u.key === k)!;
      return `  ${JSON.stringify(k)} (${use.file}:${use.line})`;
    });
    expect(missing, `${file} lacks ${missing.length} text(s):\n${where.join('\n')}`).toEqual([]);
  });

  it('has no empty translation', () => {
    const empty = Object.keys(table).filter((k) => typeof table[k] !== 'string' || table[k].trim() === '');
    expect(empty, `${file} has empty translations for:\n${list(empty)}`).toEqual([]);
  });

  it("keeps each key's placeholders and markup, each as often", () => {
    const wrong = Object.keys(table).filter(
      (k) =>
        typeof table[k] === 'string' &&
        (placeholdersOf(k).join('\u0000') !== placeholdersOf(table[k]).join('\u0000') || tagsOf(k).join() !== tagsOf(table[k]).join()),
    );
    expect(wrong, `${file} changes the placeholders or markup of:\n${list(wrong)}`).toEqual([]);
  });

  it('keeps its keys sorted', () => {
    const order = Object.keys(table);
    const sorted = [...order].sort();
    const first = order.findIndex((k, i) => k !== sorted[i]);
    expect(first, `${file} is not sorted from ${JSON.stringify(order[first])} on`).toBe(-1);
  });
});
