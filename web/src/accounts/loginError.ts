import type { Branch } from '../api/types';

export type LoginError = { key: 'login.non_prod_invalid' } | { text: string };

/**
 * What the sign-in dialog shows for a refused sign-in: on the internal and
 * test branches a rejected password gets the branch-specific hint, every
 * other text shows as the back end wrote it.
 */
export function loginErrorFor(text: string, branch: Branch): LoginError {
  if (branch !== 'prod' && text.toLowerCase().includes('invalid email or password')) return { key: 'login.non_prod_invalid' };
  return { text };
}
