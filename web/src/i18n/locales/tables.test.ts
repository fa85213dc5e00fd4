// The fifteen translation tables against the English one: the same keys, plural keys in exactly
// the language's own CLDR categories, the same placeholders, the kept texts, and plain text only.
import { describe, expect, it } from 'vitest';
import { supportedLanguages, type LanguageCode } from '../languages';
import { flatten, keptInEnglish, tables } from '.';
import type { LocaleTable } from './table';

const PLURAL = /_(zero|one|two|few|many|other)$/;
const PLACEHOLDER = /\{\{(\w+)\}\}/g;
const MARKUP = /<[a-z/!?]|&#?\w+;|\$t\(/i;
const NAME = /Brimvale/g;

const english = flatten(tables.en);
const pluralBases = new Set([...english.keys()].filter((k) => PLURAL.test(k)).map((k) => k.replace(PLURAL, '')));
const isPluralForm = (key: string) => PLURAL.test(key) && pluralBases.has(key.replace(PLURAL, ''));

function expectedKeys(code: string): Set<string> {
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  return new Set([
    ...[...english.keys()].filter((k) => !isPluralForm(k)),
    ...[...pluralBases].flatMap((base) => categories.map((c) => `${base}_${c}`)),
  ]);
}

const placeholders = (text: string) => [...text.matchAll(PLACEHOLDER)].map((m) => `{{${m[1]}}}`).sort().join(' ') || 'none';
const count = (text: string, pattern: RegExp) => text.match(pattern)?.length ?? 0;

/** Every fault of one table, each naming the language and the key. */
function tableProblems(code: string, table: LocaleTable): string[] {
  const texts = flatten(table);
  const expected = expectedKeys(code);
  const problems: string[] = [];
  for (const key of expected) if (!texts.has(key)) problems.push(`${code}: ${key} is missing`);
  for (const [key, text] of texts) {
    if (!expected.has(key)) {
      problems.push(isPluralForm(key) ? `${code}: ${key} is not a plural form of ${code}` : `${code}: ${key} is not in the English table`);
      continue;
    }
    if (typeof text !== 'string') {
      problems.push(`${code}: ${key} is not a text`);
      continue;
    }
    const reference = (english.get(key) ?? english.get(key.replace(PLURAL, '_other'))) as string;
    if (text.trim() === '') problems.push(`${code}: ${key} is empty`);
    else if (text !== text.trim()) problems.push(`${code}: ${key} has spaces at its ends`);
    if (placeholders(text) !== placeholders(reference))
      problems.push(`${code}: ${key} has placeholders ${placeholders(text)} instead of ${placeholders(reference)}`);
    if (/[{}]/.test(text.replace(PLACEHOLDER, ''))) problems.push(`${code}: ${key} has a stray brace`);
    if (MARKUP.test(text)) problems.push(`${code}: ${key} holds markup`);
    if (count(text, NAME) !== count(reference, NAME)) problems.push(`${code}: ${key} must keep the name Brimvale as it stands`);
  }
  for (const key of keptInEnglish)
    if (texts.has(key) && texts.get(key) !== english.get(key)) problems.push(`${code}: ${key} must stay "${english.get(key)}"`);
  return problems;
}

/** A copy of a table with one text set (or removed, for undefined). */
function edited(code: LanguageCode, key: string, value: unknown): LocaleTable {
  const copy = structuredClone(tables[code]);
  const names = key.split('.');
  let group = copy as Record<string, unknown>;
  for (const name of names.slice(0, -1)) group = (group[name] ??= {}) as Record<string, unknown>;
  if (value === undefined) delete group[names.at(-1)!];
  else group[names.at(-1)!] = value;
  return copy;
}

describe('translation tables', () => {
  it.each(supportedLanguages.map((l) => l.code))('the %s table holds every key in its own plural forms, as plain text', (code) => {
    expect(tableProblems(code, tables[code])).toEqual([]);
  });

  it.each<[string, LanguageCode, string, unknown, string[]]>([
    ['a missing key', 'de', 'hero.action.play', undefined, ['de: hero.action.play is missing']],
    ['an extra key', 'fr', 'hero.action.quit', 'Quitter', ['fr: hero.action.quit is not in the English table']],
    ['a plural form the language lacks', 'de', 'chat.unread_few', '{{count}} Nachrichten', ['de: chat.unread_few is not a plural form of de']],
    ['a plural form the language needs', 'ru', 'chat.unread_many', undefined, ['ru: chat.unread_many is missing']],
    ['a plural form English lacks', 'en', 'chat.unread_zero', 'No unread messages', ['en: chat.unread_zero is not a plural form of en']],
    ['a renamed placeholder', 'es', 'hero.status.installed', 'Versión {{ver}} instalada',
      ['es: hero.status.installed has placeholders {{ver}} instead of {{version}}']],
    ['a dropped placeholder', 'pl', 'hero.progress.downloading', 'Pobieranie {{pct}}% · {{done}}',
      ['pl: hero.progress.downloading has placeholders {{done}} {{pct}} instead of {{done}} {{pct}} {{total}}']],
    ['a placeholder with one brace', 'it', 'footer.version', 'Launcher v{version}',
      ['it: footer.version has placeholders none instead of {{version}}', 'it: footer.version has a stray brace']],
    ['a kept text translated', 'nl', 'settings.community.discord', 'Discord-server', ['nl: settings.community.discord must stay "Discord"']],
    ['markup', 'uk', 'hero.action.play', '<b>Грати</b>', ['uk: hero.action.play holds markup']],
    ['a character reference', 'zh', 'common.close', '关闭&nbsp;', ['zh: common.close holds markup']],
    ['a nested lookup', 'be', 'common.close', '$t(common.dismiss)', ['be: common.close holds markup']],
    ['an empty text', 'vi', 'common.close', '', ['vi: common.close is empty']],
    ['the game renamed', 'bg', 'ecosystem.heading', 'Всичко за играта', ['bg: ecosystem.heading must keep the name Brimvale as it stands']],
    ['a group for a text', 'tl', 'language.label', { name: 'Wika' },
      ['tl: language.label is missing', 'tl: language.label.name is not in the English table']],
  ])('finds %s', (_, code, key, value, problems) => {
    expect(tableProblems(code, edited(code, key, value))).toEqual(problems);
  });
});
