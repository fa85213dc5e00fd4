import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import { errorText } from '../api/bridge';
import { launcherApi } from '../api/launcherApi';
import { useMountedRef } from '../app/controller/hooks';
import { useBackdropClose, useModal } from '../ui/modal';
import { CloseButton } from '../ui/CloseButton';
import './accounts.css';

export interface DevModeDialogProps {
  open: boolean;
  onClose: () => void;
  onUnlocked: () => void;
}

export const DEV_PASSWORD_FOCUS_MS = 50;

type DevError = { key: 'settings.dev_mode.invalid_password' | 'settings.dev_mode.unavailable' } | { text: string };

/**
 * The developer password form, above everything. Like the sign-in dialog it
 * keeps the password only in its own state, dropped on every close.
 */
export function DevModeDialog({ open, onClose, onUnlocked }: DevModeDialogProps) {
  const mounted = useMountedRef();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<DevError | null>(null);
  const inFlight = useRef(false);
  const opening = useRef(0);
  const latest = useRef({ onUnlocked, open });
  latest.current = { onUnlocked, open };

  useEffect(() => {
    if (open) opening.current += 1;
    setError(null);
    setBusy(inFlight.current);
  }, [open]);

  const submit = (password: string) => {
    if (inFlight.current || password === '') return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    const mine = opening.current;
    const current = () => mounted.current && latest.current.open && mine === opening.current;
    launcherApi
      .unlockDevMode(password)
      .then(
        (unlocked) => {
          // An unlock counts even when the dialog has been closed meanwhile.
          if (unlocked === true) latest.current.onUnlocked();
          else if (current()) setError({ key: 'settings.dev_mode.invalid_password' });
        },
        (err) => {
          const text = errorText(err);
          if (current()) setError(text.includes('not available') ? { key: 'settings.dev_mode.unavailable' } : { text });
        },
      )
      .finally(() => {
        inFlight.current = false;
        if (mounted.current) setBusy(false);
      });
  };

  if (!open) return null;
  return createPortal(<DevModeBox busy={busy} error={error} onClose={onClose} onSubmit={submit} />, document.body);
}

interface DevModeBoxProps {
  busy: boolean;
  error: DevError | null;
  onClose: () => void;
  onSubmit: (password: string) => void;
}

function DevModeBox({ busy, error, onClose, onSubmit }: DevModeBoxProps) {
  const { t } = useTranslation();
  const [password, setPassword] = useState('');
  const dialogRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const bodyId = useId();
  const backdrop = useBackdropClose(onClose);
  useModal(true, dialogRef, onClose);

  useEffect(() => {
    const timer = setTimeout(() => inputRef.current?.focus(), DEV_PASSWORD_FOCUS_MS);
    return () => clearTimeout(timer);
  }, []);

  const send = (e: FormEvent) => {
    e.preventDefault();
    onSubmit(password);
  };

  return (
    <div ref={dialogRef} className="dev-dialog">
      <div className="dev-dialog__backdrop" {...backdrop} />
      <div
        className="dev-dialog__box modal-surface"
        role="dialog"
        aria-modal="true"
        aria-labelledby="dev-mode-title"
        aria-describedby={bodyId}
      >
        <div className="dev-dialog__head">
          <span className="dev-dialog__badge" aria-hidden>
            <ShieldCheck size={18} />
          </span>
          <div className="dev-dialog__heading">
            <h2 id="dev-mode-title" className="dev-dialog__title font-display">
              {t('settings.dev_mode.unlock_title')}
            </h2>
            <p id={bodyId} className="dev-dialog__body">
              {t('settings.dev_mode.unlock_body')}
            </p>
          </div>
          <CloseButton className="round-close" iconSize={16} onClick={onClose} />
        </div>
        <form method="post" onSubmit={send}>
          <input
            ref={inputRef}
            className="field__input"
            type="password"
            aria-label={t('settings.dev_mode.password_placeholder')}
            placeholder={t('settings.dev_mode.password_placeholder')}
            autoComplete="off"
            spellCheck={false}
            disabled={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {error && (
            <p className="dev-dialog__error" role="alert">
              {'key' in error ? t(error.key) : error.text}
            </p>
          )}
          <div className="dev-dialog__buttons">
            <button type="button" className="dialog-button" disabled={busy} onClick={onClose}>
              {t('settings.confirm.cancel')}
            </button>
            <button type="submit" className="dialog-button dialog-button--primary" disabled={busy || password === ''}>
              {t('settings.dev_mode.unlock_button')}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
