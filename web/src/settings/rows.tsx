import { useId, type MouseEvent, type ReactNode } from 'react';
import { ChevronRight } from 'lucide-react';

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-section" aria-labelledby={id}>
      <h3 id={id} className="settings-section__title">
        {title}
      </h3>
      <div className="settings-section__rows">{children}</div>
    </section>
  );
}

export interface SettingsActionRowProps {
  icon: ReactNode;
  label: string;
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  busy?: boolean;
  danger?: boolean;
}

export function SettingsActionRow({ icon, label, onClick, busy = false, danger = false }: SettingsActionRowProps) {
  return (
    <button
      type="button"
      className={danger ? 'settings-row settings-row--action is-danger' : 'settings-row settings-row--action'}
      disabled={busy}
      aria-busy={busy || undefined}
      onClick={onClick}
    >
      <span className="settings-row__icon">{icon}</span>
      <span className="settings-row__label">{label}</span>
      <ChevronRight size={14} className="settings-row__chevron" aria-hidden />
    </button>
  );
}

export interface SettingsToggleRowProps {
  icon: ReactNode;
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}

export function SettingsToggleRow({ icon, label, hint, checked, onChange }: SettingsToggleRowProps) {
  const hintId = useId();
  return (
    <div className="settings-row settings-row--toggle">
      <span className="settings-row__icon text-dim">{icon}</span>
      <span className="settings-row__text">
        <span className="settings-row__label is-bright">{label}</span>
        {hint && (
          <span id={hintId} className="settings-row__hint">
            {hint}
          </span>
        )}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        aria-describedby={hint ? hintId : undefined}
        className={checked ? 'switch is-on' : 'switch'}
        onClick={() => onChange(!checked)}
      >
        <span className="switch__knob" aria-hidden />
      </button>
    </div>
  );
}

export function SettingsInfoRow({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div className="settings-row settings-row--info">
      <span className="settings-row__icon">{icon}</span>
      <span className="settings-row__label">{label}</span>
      <span className="settings-row__value">{value}</span>
    </div>
  );
}
