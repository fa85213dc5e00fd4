// The fifteen translation tables by language code, in picker order.
import { en } from './en';
import { uk } from './uk';
import { vi } from './vi';
import { es } from './es';
import { zh } from './zh';
import { pt } from './pt';
import { ru } from './ru';
import { be } from './be';
import { bg } from './bg';
import { pl } from './pl';
import { it } from './it';
import { fr } from './fr';
import { de } from './de';
import { nl } from './nl';
import { tl } from './tl';
import type { LanguageCode } from '../languages';
import type { LocaleTable } from './table';

export const tables: Record<LanguageCode, LocaleTable> = { en, uk, vi, es, zh, pt, ru, be, bg, pl, it, fr, de, nl, tl };

/**
 * Keys whose text is the English one in every language: platform and product names, the
 * Public Test and Dev branch names, and the developer-facing texts of the Dev branch.
 */
export const keptInEnglish = [
  'hero.status.platform_windows_x64',
  'hero.status.platform_macos_universal',
  'hero.status.no_dev_build',
  'hero.branch_chip_public_test',
  'hero.branch_chip_dev',
  'settings.branch.public_test',
  'settings.branch.dev',
  'settings.branch.hint_dev',
  'settings.community.discord',
  'settings.community.x',
  'error_banner.branch_unauthorized',
  'error_banner.branch_not_configured',
  'ecosystem.link.wiki',
] as const;

/** A table's texts by dotted key. */
export function flatten(table: LocaleTable, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [name, value] of Object.entries(table)) {
    const key = prefix + name;
    if (value !== null && typeof value === 'object') for (const [k, v] of flatten(value, `${key}.`)) out.set(k, v);
    else out.set(key, value);
  }
  return out;
}
