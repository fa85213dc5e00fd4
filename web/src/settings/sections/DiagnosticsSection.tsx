import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FileText, RefreshCw, ShieldCheck } from 'lucide-react';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import { useMountedRef } from '../../app/controller/hooks';
import type { DrawerActions } from '../drawerActions';
import { verifyResultFor, type VerifyResult } from '../drawerText';
import { SettingsActionRow, SettingsSection } from '../rows';
import { VerifyResultNotice } from '../VerifyResultNotice';

export interface Verification {
  /** The last result, shown until the next verification starts, the drawer closes or the install goes. */
  result: VerifyResult | null;
  verify: () => Promise<void>;
  /** Hides the shown result (the drawer closed). */
  clear: () => void;
  /** The install the result describes is gone: hides it, and drops one still awaited. */
  installGone: () => void;
}

/** The game-file verification under the drawer's busy marker "verify". */
export function useVerification(actions: DrawerActions): Verification {
  const mounted = useMountedRef();
  const [result, setResult] = useState<VerifyResult | null>(null);
  // Moves on when the install goes, so that a verification answered later is not shown.
  const installGeneration = useRef(0);

  const verify = async () => {
    if (!actions.claim('verify')) return;
    setResult(null);
    const mine = installGeneration.current;
    let outcome: VerifyResult;
    try {
      outcome = verifyResultFor(await launcherApi.verifyInstall());
    } catch (err) {
      outcome = { tone: 'error', text: errorText(err) };
    }
    actions.release('verify');
    if (!mounted.current) return;
    if (mine === installGeneration.current) setResult(outcome);
  };

  const clear = () => setResult(null);

  const installGone = () => {
    installGeneration.current += 1;
    if (mounted.current) setResult(null);
  };

  return { result, verify, clear, installGone };
}

export interface DiagnosticsSectionProps {
  verification: Verification;
  actions: DrawerActions;
}

/** Checking the game's files, and the logs folder. */
export function DiagnosticsSection({ verification, actions }: DiagnosticsSectionProps) {
  const { t } = useTranslation();
  const verifying = actions.busy === 'verify';
  const { result } = verification;
  return (
    <SettingsSection title={t('settings.section.diagnostics')}>
      <SettingsActionRow
        icon={verifying ? <RefreshCw size={18} className="animate-spin motion-reduce-still" aria-hidden /> : <ShieldCheck size={18} aria-hidden />}
        label={verifying ? t('settings.verify.checking') : t('settings.action.verify_install')}
        busy={verifying}
        onClick={() => void verification.verify()}
      />
      {result && !verifying && (
        <VerifyResultNotice tone={result.tone} message={'text' in result ? result.text : t(result.key, { count: result.count })} />
      )}
      <SettingsActionRow
        icon={<FileText size={18} aria-hidden />}
        label={t('settings.action.open_logs')}
        busy={actions.busy === 'open_logs'}
        onClick={() => void actions.run('open_logs', launcherApi.openLogsFolder)}
      />
    </SettingsSection>
  );
}
