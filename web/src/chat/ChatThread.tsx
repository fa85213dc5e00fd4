import { memo, useCallback, useLayoutEffect, useMemo, useRef, type MutableRefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, LoaderCircle } from 'lucide-react';
import { messageKey, type ThreadMessage } from './chatMessages';
import { dayLabel, isGroupedWithPrevious, startsNewDay } from './chatDisplay';
import { MessageBubble } from './MessageBubble';
import { PlayerAvatar } from './PlayerAvatar';
import { useVirtualRows } from './useVirtualRows';

export interface ChatThreadProps {
  peer: number;
  peerName: string;
  peerNickname: string | null;
  messages: readonly ThreadMessage[];
  me: number | null;
  nicknames: ReadonlyMap<number, string>;
  hasMore: boolean;
  loadingOlder: boolean;
  loadingThread: boolean;
  now: number;
  onLoadOlder: (peer: number) => Promise<void>;
  onRetry: (peer: number, clientId: string) => void;
  /** Follow new messages; the panel's, shared by every thread. */
  stick: MutableRefObject<boolean>;
  jumpVisible: boolean;
  setJumpVisible: (visible: boolean) => void;
}

/** Distance from the bottom under which the thread follows new messages. */
export const STICK_DISTANCE_PX = 48;

/** Farthest jump to the latest message that is animated. */
const SMOOTH_JUMP_MAX_PX = 600;

const prefersReducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

interface RowProps {
  msg: ThreadMessage;
  separator: string | null;
  grouped: boolean;
  mine: boolean;
  senderName: string | null;
  onRetry: (clientId: string) => void;
}

const ThreadRow = memo(function ThreadRow({ msg, separator, grouped, mine, senderName, onRetry }: RowProps) {
  return (
    <div className={grouped ? 'chat-row is-grouped' : 'chat-row'}>
      {separator !== null && (
        <div className="chat-day">
          <span className="chat-day__pill">{separator}</span>
        </div>
      )}
      <MessageBubble msg={msg} mine={mine} grouped={grouped} senderName={senderName} onRetry={onRetry} />
    </div>
  );
});

/** A message holds still on screen by its bubble: the day heading and gaps above it may change. */
const bubbleTop = (row: HTMLElement) => {
  const bubble = row.querySelector('.chat-bubble');
  return bubble ? bubble.getBoundingClientRect().top - row.getBoundingClientRect().top : 0;
};

/** A guess at a row's height before it is drawn: a bubble line holds about 38 characters. */
const estimateFor = (messages: readonly ThreadMessage[]) => (i: number) =>
  40 + 20 * Math.max(0, Math.ceil(messages[i].text.length / 38) - 1);

/** The message area of the open thread: the messages in a scrolling live log, and its jump button. */
export function ChatThread(props: ChatThreadProps) {
  const { peer, messages, me, stick, setJumpVisible } = props;
  const { t, i18n } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => messages.map(messageKey), [messages]);
  const estimate = useMemo(() => estimateFor(messages), [messages]);
  const rows = useVirtualRows({ scroller, content, keys, estimate, stick, anchorPoint: bubbleTop });
  const { onRetry, onLoadOlder } = props;
  const retry = useCallback((clientId: string) => onRetry(peer, clientId), [onRetry, peer]);

  const lastId = messages.length > 0 ? messages[messages.length - 1].message_id : 0;
  const seen = useRef<{ peer: number; lastId: number } | null>(null);
  // A new last message follows the bottom while the player is there, else shows the jump button.
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { peer, lastId };
    if (before && before.peer === peer && before.lastId === lastId) return;
    if (stick.current) {
      const el = scroller.current;
      if (el) el.scrollTop = el.scrollHeight;
      setJumpVisible(false);
    } else {
      setJumpVisible(true);
    }
  }, [peer, lastId, stick, setJumpVisible]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE_PX;
    stick.current = near;
    if (near) setJumpVisible(false);
    rows.onScroll();
  };

  const jump = () => {
    const el = scroller.current;
    if (!el) return;
    stick.current = true;
    setJumpVisible(false);
    // Smooth over the rows already drawn; from further up, where heights are still estimates
    // that change under a running animation, straight to the bottom.
    const distance = el.scrollHeight - el.clientHeight - el.scrollTop;
    const smooth = !prefersReducedMotion() && distance <= SMOOTH_JUMP_MAX_PX;
    el.scrollTo({ top: el.scrollHeight, behavior: smooth ? 'smooth' : 'auto' });
  };

  const loadEarlier = () => {
    rows.holdPosition();
    void onLoadOlder(peer);
  };

  const drawn: JSX.Element[] = [];
  for (let i = rows.start; i < rows.end; i++) {
    const msg = messages[i];
    const prev = i > 0 ? messages[i - 1] : undefined;
    drawn.push(
      <ThreadRow
        key={keys[i]}
        msg={msg}
        separator={startsNewDay(prev, msg) ? dayLabel(msg.created_at, props.now, i18n.language) || null : null}
        grouped={isGroupedWithPrevious(prev, msg)}
        mine={msg.sender_id === me}
        senderName={props.nicknames.get(msg.sender_id) ?? null}
        onRetry={retry}
      />,
    );
  }

  return (
    <div className="chat-thread">
      <div
        ref={scroller}
        className="chat-thread__scroll"
        role="log"
        aria-live="polite"
        aria-label={props.peerName}
        tabIndex={0}
        onScroll={onScroll}
      >
        {props.hasMore && (
          <button type="button" className="chat-thread__earlier" disabled={props.loadingOlder} onClick={loadEarlier}>
            {props.loadingOlder && <LoaderCircle size={11} className="animate-spin motion-reduce-still" aria-hidden />}
            {t('chat.load_earlier')}
          </button>
        )}
        {messages.length === 0 ? (
          props.loadingThread ? (
            <div className="chat-thread__center">
              <LoaderCircle size={20} className="chat-spinner animate-spin motion-reduce-still" aria-hidden />
            </div>
          ) : (
            <div className="chat-thread__center chat-thread__empty">
              <PlayerAvatar id={peer} name={props.peerNickname} size={48} />
              <p className="chat-thread__empty-name">{props.peerName}</p>
              <p className="chat-thread__empty-text">{t('chat.thread_empty')}</p>
            </div>
          )
        ) : (
          <div ref={content} className="chat-thread__rows" style={{ paddingTop: rows.padTop, paddingBottom: rows.padBottom }}>
            {drawn}
          </div>
        )}
      </div>
      {props.jumpVisible && (
        <button
          type="button"
          className="chat-thread__jump motion-reduce-no-zoom"
          aria-label={t('chat.jump_latest')}
          title={t('chat.jump_latest')}
          onClick={jump}
        >
          <ChevronDown size={18} aria-hidden />
        </button>
      )}
    </div>
  );
}
