import { forwardRef, useEffect, useId, useRef } from 'react';
import '../ui/controls.css';

export interface ConfirmSheetProps {
  title: string;
  body: string;
  confirmLabel: string;
  cancelLabel: string;
  danger: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** The question at the bottom of the drawer before a reset or an uninstall; modal within the drawer. */
export const ConfirmSheet = forwardRef<HTMLDivElement, ConfirmSheetProps>(function ConfirmSheet(
  { title, body, confirmLabel, cancelLabel, danger, onConfirm, onCancel },
  ref,
) {
  const titleId = useId();
  const bodyId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  // The keyboard lands on the harmless answer.
  useEffect(() => cancelRef.current?.focus(), []);
  return (
    <div ref={ref} className="confirm-sheet" role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId}>
      <p id={titleId} className="confirm-sheet__title">
        {title}
      </p>
      <p id={bodyId} className="confirm-sheet__body">
        {body}
      </p>
      <div className="confirm-sheet__buttons">
        <button ref={cancelRef} type="button" className="dialog-button" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button
          type="button"
          className={danger ? 'dialog-button dialog-button--danger' : 'dialog-button dialog-button--primary'}
          onClick={onConfirm}
        >
          {confirmLabel}
        </button>
      </div>
    </div>
  );
});
