import type { TFunction } from 'i18next';
import type { Branch, UpdateProgressEvent, UpdateStatus } from '../api/types';
import { downloadPercent, formatBytes } from './format';

export function noReleaseText(t: TFunction, branch: Branch): string {
  switch (branch) {
    case 'public_test':
      return t('hero.status.no_public_test_build');
    case 'test':
      return t('hero.status.no_test_build');
    case 'dev':
      return t('hero.status.no_dev_build');
    default:
      return t('hero.status.no_release');
  }
}

export function progressText(t: TFunction, p: UpdateProgressEvent | null): string {
  if (!p) return t('hero.action.updating');
  if (p.phase === 'verify') return t('hero.progress.verifying');
  if (p.phase === 'extract') return t('hero.progress.installing');
  if (p.total_bytes > 0) {
    return t('hero.progress.downloading', {
      pct: downloadPercent(p),
      done: formatBytes(p.bytes_downloaded),
      total: formatBytes(p.total_bytes),
    });
  }
  return t('hero.progress.downloading_simple', { done: formatBytes(p.bytes_downloaded) });
}

interface StatusInputs {
  status: UpdateStatus | null;
  isChecking: boolean;
  isUpdating: boolean;
  updateProgress: UpdateProgressEvent | null;
  branch: Branch;
}

export function statusLine(t: TFunction, s: StatusInputs): string {
  if (s.isUpdating) return progressText(t, s.updateProgress);
  if (s.isChecking) return t('hero.status.checking');
  const status = s.status;
  if (!status) return t('hero.status.ready');
  switch (status.kind) {
    case 'up_to_date':
      return t('hero.status.installed', { version: status.installed_version });
    case 'update_available':
      return t('hero.status.update_available', { version: status.manifest.version });
    case 'not_installed':
      return status.manifest
        ? t('hero.status.install_version', { version: status.manifest.version })
        : noReleaseText(t, s.branch);
    case 'no_release_yet':
      return status.installed
        ? t('hero.status.installed', { version: status.installed.installed_version })
        : noReleaseText(t, s.branch);
    case 'network_error':
      return status.installed
        ? t('hero.status.offline_installed', { version: status.installed.installed_version })
        : t('hero.status.offline');
    default:
      return t('hero.status.ready');
  }
}

export function platformLabel(t: TFunction, platform: string | null): string {
  if (platform === 'windows-x64') return t('hero.status.platform_windows_x64');
  if (platform === 'macos-universal') return t('hero.status.platform_macos_universal');
  return '';
}
