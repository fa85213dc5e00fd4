import { useTranslation } from 'react-i18next';
import { BookOpen, ExternalLink, Globe, Swords, type LucideIcon } from 'lucide-react';
import { openExternal } from '../api/shell';
import type { InAppTarget } from '../app/controller/inAppTarget';
import { inAppLinkTarget } from './linkRules';
import { armoryHost, webAppHost, wikiHost } from './linkSettings';
import './links.css';

interface Tile {
  key: 'app' | 'wiki' | 'armory';
  host: string;
  address: string;
  icon: LucideIcon;
  inApp: boolean;
}

const TILES: readonly Tile[] = [
  { key: 'app', host: webAppHost, address: `https://${webAppHost}/`, icon: Globe, inApp: false },
  { key: 'wiki', host: wikiHost, address: `https://${wikiHost}/wiki/`, icon: BookOpen, inApp: true },
  { key: 'armory', host: armoryHost, address: `https://${armoryHost}/armory/`, icon: Swords, inApp: true },
];

export interface EcosystemLinksProps {
  onOpenInternal: (target: InAppTarget) => void;
}

/** The row of tiles leading to the web application, the wiki and the armory. */
export function EcosystemLinks({ onOpenInternal }: EcosystemLinksProps) {
  const { t } = useTranslation();
  const open = (tile: Tile) => {
    const target = tile.inApp ? inAppLinkTarget(tile.address) : null;
    if (target) onOpenInternal(target);
    else openExternal(tile.address).catch(() => {});
  };
  return (
    <section className="ecosystem shadow-panel" aria-label={t('ecosystem.heading')}>
      <h2 className="ecosystem__heading">{t('ecosystem.heading')}</h2>
      <div className="ecosystem__grid">
        {TILES.map((tile) => (
          <button key={tile.key} type="button" className="ecosystem__tile" data-tile={tile.key} onClick={() => open(tile)}>
            <span className="ecosystem__icon">
              <tile.icon size={18} strokeWidth={2.2} aria-hidden />
            </span>
            <span className="ecosystem__text">
              <span className="ecosystem__label">
                {t(`ecosystem.link.${tile.key}`)}
                <ExternalLink className="ecosystem__external" size={12} aria-hidden />
              </span>
              <span className="ecosystem__host">{tile.host}</span>
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}
