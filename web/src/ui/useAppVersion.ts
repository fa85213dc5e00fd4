import { useEffect, useState } from 'react';
import { appVersion } from '../api/shell';

/** The application's version, asked of the shell once per mount; "?" until known or when refused. */
export function useAppVersion(): string {
  const [version, setVersion] = useState('?');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && typeof v === 'string' && v !== '' && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
