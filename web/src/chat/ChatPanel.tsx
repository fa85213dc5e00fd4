import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, CircleAlert, LoaderCircle } from 'lucide-react';
import { useStableCallback } from '../app/controller/hooks';
import { focusables } from '../ui/focus';
import { useBackdropClose, useLayerEscape, useModalLayer } from '../ui/modal';
import { buildConversationList, countOnlineFriends, presenceText } from './chatDisplay';
import { ChatThread } from './ChatThread';
import { Composer, fitComposerHeight } from './Composer';
import { ConversationList, PeopleMark } from './ConversationList';
import { PlayerAvatar } from './PlayerAvatar';
import type { ChatLayer } from './useChat';
import { CloseButton } from '../ui/CloseButton';
import './chat.css';

export interface ChatPanelProps {
  open: boolean;
  onClose: () => void;
  chat: ChatLayer;
  /** The host's sign-in; the panel's sign-in buttons show only with it. */
  onRelogin?: () => void;
  signedOut: boolean;
}

/** How often row ages, presence ages and day labels are brought up to date while open. */
export const CLOCK_TICK_MS = 30_000;

const NO_THREAD: never[] = [];

/**
 * The side sheet for private chat: the list of chats and friends, one thread
 * with its composer, and the states of the connection. It keeps only view
 * state; the composer text outlives closing and switching threads.
 */
export function ChatPanel({ open, onClose, chat, onRelogin, signedOut }: ChatPanelProps) {
  const { t } = useTranslation();
  const [composerText, setComposerText] = useState('');
  const [shown, setShown] = useState(false);
  const [jumpVisible, setJumpVisible] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const stick = useRef(true);
  const layerRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const { activePeer } = chat;

  // A new thread starts at its bottom.
  const [threadPeer, setThreadPeer] = useState(activePeer);
  if (threadPeer !== activePeer) {
    setThreadPeer(activePeer);
    setJumpVisible(false);
    stick.current = true;
  }

  const close = useStableCallback(() => {
    chat.setActivePeer(null);
    onClose();
  });
  const backdrop = useBackdropClose(close);
  // A modal layer: nothing behind the panel takes the keyboard, and closing gives the focus back.
  const layer = useModalLayer(open, [layerRef]);

  // Escape steps back from a thread to the list, and from the list out of the panel; a press meant
  // for a dialog opened above the panel leaves it alone.
  useLayerEscape(open, layer, (e) => {
    e.preventDefault();
    if (chat.activePeer !== null) chat.setActivePeer(null);
    else onClose();
  });

  // Each opening: the clock, both lists once, the slide-in and the focus.
  useEffect(() => {
    if (!open) {
      setShown(false);
      return;
    }
    setNow(Date.now());
    const clock = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    void chat.refreshConversations();
    void chat.refreshSocial();
    const frame = requestAnimationFrame(() => {
      setShown(true);
      const panel = panelRef.current;
      if (panel && !panel.contains(document.activeElement)) focusables(panel)[0]?.focus();
    });
    return () => {
      clearInterval(clock);
      cancelAnimationFrame(frame);
    };
    // The operations keep their identity; only an opening counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // With a thread in view, the composer takes the focus.
  useEffect(() => {
    if (open && shown && activePeer !== null) inputRef.current?.focus();
  }, [open, shown, activePeer]);

  const nicknames = useMemo(() => {
    const map = new Map<number, string>();
    for (const f of chat.friends) if (typeof f.nickname === 'string' && f.nickname.trim() !== '') map.set(f.player_id, f.nickname);
    return map;
  }, [chat.friends]);
  const list = useMemo(() => buildConversationList(chat.friends, chat.conversations), [chat.friends, chat.conversations]);
  const onlineCount = useMemo(() => countOnlineFriends(chat.friends), [chat.friends]);

  const openRow = useStableCallback((peerId: number) => {
    stick.current = true;
    void chat.openConversation(peerId);
  });

  const retry = useStableCallback((peer: number, clientId: string) => void chat.retry(peer, clientId));

  const sendComposer = () => {
    const trimmed = composerText.trim();
    if (activePeer === null || trimmed === '') return;
    stick.current = true;
    void chat.send(activePeer, trimmed);
    setComposerText('');
    requestAnimationFrame(() => {
      fitComposerHeight(inputRef.current);
      inputRef.current?.focus();
    });
  };

  if (!open) return null;

  const nameOf = (id: number) => nicknames.get(id) ?? t('chat.peer', { id });
  const activeFriend = activePeer === null ? undefined : chat.friends.find((f) => f.player_id === activePeer);

  let body;
  if (signedOut) {
    body = (
      <div className="chat-panel__center">
        <PeopleMark />
        <p className="chat-panel__center-title">{t('chat.teaser_title')}</p>
        <p className="chat-panel__center-body chat-panel__teaser-body">{t('chat.teaser_body')}</p>
        {onRelogin && (
          <button type="button" className="chat-button" onClick={onRelogin}>
            {t('settings.account.sign_in')}
          </button>
        )}
      </div>
    );
  } else if (activePeer === null) {
    body = (
      <ConversationList
        me={chat.me}
        chats={list.chats}
        friends={list.friends}
        onlineCount={onlineCount}
        nowMs={now}
        onOpen={openRow}
      />
    );
  } else {
    body = (
      <>
        <ChatThread
          key={activePeer}
          peer={activePeer}
          peerName={nameOf(activePeer)}
          peerNickname={nicknames.get(activePeer) ?? null}
          messages={chat.threads.get(activePeer) ?? NO_THREAD}
          me={chat.me}
          nicknames={nicknames}
          hasMore={chat.hasMore.get(activePeer) === true}
          loadingOlder={chat.loadingOlder.get(activePeer) === true}
          loadingThread={chat.loadingThread.get(activePeer) === true}
          now={now}
          onLoadOlder={chat.loadOlder}
          onRetry={retry}
          stick={stick}
          jumpVisible={jumpVisible}
          setJumpVisible={setJumpVisible}
        />
        <Composer text={composerText} onTextChange={setComposerText} onSend={sendComposer} inputRef={inputRef} />
      </>
    );
  }

  return (
    <div ref={layerRef} className="chat-layer">
      <div className={shown ? 'chat-backdrop is-shown' : 'chat-backdrop'} {...backdrop} />
      <aside
        ref={panelRef}
        className={shown ? 'chat-panel is-shown' : 'chat-panel'}
        role="dialog"
        aria-modal="true"
        aria-label={t('chat.title')}
      >
        <header className="chat-panel__head">
          {activePeer !== null && !signedOut ? (
            <>
              <button
                type="button"
                className="chat-panel__tool ecosystem-control-surface"
                aria-label={t('chat.back')}
                title={t('chat.back')}
                onClick={() => chat.setActivePeer(null)}
              >
                <ArrowLeft size={16} aria-hidden />
              </button>
              <PlayerAvatar id={activePeer} name={nicknames.get(activePeer)} size={30} online={activeFriend?.online === true ? true : activeFriend ? false : undefined} />
              <div className="chat-panel__peer">
                <p className="chat-panel__peer-name font-display">{nameOf(activePeer)}</p>
                {activeFriend && (
                  <p className={activeFriend.online ? 'chat-panel__presence is-online' : 'chat-panel__presence'}>
                    {presenceText(activeFriend.online, activeFriend.last_seen, now)}
                  </p>
                )}
              </div>
            </>
          ) : (
            <div className="chat-panel__title-row">
              <h2 className="chat-panel__title font-display">{t('chat.title')}</h2>
              <span
                className={chat.connected ? 'chat-panel__status is-connected' : 'chat-panel__status'}
                title={chat.connected ? t('chat.connected') : t('chat.reconnecting')}
              >
                <span className="sr-only">{chat.connected ? t('chat.connected') : t('chat.reconnecting')}</span>
              </span>
            </div>
          )}
          <CloseButton className="chat-panel__tool ecosystem-control-surface" iconSize={16} titled onClick={close} />
        </header>
        {!chat.connected && !signedOut && (
          <div className="chat-panel__strip" role="status">
            {chat.needsRelogin ? (
              <>
                <CircleAlert size={12} className="chat-panel__strip-alert" aria-hidden />
                <span>{t('chat.session_stale')}</span>
                {onRelogin && (
                  <button type="button" className="chat-button chat-button--small" onClick={onRelogin}>
                    {t('chat.sign_in_again')}
                  </button>
                )}
              </>
            ) : (
              <>
                <LoaderCircle size={12} className="animate-spin motion-reduce-still" aria-hidden />
                <span>{t('chat.reconnecting')}</span>
              </>
            )}
          </div>
        )}
        <div className="chat-panel__body">{body}</div>
      </aside>
    </div>
  );
}
