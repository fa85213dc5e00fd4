import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { TriangleAlert } from 'lucide-react';
import type { Branch } from '../api/types';
import { BranchRadioGroup, type BranchOptionProps } from '../ui/BranchRadioGroup';
import { RadioSegment } from '../ui/RadioSegment';

export interface BranchSwitchProps {
  branch: Branch;
  busy: boolean;
  onSwitch: (branch: Branch) => void;
}

type BranchSegmentProps = Omit<BranchOptionProps<boolean>, 'accent'> & { accent?: boolean };

function BranchSegment({ accent = false, ...segment }: BranchSegmentProps) {
  return <RadioSegment {...segment} className={accent ? 'branch-segment branch-segment--accent' : 'branch-segment'} />;
}

/** Live or Public Test, above the play card. */
export function BranchSwitch({ branch, busy, onSwitch }: BranchSwitchProps) {
  const { t } = useTranslation();
  const labelId = useId();
  return (
    <div className="branch-switch">
      <div className="branch-switch__line">
        <span id={labelId} className="branch-switch__label">
          {t('settings.branch.label')}
        </span>
        <BranchRadioGroup
          className="branch-switch__group"
          labelledBy={labelId}
          current={branch}
          busy={busy}
          onSwitch={onSwitch}
          option={BranchSegment}
          choices={[
            { value: 'prod', label: t('settings.branch.prod'), accent: false },
            { value: 'public_test', label: t('settings.branch.public_test'), accent: true },
          ]}
        />
      </div>
      {branch === 'public_test' && (
        <p className="branch-switch__warning">
          <TriangleAlert size={13} className="branch-switch__warning-icon" aria-hidden />
          <span>{t('settings.branch.hint_public_test')}</span>
        </p>
      )}
    </div>
  );
}
