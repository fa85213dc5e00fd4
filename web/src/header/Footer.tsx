import { useTranslation } from 'react-i18next';
import { useAppVersion } from '../ui/useAppVersion';

/** The launcher's version line at the end of the main column. */
export function Footer() {
  const { t } = useTranslation();
  const version = useAppVersion();
  return <footer className="launcher-footer">{t('footer.version', { version })}</footer>;
}
