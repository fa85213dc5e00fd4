import { LauncherApp } from './LauncherApp';

export function LauncherRoot() {
  return <LauncherApp />;
}
