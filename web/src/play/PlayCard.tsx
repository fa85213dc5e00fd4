import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Clock, Download, Play, RefreshCw } from 'lucide-react';
import { launcherApi } from '../api/launcherApi';
import type { Branch, PlaytimeStats, UpdateProgressEvent, UpdateStatus } from '../api/types';
import type { ServerState } from '../app/controller/useServerStatus';
import {
  derivePlayAction,
  formatPlaytime,
  formatRelativeTime,
  hasPlaytime,
  heroBackgroundFor,
  progressBarPercent,
} from './format';
import { platformLabel, statusLine } from './statusLine';

export interface PlayCardProps {
  status: UpdateStatus | null;
  isChecking: boolean;
  isLaunching: boolean;
  isRunning: boolean;
  isUpdating: boolean;
  updateProgress: UpdateProgressEvent | null;
  branch: Branch;
  serverStatus: ServerState;
  playerCount: number | null;
  playtime: PlaytimeStats | null;
  onPlay: () => void;
  onUpdate: () => void;
}

const chips: Partial<Record<Branch, string>> = {
  public_test: 'hero.branch_chip_public_test',
  test: 'hero.branch_chip_test',
  dev: 'hero.branch_chip_dev',
};

/** The game's title over a picture, the main button and the status panel. */
export function PlayCard(props: PlayCardProps) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const background = useMemo(() => heroBackgroundFor(new Date()), []);
  const [platform, setPlatform] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    launcherApi.getPlatform().then(
      (name) => live && setPlatform(name),
      () => live && setPlatform(null),
    );
    return () => {
      live = false;
    };
  }, []);

  const action = derivePlayAction(props.status);
  const busy = props.isLaunching || props.isRunning || props.isUpdating || props.isChecking;
  const enabled = !busy && action !== 'disabled';
  const onClick = () => {
    if (!enabled) return;
    if (action === 'play') props.onPlay();
    else props.onUpdate();
  };

  const line = statusLine(t, props);
  const platformText = platformLabel(t, platform);
  const chipKey = chips[props.branch];
  const playtime = playtimeText(t, props.playtime, lang);

  return (
    <section className="play-card" aria-label="Brimvale">
      <div
        className="play-card__bg hero-bg-pan"
        style={{ backgroundImage: `url(${background.image})`, backgroundPosition: background.position }}
        aria-hidden
      />
      <div className="play-card__shade" aria-hidden />
      {playtime && (
        <div className="play-card__playtime">
          <Clock size={12} aria-hidden />
          <span>{playtime}</span>
        </div>
      )}
      <div className="play-card__content">
        <div className="play-card__title-block">
          <h1 className="play-card__title font-display">Brimvale</h1>
        </div>
        <div className="play-card__row">
          <button type="button" className="play-card__button" disabled={!enabled} onClick={onClick}>
            <span className="play-card__face">
              <ButtonIcon {...props} action={action} />
              <span>{t(`hero.action.${buttonLabel(props, action)}`)}</span>
            </span>
            {/* Every label stacked invisibly in the same cell, beside a slot as wide as the widest
                icon: the button keeps the width of its longest label in the current language
                instead of jumping when the state changes. */}
            {actionLabels.map((label) => (
              <span key={label} className="play-card__face play-card__face--sizer" data-label={t(`hero.action.${label}`)} aria-hidden>
                <span className="play-card__icon-slot" />
              </span>
            ))}
          </button>
          <div className={`play-card__status play-card__status--${props.branch}`}>
            {chipKey && (
              <span className={`play-card__chip play-card__chip--${props.branch}`} aria-label={t(chipKey)}>
                {t(chipKey)}
              </span>
            )}
            <p className="play-card__line" title={line}>
              <span className="play-card__line-text">{line}</span>
              {platformText && <span className="play-card__platform"> · {platformText}</span>}
            </p>
            <ServerLine t={t} serverStatus={props.serverStatus} playerCount={props.playerCount} />
            {props.isUpdating && (
              <div className="play-card__progress" role="progressbar" aria-valuemin={0} aria-valuemax={100}
                aria-valuenow={Math.round(progressBarPercent(props.updateProgress))}>
                <div className="play-card__progress-fill" style={{ width: `${progressBarPercent(props.updateProgress)}%` }} />
              </div>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}

type T = ReturnType<typeof useTranslation>['t'];

const actionLabels = ['launching', 'running', 'updating', 'play', 'update', 'install', 'unavailable'] as const;

function buttonLabel(p: PlayCardProps, action: ReturnType<typeof derivePlayAction>): (typeof actionLabels)[number] {
  if (p.isLaunching) return 'launching';
  if (p.isRunning) return 'running';
  if (p.isUpdating) return 'updating';
  return action === 'disabled' ? 'unavailable' : action;
}

function ButtonIcon(p: PlayCardProps & { action: ReturnType<typeof derivePlayAction> }) {
  if (p.isLaunching || p.isUpdating) return <RefreshCw size={22} className="animate-spin" aria-hidden />;
  if (p.isRunning)
    return (
      <span className="play-card__running-dot" aria-hidden>
        <span className="play-card__running-ping animate-ping" />
      </span>
    );
  if (p.action === 'play') return <Play size={24} fill="currentColor" className="play-card__play-icon" aria-hidden />;
  return <Download size={22} aria-hidden />;
}

function ServerLine({ t, serverStatus, playerCount }: { t: T; serverStatus: ServerState; playerCount: number | null }) {
  return (
    <p className="play-card__server" title={t('hero.server.tooltip')}>
      <span className={`play-card__server-dot is-${serverStatus}${serverStatus === 'checking' ? ' animate-pulse' : ''}`} />
      <span className="text-muted">{t(`hero.server.${serverStatus}`)}</span>
      {serverStatus === 'online' && playerCount !== null && (
        <>
          <span className="text-muted">·</span>
          <span className="text-cyan">{t('hero.server.players', { count: playerCount })}</span>
        </>
      )}
    </p>
  );
}

function playtimeText(t: T, playtime: PlaytimeStats | null, lang: string): string {
  if (!hasPlaytime(playtime)) return '';
  const duration = formatPlaytime(playtime.total_seconds, lang);
  const relative = formatRelativeTime(playtime.last_played_at, Date.now(), lang);
  return relative ? t('hero.playtime.summary', { duration, relative }) : t('hero.playtime.total', { duration });
}
