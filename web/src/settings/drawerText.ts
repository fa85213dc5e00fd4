// What the settings drawer derives from the records it is given.
import type { IntegrityReport, LauncherUpdateProgress, UpdateStatus } from '../api/types';

export type VerifyTone = 'ok' | 'warn' | 'error';

/** A verification's outcome as the drawer shows it: a tone and a text (a locale key with its count, or a raw error). */
export type VerifyResult = { tone: VerifyTone } & ({ key: string; count?: number } | { text: string });

export function verifyResultFor(report: IntegrityReport): VerifyResult {
  switch (report.kind) {
    case 'ok':
      return { tone: 'ok', key: 'settings.toast.verify_ok', count: report.files_checked };
    case 'no_manifest':
      return { tone: 'warn', key: 'settings.toast.verify_no_manifest' };
    case 'game_dir_missing':
      return { tone: 'error', key: 'settings.toast.verify_game_dir_missing' };
    case 'not_installed':
      return { tone: 'warn', key: 'settings.toast.verify_not_installed' };
    case 'mismatch':
      return {
        tone: 'error',
        key: 'settings.toast.verify_mismatch',
        count: (report.missing?.length ?? 0) + (report.wrong_size?.length ?? 0),
      };
  }
}

/** The installed game version that About shows, if any. */
export function gameVersionOf(status: UpdateStatus | null): string | null {
  if (!status) return null;
  switch (status.kind) {
    case 'up_to_date':
      return status.installed_version;
    case 'update_available':
    case 'no_release_yet':
    case 'network_error':
      return status.installed?.installed_version ?? null;
    default:
      return null;
  }
}

/** The platform name of About, from the web view's user agent; the first match wins. */
export function platformNameFrom(userAgent: string, platform: string): string {
  if (/windows/i.test(userAgent)) return 'Windows';
  if (/mac/i.test(userAgent)) return 'macOS';
  if (/linux/i.test(userAgent)) return 'Linux';
  return platform || '?';
}

/** Percent of the launcher update downloaded, when the size is known. */
export function launcherUpdatePercent(progress: LauncherUpdateProgress | null): number | null {
  if (!progress || !(progress.total_bytes > 0)) return null;
  return Math.min(100, Math.round((progress.bytes_downloaded / progress.total_bytes) * 100));
}
