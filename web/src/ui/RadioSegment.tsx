import type { Branch } from '../api/types';

export interface RadioSegmentProps {
  value: Branch;
  active: boolean;
  busy: boolean;
  onClick: () => void;
  label: string;
  className: string;
}

/**
 * One choice of a branch selector: a radio button carrying its branch name,
 * disabled while a change runs and when it is already the current one.
 */
export function RadioSegment({ value, active, busy, onClick, label, className }: RadioSegmentProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      data-branch={value}
      className={active ? `${className} is-active` : className}
      disabled={busy || active}
      onClick={onClick}
    >
      {label}
    </button>
  );
}
