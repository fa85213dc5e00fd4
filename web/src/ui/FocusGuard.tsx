import { FOCUS_GUARD_ATTRIBUTE } from './focus';

/**
 * Catches the focus as Tab leaves the frame just before it, whose keys the page never sees, and
 * sends it on round the page's controls (see tabRing.ts). It is never a stop of its own.
 */
export function FocusGuard() {
  return <span tabIndex={0} className="sr-only" aria-hidden="true" {...{ [FOCUS_GUARD_ATTRIBUTE]: '' }} />;
}
