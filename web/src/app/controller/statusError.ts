export type StatusBannerKind =
  | 'network_status'
  | 'branch_unauthorized'
  | 'branch_not_configured'
  | 'test_branch_unauthorized'
  | 'test_branch_not_configured';

export type BannerKind = StatusBannerKind | 'network_news';

export interface ErrorBannerState {
  kind: BannerKind;
  detail: string;
  onRetry: () => void;
}

/** Banner kind for a failed status check, from its error text. */
export function classifyStatusError(text: string): StatusBannerKind {
  const lower = text.toLowerCase();
  if (text.includes('test branch token rejected')) return 'test_branch_unauthorized';
  if (text.includes('test branch not configured')) return 'test_branch_not_configured';
  if (text.includes('branch token rejected')) return 'branch_unauthorized';
  if (text.includes('branch not configured')) return 'branch_not_configured';
  if (lower.includes('dev branch token rejected')) return 'branch_unauthorized';
  if (lower.includes('dev branch not configured')) return 'branch_not_configured';
  return 'network_status';
}
