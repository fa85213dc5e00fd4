import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, ExternalLink } from 'lucide-react';
import { openExternal } from '../api/shell';
import type { InAppTarget } from '../app/controller/inAppTarget';
import { useModalLayer } from '../ui/modal';
import { CloseButton } from '../ui/CloseButton';
import { FocusGuard } from '../ui/FocusGuard';
import './links.css';

/**
 * What the framed site may do: run its scripts, keep its own origin (sign-in, storage), send its
 * forms and open windows of its own. Not granted: navigating the launcher's page.
 */
export const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox';

export interface InAppBrowserProps {
  target: InAppTarget | null;
  onClose: () => void;
}

/** The wiki or the armory in a frame over the whole window. */
export function InAppBrowser({ target, onClose }: InAppBrowserProps) {
  const { t } = useTranslation();
  const overlay = useRef<HTMLDivElement>(null);
  // Nothing behind the browser takes the keyboard (the status message above it stays live); closing
  // gives the focus back to what opened it.
  useModalLayer(target !== null, [overlay], { statusAbove: true });
  if (!target) return null;
  const openOutside = t('browser.open_external', 'Open externally');
  return (
    <div ref={overlay} className="in-app-browser" role="dialog" aria-modal="true" aria-label={target.title}>
      <div className="in-app-browser__bar shadow-panel">
        <button type="button" className="ecosystem-control-surface in-app-browser__back" onClick={onClose}>
          <ArrowLeft size={17} aria-hidden />
          {t('browser.back', 'Back')}
        </button>
        <div className="in-app-browser__titles">
          <p className="in-app-browser__title font-display">{target.title}</p>
          <p className="in-app-browser__url">{target.url}</p>
        </div>
        <button
          type="button"
          className="ecosystem-control-surface in-app-browser__button"
          aria-label={openOutside}
          title={openOutside}
          onClick={() => openExternal(target.url).catch(() => {})}
        >
          <ExternalLink size={17} aria-hidden />
        </button>
        <CloseButton className="ecosystem-control-surface in-app-browser__button" iconSize={18} titled onClick={onClose} />
      </div>
      {/* Keyed by the address: a new page starts a new frame with no history. */}
      <iframe
        key={target.url}
        className="in-app-browser__frame"
        src={target.url}
        title={target.title}
        referrerPolicy="no-referrer-when-downgrade"
        sandbox={FRAME_SANDBOX}
      />
      <FocusGuard />
    </div>
  );
}
