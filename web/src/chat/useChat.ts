// The chat data layer: conversations, friends, the threads the player has
// seen or received, and sending with pending, sent and failed states. The
// back end holds the long poll to the chat service and reports new messages
// and the connection as events; the page never polls for messages.
//
// The state and its changes are a reducer (chatState.ts); this hook makes the
// calls that feed it. Every answer is tied to the account it was asked for: an
// account generation, raised by every clear and every start, is taken before a
// call and compared when its answer comes, so that a late answer for the
// previous account never lands in the current one.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { launcherApi } from '../api/launcherApi';
import type { ChatMessage, ChatStatePayload } from '../api/types';
import { useStableCallback } from '../app/controller/hooks';
import { useSubscriptions } from '../app/controller/useEventSubscriptions';
import { compareChatMessages, isSendableChatText, newClientMessageId, type ThreadMessage } from './chatMessages';
import { byPeer, chatReducer, initialChatState, largestServiceId, listOf, totalUnreadOf, type ChatAction, type ChatState } from './chatState';

export const FRIENDS_POLL_MS = 30_000;

export interface ChatOptions {
  onIncoming?: (incoming: { peerId: number }) => void;
  isConversationVisible?: (peerId: number) => boolean;
  accountKey: number | null;
}

/** The chat state the page shows (the session's branch and the restart count stay inside), and its calls. */
export interface ChatLayer extends Omit<ChatState, 'branch' | 'restarts'> {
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

/**
 * The chat state under its reducer. Renders see `state`; calls that run between renders (an
 * answer, an event) read `current()`, which already holds every change dispatched so far.
 */
function useChatStore() {
  const store = useRef<ChatState>(initialChatState);
  const [state, setState] = useState(initialChatState);
  const dispatch = useCallback((action: ChatAction) => {
    const next = chatReducer(store.current, action);
    if (next === store.current) return;
    store.current = next;
    setState(next);
  }, []);
  const current = useCallback(() => store.current, []);
  return { state, dispatch, current };
}

/** The account generation: `stamp` gives a check that stays true while the account of that moment is current. */
function useAccountGeneration() {
  const generation = useRef(0);
  return useMemo(
    () => ({
      advance: () => {
        generation.current += 1;
      },
      stamp: () => {
        const mine = generation.current;
        return () => mine === generation.current;
      },
    }),
    [],
  );
}

/** Runs `poll` every `ms` while `active`; a poll that falls while the page is hidden waits, and is made up as it shows. */
function useVisiblePoll(active: boolean, ms: number, poll: () => void) {
  useEffect(() => {
    if (!active) return;
    let missed = false;
    const timer = setInterval(() => {
      if (document.visibilityState === 'hidden') missed = true;
      else poll();
    }, ms);
    const onShown = () => {
      if (!missed || document.visibilityState === 'hidden') return;
      missed = false;
      poll();
    };
    document.addEventListener('visibilitychange', onShown);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onShown);
    };
  }, [active, ms, poll]);
}

export function useChat(enabled: boolean, options: ChatOptions): ChatLayer {
  const { state, dispatch, current } = useChatStore();
  const { available, me, connected, needsRelogin, conversations, friends, threads, hasMore, loadingOlder, loadingThread, activePeer } = state;
  const account = useAccountGeneration();
  // Requests under way (not state: nothing shows them): while one runs, a second load of the same
  // peer's earlier messages, or a second send of the same message, is not started.
  const olderInFlight = useRef(new Set<number>());
  const sendsInFlight = useRef(new Set<string>());
  const newest = useRef({ conversations: 0, social: 0 });

  const reset = () => {
    account.advance();
    olderInFlight.current.clear();
    sendsInFlight.current.clear();
    dispatch({ type: 'reset' });
  };

  /** Fetches a list; only the answer to the newest request, for the current account, is applied. */
  const refreshList = async <T,>(kind: keyof typeof newest.current, fetch: () => Promise<T>, apply: (answer: T) => void) => {
    const live = account.stamp();
    const mine = ++newest.current[kind];
    try {
      const answer = await fetch();
      if (live() && mine === newest.current[kind]) apply(answer);
    } catch {
      // The list keeps what it showed.
    }
  };

  const refreshConversations = useStableCallback(() =>
    refreshList('conversations', launcherApi.chatConversations, (page) => dispatch({ type: 'conversations', list: page?.conversations })),
  );

  const refreshSocial = useStableCallback(() =>
    refreshList('social', launcherApi.chatSocial, (snapshot) => dispatch({ type: 'friends', list: snapshot?.friends })),
  );

  /** Marks a peer's messages read up to an id; true when the service took it for this account. */
  const acknowledge = async (peer: number, upTo: number) => {
    const live = account.stamp();
    try {
      await launcherApi.chatAck(peer, upTo);
      return live();
    } catch {
      return false;
    }
  };

  /** Marks what the open thread holds up to `upTo` read, when the player can see it. */
  const readWhileVisible = (peer: number | null, upTo: number) => {
    if (peer === null || upTo <= 0 || !options.isConversationVisible?.(peer)) return;
    void acknowledge(peer, upTo).then((ok) => {
      if (ok) void refreshConversations();
    });
  };

  const setActivePeer = useStableCallback((peer: number | null) => dispatch({ type: 'activePeer', peer }));

  const openConversation = useStableCallback(async (peer: number) => {
    setActivePeer(peer);
    const live = account.stamp();
    dispatch({ type: 'threadLoading', peer, loading: true });
    try {
      const page = await launcherApi.chatHistory(peer, null);
      if (!live()) return;
      const fetched = listOf(page?.messages).slice().sort(compareChatMessages);
      dispatch({ type: 'latestPage', peer, messages: fetched, hasMore: page?.has_more === true });
      const upTo = largestServiceId(fetched);
      if (upTo > 0) {
        await acknowledge(peer, upTo);
        if (live()) await refreshConversations();
      }
    } catch {
      // The thread stays as it was.
    } finally {
      if (live()) dispatch({ type: 'threadLoading', peer, loading: false });
    }
  });

  const loadOlder = useStableCallback(async (peer: number) => {
    const oldest = (current().threads.get(peer) ?? []).find((m) => m.message_id > 0);
    if (!oldest || olderInFlight.current.has(peer)) return;
    olderInFlight.current.add(peer);
    const live = account.stamp();
    dispatch({ type: 'olderLoading', peer, loading: true });
    try {
      const page = await launcherApi.chatHistory(peer, oldest.message_id);
      if (!live()) return;
      const fetched = listOf(page?.messages).slice().sort(compareChatMessages);
      dispatch({ type: 'olderPage', peer, messages: fetched, hasMore: page?.has_more === true });
    } catch {
      // The thread stays as it was.
    } finally {
      if (live()) {
        olderInFlight.current.delete(peer);
        dispatch({ type: 'olderLoading', peer, loading: false });
      }
    }
  });

  /** Sends a message already in the thread under `clientId`; the reply or a failure marks it. */
  const sendStep = async (peer: number, text: string, clientId: string) => {
    const live = account.stamp();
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
      dispatch({ type: 'sent', peer, message: sent });
      void refreshConversations();
    } catch {
      if (!live()) return;
      dispatch({ type: 'sendFailed', peer, clientId });
    } finally {
      if (live()) sendsInFlight.current.delete(clientId);
    }
  };

  const send = useStableCallback(async (peer: number, text: string) => {
    const { me: mine, branch } = current();
    const trimmed = text.trim();
    if (mine === null || !isSendableChatText(trimmed)) return;
    const clientId = newClientMessageId();
    const now = Date.now();
    const local: ThreadMessage = {
      message_id: -now,
      client_id: clientId,
      branch,
      sender_id: mine,
      recipient_id: peer,
      text: trimmed,
      created_at: new Date(now).toISOString(),
      status: 'pending',
    };
    dispatch({ type: 'pending', peer, message: local });
    await sendStep(peer, trimmed, clientId);
  });

  const retry = useStableCallback(async (peer: number, clientId: string) => {
    const { me: mine, threads: all } = current();
    const failed = (all.get(peer) ?? []).find((m) => m.sender_id === mine && m.client_id === clientId);
    if (!failed || sendsInFlight.current.has(clientId)) return;
    dispatch({ type: 'retrying', peer, clientId });
    await sendStep(peer, failed.text, clientId);
  });

  const clearAccountState = useStableCallback(() => {
    reset();
    dispatch({ type: 'restart' });
  });

  // Start-up: availability, the session, then the lists. A newer run, or the
  // hook being disabled, voids the older run's later results.
  useEffect(() => {
    if (!enabled) {
      reset();
      return;
    }
    account.advance();
    const live = account.stamp();
    void (async () => {
      const ok = await launcherApi.isChatAvailable().catch(() => false);
      if (!live()) return;
      dispatch({ type: 'availability', available: ok === true });
      if (ok !== true) return;
      const session = await launcherApi.getPlayerSession().catch(() => null);
      if (!live()) return;
      if (!session) {
        reset();
        return;
      }
      dispatch({ type: 'signedIn', me: session.player_id, branch: session.branch });
      await refreshConversations();
      if (live()) await refreshSocial();
    })();
    return () => account.advance();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, options.accountKey, state.restarts]);

  const onChatState = useStableCallback((payload: ChatStatePayload) => dispatch({ type: 'connection', state: payload }));

  const onChatIncoming = useStableCallback((batch: ChatMessage[]) => {
    const mine = current().me;
    if (mine === null || !Array.isArray(batch) || batch.length === 0) return;
    dispatch({ type: 'incoming', batch });
    void refreshConversations();

    const fromOthers = batch.filter((m) => m.sender_id !== mine);
    if (fromOthers.length > 0) options.onIncoming?.({ peerId: fromOthers[fromOthers.length - 1].sender_id });

    const active = current().activePeer;
    if (active !== null) readWhileVisible(active, largestServiceId(byPeer(batch, mine).get(active) ?? []));
  });

  useSubscriptions(
    () => [launcherApi.onChatState(onChatState), launcherApi.onChatIncoming(onChatIncoming)],
    undefined,
    available,
  );

  // The friends list follows presence every 30 s; the first time 30 s after chat came up. A poll
  // that falls while the page is hidden (in the tray) waits, and is made up at once when it shows.
  useVisiblePoll(available, FRIENDS_POLL_MS, refreshSocial);

  // Back to the window with a thread in view: what arrived meanwhile is read.
  const onFocus = useStableCallback(() => {
    const { activePeer: active, me: mine, threads: all } = current();
    if (active === null || mine === null) return;
    readWhileVisible(active, largestServiceId(all.get(active) ?? []));
  });
  useEffect(() => {
    if (!available) return;
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [available, onFocus]);

  const totalUnread = useMemo(() => totalUnreadOf(conversations), [conversations]);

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
