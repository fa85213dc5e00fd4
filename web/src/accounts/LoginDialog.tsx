import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FlaskConical, LogIn } from 'lucide-react';
import { errorText } from '../api/bridge';
import { launcherApi } from '../api/launcherApi';
import type { Branch, PlayerSession } from '../api/types';
import { useBackdropClose, useModal } from '../ui/modal';
import { useMountedRef } from '../app/controller/hooks';
import { loginErrorFor, type LoginError } from './loginError';
import { CloseButton } from '../ui/CloseButton';
import './accounts.css';

export interface LoginDialogProps {
  open: boolean;
  onClose: () => void;
  onLoggedIn: (session: PlayerSession) => void;
  branch: Branch;
}

const notices: Partial<Record<Branch, string>> = {
  public_test: 'login.public_test_notice',
  test: 'login.test_notice',
};

/**
 * The e-mail and password form. The password lives only in the form's own
 * state, which is dropped whenever the dialog closes; it goes nowhere but the
 * one "player_login" call.
 */
export function LoginDialog({ open, onClose, onLoggedIn, branch }: LoginDialogProps) {
  const mounted = useMountedRef();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<LoginError | null>(null);
  // One sign-in at a time, also across a close and a new opening.
  const inFlight = useRef(false);
  const opening = useRef(0);
  const latest = useRef({ onLoggedIn, branch, open });
  latest.current = { onLoggedIn, branch, open };

  useEffect(() => {
    if (open) opening.current += 1;
    setError(null);
    setBusy(inFlight.current);
  }, [open]);

  const submit = (email: string, password: string) => {
    if (inFlight.current || email === '' || password === '') return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    const mine = opening.current;
    const asked = latest.current.branch;
    launcherApi.playerLogin(email.trim(), password).then(
      (session) => {
        inFlight.current = false;
        // Busy stays until the controller closes the dialog.
        latest.current.onLoggedIn(session);
      },
      (err) => {
        inFlight.current = false;
        if (!mounted.current) return;
        setBusy(false);
        if (latest.current.open && mine === opening.current) setError(loginErrorFor(errorText(err), asked));
      },
    );
  };

  if (!open) return null;
  return <LoginBox busy={busy} error={error} branch={branch} onClose={onClose} onSubmit={submit} />;
}

interface LoginBoxProps {
  busy: boolean;
  error: LoginError | null;
  branch: Branch;
  onClose: () => void;
  onSubmit: (email: string, password: string) => void;
}

function LoginBox({ busy, error, branch, onClose, onSubmit }: LoginBoxProps) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const overlayRef = useRef<HTMLDivElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const emailId = useId();
  const passwordId = useId();
  const backdrop = useBackdropClose(onClose);
  useModal(true, overlayRef, onClose);
  // After useModal has noted the opener, so that closing gives the focus back to it.
  useLayoutEffect(() => emailRef.current?.focus(), []);

  const send = (e: FormEvent) => {
    e.preventDefault();
    onSubmit(email, password);
  };
  const notice = branch === 'prod' ? null : (notices[branch] ?? 'login.dev_notice');

  return (
    <div ref={overlayRef} className="modal-overlay login-overlay" {...backdrop}>
      <div className="login-box modal-surface" role="dialog" aria-modal="true" aria-labelledby="login-title">
        <div className="login-box__head">
          <h2 id="login-title" className="login-box__title font-display">
            {t('login.title')}
          </h2>
          <CloseButton className="round-close round-close--bordered" iconSize={16} onClick={onClose} />
        </div>
        {/* No action and no field names: the form can never carry the password into an address. */}
        <form className="login-box__form" method="post" onSubmit={send}>
          <p className="login-box__subtitle">{t('login.subtitle')}</p>
          {notice && (
            <p className="login-box__notice">
              <FlaskConical size={14} className="login-box__notice-icon" aria-hidden />
              <span>{t(notice)}</span>
            </p>
          )}
          <label className="field" htmlFor={emailId}>
            <span className="field__label">{t('login.email')}</span>
            <input
              ref={emailRef}
              id={emailId}
              className="field__input"
              type="email"
              required
              autoComplete="username"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="field" htmlFor={passwordId}>
            <span className="field__label">{t('login.password')}</span>
            <input
              id={passwordId}
              className="field__input"
              type="password"
              required
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {error && (
            <p className="login-box__error" role="alert">
              {'key' in error ? t(error.key) : error.text}
            </p>
          )}
          <button type="submit" className="login-box__submit" disabled={busy || email === '' || password === ''}>
            <LogIn size={16} aria-hidden />
            {busy ? t('login.signing_in') : t('login.submit')}
          </button>
        </form>
      </div>
    </div>
  );
}
