import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronDown, Languages } from 'lucide-react';
import { chooseLanguage, languageEntry, supportedLanguages } from './languages';

/** Row button that opens the list of the fifteen languages. */
export function LanguagePicker() {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const current = languageEntry(i18n.language);

  return (
    <div className="language-picker">
      <button
        type="button"
        className="language-picker__row"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <Languages size={18} className="text-dim" aria-hidden />
        <span className="language-picker__label">{t('language.label')}</span>
        <span className="language-picker__current">{current.name}</span>
        <ChevronDown size={16} className={open ? 'language-picker__chevron is-open' : 'language-picker__chevron'} aria-hidden />
      </button>
      {open && (
        <div className="language-picker__list" role="listbox" aria-label={t('language.label')}>
          {supportedLanguages.map((lang) => {
            const selected = lang.code === current.code;
            return (
              <button
                key={lang.code}
                type="button"
                role="option"
                aria-selected={selected}
                className={selected ? 'language-picker__option is-selected' : 'language-picker__option'}
                onClick={() => {
                  chooseLanguage(lang.code);
                  setOpen(false);
                }}
              >
                <span className="language-picker__name">{lang.name}</span>
                {selected && <Check size={14} className="text-cyan" aria-hidden />}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
