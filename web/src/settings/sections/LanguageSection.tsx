import { useTranslation } from 'react-i18next';
import { LanguagePicker } from '../../i18n/LanguagePicker';
import { SettingsSection } from '../rows';

/** The page's language. */
export function LanguageSection() {
  const { t } = useTranslation();
  return (
    <SettingsSection title={t('language.label')}>
      <LanguagePicker />
    </SettingsSection>
  );
}
