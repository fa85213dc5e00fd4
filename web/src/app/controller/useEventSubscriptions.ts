import { useEffect } from 'react';
import type { UnlistenFn } from '../../api/bridge';

/**
 * Subscribes while `active` (from mount, by default) and releases when it
 * turns false and at teardown. A release that arrives after that (the shell
 * answered late) is called at once.
 */
export function useSubscriptions(subscribe: () => Promise<UnlistenFn>[], onTeardown?: () => void, active = true) {
  useEffect(() => {
    if (!active) return;
    let torn = false;
    const releases: UnlistenFn[] = [];
    for (const pending of subscribe()) {
      pending.then(
        (release) => (torn ? release() : releases.push(release)),
        () => {},
      );
    }
    return () => {
      torn = true;
      releases.forEach((release) => release());
      onTeardown?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);
}
