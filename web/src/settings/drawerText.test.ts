import { describe, expect, it } from 'vitest';
import { installed, manifest, upToDate } from '../../e2e/harness/defaults';
import type { UpdateStatus } from '../api/types';
import { gameVersionOf, launcherUpdatePercent, platformNameFrom } from './drawerText';

describe('game version in About', () => {
  it.each<[string, UpdateStatus | null, string | null]>([
    ['up to date', upToDate('1.2.3') as UpdateStatus, '1.2.3'],
    ['update available', { kind: 'update_available', installed: installed('1.2.3'), manifest: manifest('1.3.0') }, '1.2.3'],
    ['no release with an install', { kind: 'no_release_yet', installed: installed('0.9.0') }, '0.9.0'],
    ['no release, nothing installed', { kind: 'no_release_yet', installed: null }, null],
    ['offline with an install', { kind: 'network_error', message: 'x', installed: installed('1.0.0') }, '1.0.0'],
    ['not installed', { kind: 'not_installed', manifest: manifest('1.0.0') }, null],
    ['no status yet', null, null],
  ])('%s', (_name, status, version) => {
    expect(gameVersionOf(status)).toBe(version);
  });
});

describe('platform name', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 'Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel', 'macOS'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 'Linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'FreeBSD amd64', 'FreeBSD amd64'],
    ['Mozilla/5.0', '', '?'],
  ])('%s', (userAgent, platform, name) => {
    expect(platformNameFrom(userAgent, platform)).toBe(name);
  });
});

describe('launcher update percent', () => {
  it.each([
    [null, null],
    [{ bytes_downloaded: 10, total_bytes: 0 }, null],
    [{ bytes_downloaded: 52_428_800, total_bytes: 104_857_600 }, 50],
    [{ bytes_downloaded: 1, total_bytes: 200 }, 1], // 0.5 rounds up
    [{ bytes_downloaded: 300, total_bytes: 200 }, 100],
  ])('%j -> %s', (progress, pct) => {
    expect(launcherUpdatePercent(progress)).toBe(pct);
  });
});
