import { useId } from 'react';
import { GitBranch } from 'lucide-react';
import type { Branch } from '../api/types';
import { RadioSegment } from '../ui/RadioSegment';

type Accent = 'internal_test' | 'dev';

interface DevBranchOptionProps {
  value: Branch;
  active: boolean;
  busy: boolean;
  onClick: () => void;
  label: string;
  accent: Accent | string;
}

function DevBranchOption({ accent, ...option }: DevBranchOptionProps) {
  const known = accent === 'internal_test' || accent === 'dev';
  return <RadioSegment {...option} className={`dev-branch__option dev-branch__option--${known ? accent : 'plain'}`} />;
}

export interface DevBranchSwitchProps {
  current: Branch;
  busy: boolean;
  onSwitch: (branch: Branch) => void;
  label: string;
  testLabel: string;
  devLabel: string;
  testHint: string;
  devHint: string;
}

/** Internal Test or Dev, for an unlocked developer. */
export function DevBranchSwitch({ current, busy, onSwitch, label, testLabel, devLabel, testHint, devHint }: DevBranchSwitchProps) {
  const labelId = useId();
  const hint = current === 'test' ? testHint : current === 'dev' ? devHint : null;
  return (
    <div className="dev-branch">
      <div className="dev-branch__head">
        <GitBranch size={18} className="settings-row__icon" aria-hidden />
        <span id={labelId} className="dev-branch__label">
          {label}
        </span>
      </div>
      <div className="dev-branch__group" role="radiogroup" aria-labelledby={labelId}>
        <DevBranchOption
          value="test"
          active={current === 'test'}
          busy={busy}
          onClick={() => onSwitch('test')}
          label={testLabel}
          accent="internal_test"
        />
        <DevBranchOption
          value="dev"
          active={current === 'dev'}
          busy={busy}
          onClick={() => onSwitch('dev')}
          label={devLabel}
          accent="dev"
        />
      </div>
      {hint && <p className="dev-branch__hint">{hint}</p>}
    </div>
  );
}
