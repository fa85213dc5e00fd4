import { useEffect } from 'react';
import { keepTabInPage } from '../ui/tabRing';
import { LauncherApp } from './LauncherApp';

export function LauncherRoot() {
  // The window has nothing of its own to take the focus: Tab goes round the page's controls.
  useEffect(keepTabInPage, []);
  return <LauncherApp />;
}
