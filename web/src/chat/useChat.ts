// The chat data layer: conversations, friends, the threads the player has
// seen or received, and sending with pending, sent and failed states. The
// back end holds the long poll to the chat service and reports new messages
// and the connection as events; the page never polls for messages.
//
// Every answer is tied to the account it was asked for: an account
// generation, raised by every clear and every start, is taken before a call
// and compared when its answer comes, so that a late answer for the previous
// account never lands in the current one.
import { useEffect, useMemo, useRef, useState } from 'react';
import { launcherApi } from '../api/launcherApi';
import type { ChatMessage, ChatStatePayload, Conversation, FriendSummary } from '../api/types';
import { useStableCallback } from '../app/controller/hooks';
import { useSubscriptions } from '../app/controller/useEventSubscriptions';
import {
  compareChatMessages,
  isSendableChatText,
  mergeChatMessage,
  mergeChatMessages,
  newClientMessageId,
  peerOfMessage,
  prependOlderPage,
  type ThreadMessage,
} from './chatMessages';

export const FRIENDS_POLL_MS = 30_000;

export interface ChatOptions {
  onIncoming?: (incoming: { peerId: number }) => void;
  isConversationVisible?: (peerId: number) => boolean;
  accountKey: number | null;
}

type PeerMap<T> = ReadonlyMap<number, T>;

export interface ChatLayer {
  available: boolean;
  connected: boolean;
  needsRelogin: boolean;
  me: number | null;
  conversations: Conversation[];
  friends: FriendSummary[];
  threads: PeerMap<ThreadMessage[]>;
  hasMore: PeerMap<boolean>;
  loadingOlder: PeerMap<boolean>;
  loadingThread: PeerMap<boolean>;
  activePeer: number | null;
  totalUnread: number;
  openConversation: (peerId: number) => Promise<void>;
  setActivePeer: (peerId: number | null) => void;
  send: (peerId: number, text: string) => Promise<void>;
  retry: (peerId: number, clientId: string) => Promise<void>;
  loadOlder: (peerId: number) => Promise<void>;
  refreshConversations: () => Promise<void>;
  refreshSocial: () => Promise<void>;
  clearAccountState: () => void;
}

// Shared empty values, so that clearing an already clear layer renders nothing new.
const NO_LIST: never[] = [];
const NO_PEERS: PeerMap<never> = new Map<number, never>();

const listOf = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : NO_LIST);

const withPeer = <T>(map: PeerMap<T>, peer: number, value: T): PeerMap<T> => new Map(map).set(peer, value);

const largestServiceId = (messages: readonly ChatMessage[]) =>
  messages.reduce((max, m) => (m.message_id > max ? m.message_id : max), 0);

export function useChat(enabled: boolean, options: ChatOptions): ChatLayer {
  const [available, setAvailable] = useState(false);
  const [me, setMe] = useState<number | null>(null);
  const [connected, setConnected] = useState(false);
  const [needsRelogin, setNeedsRelogin] = useState(false);
  const [conversations, setConversations] = useState<Conversation[]>(NO_LIST);
  const [friends, setFriends] = useState<FriendSummary[]>(NO_LIST);
  const [threads, setThreads] = useState<PeerMap<ThreadMessage[]>>(NO_PEERS);
  const [hasMore, setHasMore] = useState<PeerMap<boolean>>(NO_PEERS);
  const [loadingOlder, setLoadingOlder] = useState<PeerMap<boolean>>(NO_PEERS);
  const [loadingThread, setLoadingThread] = useState<PeerMap<boolean>>(NO_PEERS);
  const [activePeer, setActivePeerState] = useState<number | null>(null);
  // Raised by a clear from outside: the start-up runs again, also for the same account.
  const [restarts, setRestarts] = useState(0);

  const generation = useRef(0);
  const meRef = useRef<number | null>(null);
  const branchRef = useRef('prod');
  const activePeerRef = useRef<number | null>(null);
  const threadsRef = useRef(threads);
  threadsRef.current = threads;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const olderInFlight = useRef(new Set<number>());
  const sendsInFlight = useRef(new Set<string>());
  const newest = useRef({ conversations: 0, social: 0 });

  /** A check that stays true while the account of this moment is still the current one. */
  const stamp = () => {
    const mine = generation.current;
    return () => mine === generation.current;
  };

  const reset = () => {
    generation.current += 1;
    meRef.current = null;
    activePeerRef.current = null;
    olderInFlight.current.clear();
    sendsInFlight.current.clear();
    setAvailable(false);
    setMe(null);
    setConnected(false);
    setNeedsRelogin(false);
    setConversations(NO_LIST);
    setFriends(NO_LIST);
    setThreads(NO_PEERS);
    setHasMore(NO_PEERS);
    setLoadingOlder(NO_PEERS);
    setLoadingThread(NO_PEERS);
    setActivePeerState(null);
  };

  const updateThread = (peer: number, change: (thread: ThreadMessage[]) => ThreadMessage[]) =>
    setThreads((all) => withPeer(all, peer, change(all.get(peer) ?? NO_LIST)));

  /** Fetches a list; only the answer to the newest request, for the current account, is applied. */
  const refreshList = async <T,>(kind: keyof typeof newest.current, fetch: () => Promise<T>, apply: (answer: T) => void) => {
    const live = stamp();
    const mine = ++newest.current[kind];
    try {
      const answer = await fetch();
      if (live() && mine === newest.current[kind]) apply(answer);
    } catch {
      // The list keeps what it showed.
    }
  };

  const refreshConversations = useStableCallback(() =>
    refreshList('conversations', launcherApi.chatConversations, (page) => setConversations(listOf(page?.conversations))),
  );

  const refreshSocial = useStableCallback(() =>
    refreshList('social', launcherApi.chatSocial, (snapshot) => setFriends(listOf(snapshot?.friends))),
  );

  /** Marks a peer's messages read up to an id; true when the service took it for this account. */
  const acknowledge = async (peer: number, upTo: number) => {
    const live = stamp();
    try {
      await launcherApi.chatAck(peer, upTo);
      return live();
    } catch {
      return false;
    }
  };

  const setActivePeer = useStableCallback((peer: number | null) => {
    activePeerRef.current = peer;
    setActivePeerState(peer);
  });

  const openConversation = useStableCallback(async (peer: number) => {
    setActivePeer(peer);
    const live = stamp();
    setLoadingThread((m) => withPeer(m, peer, true));
    try {
      const page = await launcherApi.chatHistory(peer, null);
      if (!live()) return;
      const fetched = listOf(page?.messages).slice().sort(compareChatMessages);
      updateThread(peer, (thread) => mergeChatMessages(thread, fetched));
      setHasMore((m) => withPeer(m, peer, page?.has_more === true));
      const upTo = largestServiceId(fetched);
      if (upTo > 0) {
        await acknowledge(peer, upTo);
        if (live()) await refreshConversations();
      }
    } catch {
      // The thread stays as it was.
    } finally {
      if (live()) setLoadingThread((m) => withPeer(m, peer, false));
    }
  });

  const loadOlder = useStableCallback(async (peer: number) => {
    const oldest = (threadsRef.current.get(peer) ?? NO_LIST).find((m) => m.message_id > 0);
    if (!oldest || olderInFlight.current.has(peer)) return;
    olderInFlight.current.add(peer);
    const live = stamp();
    setLoadingOlder((m) => withPeer(m, peer, true));
    try {
      const page = await launcherApi.chatHistory(peer, oldest.message_id);
      if (!live()) return;
      const fetched = listOf(page?.messages).slice().sort(compareChatMessages);
      updateThread(peer, (thread) => prependOlderPage(thread, fetched));
      setHasMore((m) => withPeer(m, peer, page?.has_more === true));
    } catch {
      // The thread stays as it was.
    } finally {
      if (live()) {
        olderInFlight.current.delete(peer);
        setLoadingOlder((m) => withPeer(m, peer, false));
      }
    }
  });

  /** Sends a message already in the thread under `clientId`; the reply or a failure marks it. */
  const sendStep = async (peer: number, text: string, clientId: string) => {
    const live = stamp();
    sendsInFlight.current.add(clientId);
    try {
      const ack = await launcherApi.chatSend(peer, text, clientId);
      if (!live()) return;
      const sent: ThreadMessage = {
        message_id: ack.message_id,
        client_id: ack.client_id,
        branch: ack.branch,
        sender_id: ack.sender_id,
        recipient_id: ack.recipient_id,
        text,
        created_at: ack.created_at,
        status: 'sent',
      };
      updateThread(peer, (thread) => mergeChatMessage(thread, sent));
      void refreshConversations();
    } catch {
      if (!live()) return;
      const mine = meRef.current;
      // Only a copy the service has not accepted can have failed; an echo that came first stays delivered.
      updateThread(peer, (thread) =>
        thread.map((m) =>
          m.sender_id === mine && m.client_id === clientId && m.message_id <= 0 ? { ...m, status: 'failed' } : m,
        ),
      );
    } finally {
      if (live()) sendsInFlight.current.delete(clientId);
    }
  };

  const send = useStableCallback(async (peer: number, text: string) => {
    const mine = meRef.current;
    const trimmed = text.trim();
    if (mine === null || !isSendableChatText(trimmed)) return;
    const clientId = newClientMessageId();
    const now = Date.now();
    const local: ThreadMessage = {
      message_id: -now,
      client_id: clientId,
      branch: branchRef.current,
      sender_id: mine,
      recipient_id: peer,
      text: trimmed,
      created_at: new Date(now).toISOString(),
      status: 'pending',
    };
    updateThread(peer, (thread) => [...thread, local]);
    await sendStep(peer, trimmed, clientId);
  });

  const retry = useStableCallback(async (peer: number, clientId: string) => {
    const mine = meRef.current;
    const failed = (threadsRef.current.get(peer) ?? NO_LIST).find((m) => m.sender_id === mine && m.client_id === clientId);
    if (!failed || sendsInFlight.current.has(clientId)) return;
    updateThread(peer, (thread) =>
      thread.map((m) => (m.sender_id === mine && m.client_id === clientId ? { ...m, status: 'pending' } : m)),
    );
    await sendStep(peer, failed.text, clientId);
  });

  const clearAccountState = useStableCallback(() => {
    reset();
    setRestarts((n) => n + 1);
  });

  // Start-up: availability, the session, then the lists. A newer run, or the
  // hook being disabled, voids the older run's later results.
  useEffect(() => {
    if (!enabled) {
      reset();
      return;
    }
    generation.current += 1;
    const live = stamp();
    void (async () => {
      const ok = await launcherApi.isChatAvailable().catch(() => false);
      if (!live()) return;
      setAvailable(ok === true);
      if (ok !== true) return;
      const session = await launcherApi.getPlayerSession().catch(() => null);
      if (!live()) return;
      if (!session) {
        reset();
        return;
      }
      meRef.current = session.player_id;
      branchRef.current = session.branch || 'prod';
      setMe(session.player_id);
      await refreshConversations();
      if (live()) await refreshSocial();
    })();
    return () => {
      generation.current += 1;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, options.accountKey, restarts]);

  const onChatState = (state: ChatStatePayload) => {
    const up = state?.connected === true;
    setConnected(up);
    setNeedsRelogin(!up && state?.reason === 'relogin_required');
  };

  const onChatIncoming = (batch: ChatMessage[]) => {
    const mine = meRef.current;
    if (mine === null || !Array.isArray(batch) || batch.length === 0) return;
    const byPeer = new Map<number, ChatMessage[]>();
    for (const m of batch) {
      const peer = peerOfMessage(m, mine);
      byPeer.set(peer, [...(byPeer.get(peer) ?? []), m]);
    }
    setThreads((all) => {
      const next = new Map(all);
      for (const [peer, messages] of byPeer) next.set(peer, mergeChatMessages(all.get(peer) ?? NO_LIST, messages));
      return next;
    });
    void refreshConversations();

    const { onIncoming, isConversationVisible } = optionsRef.current;
    const fromOthers = batch.filter((m) => m.sender_id !== mine);
    if (fromOthers.length > 0) onIncoming?.({ peerId: fromOthers[fromOthers.length - 1].sender_id });

    const active = activePeerRef.current;
    if (active !== null && isConversationVisible?.(active)) {
      const upTo = largestServiceId(byPeer.get(active) ?? NO_LIST);
      if (upTo > 0) void acknowledge(active, upTo).then((ok) => {
        if (ok) void refreshConversations();
      });
    }
  };

  useSubscriptions(
    () => [launcherApi.onChatState(onChatState), launcherApi.onChatIncoming(onChatIncoming)],
    undefined,
    available,
  );

  // The friends list follows presence every 30 s; the first time 30 s after chat came up. A poll
  // that falls while the page is hidden (in the tray) waits, and is made up at once when it shows.
  useEffect(() => {
    if (!available) return;
    let missed = false;
    const timer = setInterval(() => {
      if (document.visibilityState === 'hidden') missed = true;
      else void refreshSocial();
    }, FRIENDS_POLL_MS);
    const onShown = () => {
      if (!missed || document.visibilityState === 'hidden') return;
      missed = false;
      void refreshSocial();
    };
    document.addEventListener('visibilitychange', onShown);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onShown);
    };
  }, [available, refreshSocial]);

  // Back to the window with a thread in view: what arrived meanwhile is read.
  useEffect(() => {
    if (!available) return;
    const onFocus = () => {
      const active = activePeerRef.current;
      if (active === null || meRef.current === null || !optionsRef.current.isConversationVisible?.(active)) return;
      const upTo = largestServiceId(threadsRef.current.get(active) ?? NO_LIST);
      if (upTo > 0) void acknowledge(active, upTo).then((ok) => {
        if (ok) void refreshConversations();
      });
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [available]);

  const totalUnread = useMemo(() => conversations.reduce((sum, c) => sum + (c.unread_count || 0), 0), [conversations]);

  return useMemo(
    () => ({
      available,
      connected,
      needsRelogin,
      me,
      conversations,
      friends,
      threads,
      hasMore,
      loadingOlder,
      loadingThread,
      activePeer,
      totalUnread,
      openConversation,
      setActivePeer,
      send,
      retry,
      loadOlder,
      refreshConversations,
      refreshSocial,
      clearAccountState,
    }),
    [available, connected, needsRelogin, me, conversations, friends, threads, hasMore, loadingOlder, loadingThread, activePeer, totalUnread, openConversation, setActivePeer, send, retry, loadOlder, refreshConversations, refreshSocial, clearAccountState],
  );
}
