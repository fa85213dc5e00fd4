import { useId } from 'react';
import { GitBranch } from 'lucide-react';
import type { Branch } from '../api/types';
import { BranchRadioGroup, type BranchOptionProps } from '../ui/BranchRadioGroup';
import { RadioSegment } from '../ui/RadioSegment';

type Accent = 'internal_test' | 'dev';

function DevBranchOption({ accent, ...option }: BranchOptionProps<Accent | string>) {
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
      <BranchRadioGroup
        className="dev-branch__group"
        labelledBy={labelId}
        current={current}
        busy={busy}
        onSwitch={onSwitch}
        option={DevBranchOption}
        choices={[
          { value: 'test', label: testLabel, accent: 'internal_test' },
          { value: 'dev', label: devLabel, accent: 'dev' },
        ]}
      />
      {hint && <p className="dev-branch__hint">{hint}</p>}
    </div>
  );
}
