import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { Users } from 'lucide-react';
import { badgeText } from '../header/pushDisplay';
import { presenceText, relativeAge, type ConversationEntry } from './chatDisplay';
import { PlayerAvatar } from './PlayerAvatar';

export interface ConversationRowProps {
  entry: ConversationEntry;
  me: number | null;
  nowMs: number;
  onOpen: (peerId: number) => void;
}

/** A chat or a friend: avatar, name, the last message or the presence, and the unread count. */
export const ConversationRow = memo(function ConversationRow({ entry, me, nowMs, onOpen }: ConversationRowProps) {
  const { t } = useTranslation();
  const unread = entry.unread > 0;
  const name = entry.nickname ?? t('chat.peer', { id: entry.peerId });
  const last = entry.lastMessage;
  const preview = last ? (last.sender_id === me ? t('chat.preview_you', { text: last.text }) : last.text) : null;
  const count = badgeText(entry.unread);
  return (
    <li>
      <button type="button" className="chat-entry" onClick={() => onOpen(entry.peerId)}>
        <span className="chat-entry__avatar">
          <PlayerAvatar id={entry.peerId} name={entry.nickname} size={36} online={entry.online} />
          {entry.online !== undefined && <span className="sr-only">{entry.online ? t('chat.online') : t('chat.offline')}</span>}
        </span>
        <span className="chat-entry__text">
          <span className="chat-entry__line">
            <span className={entry.online === false && !unread ? 'chat-entry__name is-dim' : 'chat-entry__name'}>{name}</span>
            {last && <span className={unread ? 'chat-entry__age is-unread' : 'chat-entry__age'}>{relativeAge(last.created_at, nowMs)}</span>}
          </span>
          {preview !== null ? (
            <span className={unread ? 'chat-entry__preview is-unread' : 'chat-entry__preview'} dir="auto">
              {preview}
            </span>
          ) : (
            <span className={entry.online ? 'chat-entry__preview is-online' : 'chat-entry__preview'}>
              {presenceText(entry.online, entry.lastSeen, nowMs)}
            </span>
          )}
        </span>
        {count !== null && (
          <span className="chat-entry__unread" role="img" aria-label={t('chat.unread', { count: entry.unread })}>
            {count}
          </span>
        )}
      </button>
    </li>
  );
});

/** The people icon in its circle, over the teaser and the empty list. */
export function PeopleMark() {
  return (
    <span className="chat-mark" aria-hidden>
      <Users size={26} />
    </span>
  );
}

export interface ConversationListProps {
  me: number | null;
  chats: ConversationEntry[];
  friends: ConversationEntry[];
  onlineCount: number;
  nowMs: number;
  onOpen: (peerId: number) => void;
}

/** The list view: the player's id to share, then the chats and the friends without a chat. */
export function ConversationList({ me, chats, friends, onlineCount, nowMs, onOpen }: ConversationListProps) {
  const { t } = useTranslation();
  const hint = t('chat.your_id_hint');
  return (
    <div className="chat-list">
      <p className="chat-list__identity" title={hint}>
        {t('chat.your_id', { id: me ?? '—' })}
        <span className="chat-list__hint"> · {hint}</span>
      </p>
      {chats.length === 0 && friends.length === 0 ? (
        <div className="chat-panel__center">
          <PeopleMark />
          <p className="chat-panel__center-title">{t('chat.friends_empty_title')}</p>
          <p className="chat-panel__center-body">{t('chat.friends_empty_body')}</p>
        </div>
      ) : (
        <div className="chat-list__scroll">
          {chats.length > 0 && (
            <section>
              <h3 className="chat-list__section">{t('chat.chats_header')}</h3>
              <ul>
                {chats.map((entry) => (
                  <ConversationRow key={entry.peerId} entry={entry} me={me} nowMs={nowMs} onOpen={onOpen} />
                ))}
              </ul>
            </section>
          )}
          {friends.length > 0 && (
            <section>
              <h3 className="chat-list__section">
                <span>{t('chat.friends_header')}</span>
                {onlineCount > 0 && <span className="chat-list__online">{t('chat.in_game_count', { count: onlineCount })}</span>}
              </h3>
              <ul>
                {friends.map((entry) => (
                  <ConversationRow key={entry.peerId} entry={entry} me={me} nowMs={nowMs} onOpen={onOpen} />
                ))}
              </ul>
            </section>
          )}
        </div>
      )}
    </div>
  );
}
