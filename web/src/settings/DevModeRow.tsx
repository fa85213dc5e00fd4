import { ChevronRight, Lock, LockOpen } from 'lucide-react';

export interface DevModeRowProps {
  unlocked: boolean;
  busy: boolean;
  onUnlockClick: () => void;
  onLockClick: () => void;
  lockLabel: string;
  lockedLabel: string;
  unlockedLabel: string;
  actionLabel: string;
}

export function DevModeRow(p: DevModeRowProps) {
  if (!p.unlocked) {
    return (
      <button type="button" className="settings-row settings-row--action dev-row" onClick={p.onUnlockClick}>
        <span className="settings-row__icon">
          <Lock size={18} aria-hidden />
        </span>
        <span className="dev-row__text">
          <span className="settings-row__label">{p.actionLabel}</span>
          <span className="dev-row__state">{p.lockedLabel}</span>
        </span>
        <ChevronRight size={14} className="settings-row__chevron" aria-hidden />
      </button>
    );
  }
  return (
    <div className="settings-row dev-row is-unlocked">
      <span className="settings-row__icon text-cyan">
        <LockOpen size={18} aria-hidden />
      </span>
      <span className="dev-row__text">
        <span className="settings-row__label">{p.actionLabel}</span>
        <span className="dev-row__state is-unlocked">{p.unlockedLabel}</span>
      </span>
      <button type="button" className="dev-row__lock" disabled={p.busy} onClick={p.onLockClick}>
        {p.lockLabel}
      </button>
    </div>
  );
}
