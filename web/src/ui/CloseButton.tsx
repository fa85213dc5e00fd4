import { forwardRef } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';

export interface CloseButtonProps {
  className: string;
  /** Size of the "x" in pixels. */
  iconSize: number;
  onClick: () => void;
  /** Also shows "Close" as a tooltip (for the bar-style buttons beside other titled tools). */
  titled?: boolean;
}

/** The icon-only "x" button that closes a panel or a dialog, named "Close" for assistive technology. */
export const CloseButton = forwardRef<HTMLButtonElement, CloseButtonProps>(function CloseButton(
  { className, iconSize, onClick, titled = false },
  ref,
) {
  const { t } = useTranslation();
  const label = t('common.close');
  return (
    <button ref={ref} type="button" className={className} aria-label={label} title={titled ? label : undefined} onClick={onClick}>
      <X size={iconSize} aria-hidden />
    </button>
  );
});
