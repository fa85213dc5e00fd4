import type { ComponentType } from 'react';
import type { Branch } from '../api/types';

/** What a branch selector's option component is given. */
export interface BranchOptionProps<Accent> {
  value: Branch;
  active: boolean;
  busy: boolean;
  onClick: () => void;
  label: string;
  accent: Accent;
}

export interface BranchChoice<Accent> {
  value: Branch;
  label: string;
  accent: Accent;
}

export interface BranchRadioGroupProps<Accent> {
  className: string;
  /** Id of the element that names the group. */
  labelledBy: string;
  current: Branch;
  busy: boolean;
  onSwitch: (branch: Branch) => void;
  choices: readonly BranchChoice<Accent>[];
  /** Draws one choice (a radio button, see `RadioSegment`). */
  option: ComponentType<BranchOptionProps<Accent>>;
}

/** A branch selector's radio group: one option per branch, the current one active, a click switches. */
export function BranchRadioGroup<Accent>({ className, labelledBy, current, busy, onSwitch, choices, option: Option }: BranchRadioGroupProps<Accent>) {
  return (
    <div className={className} role="radiogroup" aria-labelledby={labelledBy}>
      {choices.map(({ value, label, accent }) => (
        <Option key={value} value={value} active={current === value} busy={busy} onClick={() => onSwitch(value)} label={label} accent={accent} />
      ))}
    </div>
  );
}
