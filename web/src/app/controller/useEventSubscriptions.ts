import { useEffect } from 'react';
import type { UnlistenFn } from '../../api/bridge';

/**
 * Subscribes at mount and releases at teardown. A release that arrives after
 * teardown (the shell answered late) is called at once.
 */
export function useSubscriptions(subscribe: () => Promise<UnlistenFn>[], onTeardown?: () => void) {
  useEffect(() => {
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
  }, []);
}
