import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleAlert, RotateCw } from 'lucide-react';
import type { ThreadMessage } from './chatMessages';
import { timeLabel } from './chatDisplay';
import { PlayerAvatar } from './PlayerAvatar';

export interface MessageBubbleProps {
  msg: ThreadMessage;
  mine: boolean;
  /** Follows a message of the same sender within five minutes: no avatar, no time, a small gap. */
  grouped: boolean;
  senderName?: string | null;
  onRetry: (clientId: string) => void;
}

/** One message: the player's own at the right, the others' at the left with the sender's avatar. */
export const MessageBubble = memo(function MessageBubble({ msg, mine, grouped, senderName, onRetry }: MessageBubbleProps) {
  const { t, i18n } = useTranslation();
  const time = timeLabel(msg.created_at, i18n.language);
  const classes = ['chat-message', mine ? 'is-mine' : 'is-theirs', grouped ? 'is-grouped' : ''].join(' ');
  const bubble = ['chat-bubble', msg.status === 'pending' ? 'is-pending' : '', msg.status === 'failed' ? 'is-failed' : ''].join(' ');
  return (
    <div className={classes}>
      {!mine && (
        <span className="chat-message__avatar">{!grouped && <PlayerAvatar id={msg.sender_id} name={senderName} size={28} />}</span>
      )}
      <div className="chat-message__column">
        <p className={bubble} dir="auto" title={time || undefined}>
          {msg.text}
        </p>
        {msg.status === 'failed' ? (
          <button type="button" className="chat-message__retry" onClick={() => onRetry(msg.client_id)}>
            <CircleAlert size={12} aria-hidden />
            {t('chat.failed_retry')}
            <RotateCw size={12} aria-hidden />
          </button>
        ) : (
          !grouped && time && <span className="chat-message__time">{time}</span>
        )}
      </div>
    </div>
  );
});
