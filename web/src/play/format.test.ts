import { describe, expect, it } from 'vitest';
import { installed, manifest } from '../../e2e/harness/defaults';
import type { UpdateStatus } from '../api/types';
import { dayOfYear, derivePlayAction, formatBytes, formatPlaytime, formatRelativeTime, heroBackgroundFor, progressBarPercent } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1280, '1.3 KB'], [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'], [1_073_741_824, '1.00 GB'], [1_610_612_736, '1.50 GB'],
  ])('%d -> %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('formatPlaytime (English)', () => {
  it.each([
    [0, '1 sec'], [59, '59 sec'], [89, '1 min'], [90, '2 min'], [3599, '60 min'], [3600, '1 hr'],
    [3629, '1 hr'], [3630, '1 hr 1 min'], [356_460, '99 hr 1 min'], [360_060, '100 hr'], [-5, '1 sec'],
  ])('%d s -> %s', (s, text) => expect(formatPlaytime(s, 'en')).toBe(text));
});

describe('formatRelativeTime (English)', () => {
  const now = Date.parse('2025-03-10T12:00:00Z');
  const at = (deltaSeconds: number) => new Date(now + deltaSeconds * 1000).toISOString();
  it.each([
    [-89, 'now'], [-90, '1 minute ago'], [90, 'in 2 minutes'], [-3569, '59 minutes ago'], [-3570, '1 hour ago'],
    [-(19 * 3600 + 59 * 60), '20 hours ago'], [-72_000, 'yesterday'], [-44 * 86_400, '44 days ago'],
    [-45 * 86_400, 'last month'], [45 * 86_400, 'in 2 months'], [-540 * 86_400, 'last year'],
  ])('%d s -> %s', (d, text) => expect(formatRelativeTime(at(d), now, 'en')).toBe(text));

  it.each([[null], [''], ['yesterday'], ['2025-13-45T99:00:00Z']])('%j gives none', (text) => {
    expect(formatRelativeTime(text, now, 'en')).toBeUndefined();
  });
});

describe('play action and progress', () => {
  it.each<[UpdateStatus | null, string]>([
    [null, 'disabled'],
    [{ kind: 'up_to_date', installed_version: '1', installed_path: '', checked_at: '', manifest: manifest('1') }, 'play'],
    [{ kind: 'update_available', installed: installed('1'), manifest: manifest('2') }, 'update'],
    [{ kind: 'not_installed', manifest: manifest('2') }, 'install'],
    [{ kind: 'not_installed', manifest: null }, 'disabled'],
    [{ kind: 'no_release_yet', installed: installed('1') }, 'play'],
    [{ kind: 'no_release_yet', installed: null }, 'disabled'],
    [{ kind: 'network_error', message: 'x', installed: installed('1') }, 'play'],
    [{ kind: 'network_error', message: 'x', installed: null }, 'disabled'],
  ])('%j -> %s', (status, action) => expect(derivePlayAction(status)).toBe(action));

  it('fills the bar during the download and stands full after it', () => {
    expect(progressBarPercent(null)).toBe(0);
    expect(progressBarPercent({ phase: 'download', bytes_downloaded: 1, total_bytes: 3 })).toBeCloseTo(33.333, 2);
    expect(progressBarPercent({ phase: 'download', bytes_downloaded: 9, total_bytes: 0 })).toBe(0);
    expect(progressBarPercent({ phase: 'download', bytes_downloaded: 9, total_bytes: 3 })).toBe(100);
    expect(progressBarPercent({ phase: 'verify', bytes_downloaded: 0, total_bytes: 0 })).toBe(100);
  });
});

describe('background of the day', () => {
  it.each([
    [new Date(2025, 0, 1, 0, 0, 1), 1, '/brand/City_Blacksmith.png'],
    [new Date(2025, 0, 4, 12), 4, '/brand/LoginBanana.png'],
    [new Date(2024, 11, 31, 12), 366, '/brand/Forest_PvP.png'],
  ])('%s is day %d', (date, day, image) => {
    expect(dayOfYear(date)).toBe(day);
    expect(heroBackgroundFor(date).image).toBe(image);
  });
});
