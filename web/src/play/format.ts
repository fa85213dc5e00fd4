// Texts and numbers of the play card, derived from the controller's state.
import type { PlaytimeStats, UpdateProgressEvent, UpdateStatus } from '../api/types';

export type PlayAction = 'play' | 'update' | 'install' | 'disabled';

export function derivePlayAction(status: UpdateStatus | null): PlayAction {
  if (!status) return 'disabled';
  switch (status.kind) {
    case 'up_to_date':
      return 'play';
    case 'update_available':
      return 'update';
    case 'not_installed':
      return status.manifest ? 'install' : 'disabled';
    case 'no_release_yet':
    case 'network_error':
      return status.installed ? 'play' : 'disabled';
    default:
      return 'disabled';
  }
}

/** Round to `digits` decimals, halves up. */
function fixed(value: number, digits: number): string {
  const scale = 10 ** digits;
  return (Math.round(value * scale) / scale).toFixed(digits);
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KB) return `${Math.round(n)} B`;
  if (n < MB) return `${fixed(n / KB, 1)} KB`;
  if (n < GB) return `${fixed(n / MB, 1)} MB`;
  return `${fixed(n / GB, 2)} GB`;
}

export function progressBarPercent(p: UpdateProgressEvent | null): number {
  if (!p) return 0;
  if (p.phase !== 'download') return 100;
  if (p.total_bytes <= 0) return 0;
  return Math.min(100, (p.bytes_downloaded / p.total_bytes) * 100);
}

export function downloadPercent(p: UpdateProgressEvent): number {
  return Math.min(100, Math.round((p.bytes_downloaded / p.total_bytes) * 100));
}

export function formatUnitValue(value: number, unit: 'second' | 'minute' | 'hour', lang: string): string {
  return new Intl.NumberFormat(lang, { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits: 0 }).format(value);
}

export function formatPlaytime(seconds: number, lang: string): string {
  const s = Math.max(0, seconds);
  if (s < 60) return formatUnitValue(Math.max(1, Math.round(s)), 'second', lang);
  if (s < 3600) return formatUnitValue(Math.max(1, Math.round(s / 60)), 'minute', lang);
  const minutes = Math.round(s / 60);
  const h = Math.floor(minutes / 60);
  const r = minutes % 60;
  const hours = formatUnitValue(h, 'hour', lang);
  return r > 0 && h < 100 ? `${hours} ${formatUnitValue(r, 'minute', lang)}` : hours;
}

export function hasPlaytime(p: PlaytimeStats | null): p is PlaytimeStats {
  return !!p && (p.total_seconds > 0 || !!p.last_played_at);
}

const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

/** "5 minutes ago", "yesterday", "in 2 months"; undefined for no or an unreadable time. */
export function formatRelativeTime(text: string | null | undefined, now: number, lang: string): string | undefined {
  if (!text || !RFC3339.test(text)) return undefined;
  const time = Date.parse(text);
  if (Number.isNaN(time)) return undefined;
  const d = Math.round((time - now) / 1000);
  const a = Math.abs(d);
  const rtf = new Intl.RelativeTimeFormat(lang, { numeric: 'auto', style: 'long' });
  if (a < 90) return rtf.format(0, 'second');
  if (a < 3570) return rtf.format(Math.round(d / 60), 'minute');
  if (a < 72_000) return rtf.format(Math.round(d / 3600), 'hour');
  if (a < 3_888_000) return rtf.format(Math.round(d / 86_400), 'day');
  if (a < 46_656_000) return rtf.format(Math.round(d / 2_592_000), 'month');
  return rtf.format(Math.round(d / 31_536_000), 'year');
}

/** 1 on 1 January, counted from local midnight starting 31 December of the year before. */
export function dayOfYear(now: Date): number {
  const start = new Date(now.getFullYear() - 1, 11, 31);
  return Math.floor((now.getTime() - start.getTime()) / 86_400_000);
}

export const heroBackgrounds = [
  { image: '/brand/LoginBanana.png', position: 'right top' },
  { image: '/brand/City_Blacksmith.png', position: 'right top' },
  { image: '/brand/Forest_PvP.png', position: 'right top' },
  { image: '/brand/Catacomb_PvP.png', position: 'center top' },
] as const;

export function heroBackgroundFor(now: Date) {
  return heroBackgrounds[dayOfYear(now) % 4];
}
