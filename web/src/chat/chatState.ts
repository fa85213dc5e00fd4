// The chat layer's state and every change to it, as a pure reducer: what the
// page shows of one account's chat. The calls that feed it live in useChat.
import type { ChatMessage, ChatStatePayload, Conversation, FriendSummary } from '../api/types';
import { mergeChatMessage, mergeChatMessages, peerOfMessage, prependOlderPage, type ThreadMessage } from './chatMessages';

export type PeerMap<T> = ReadonlyMap<number, T>;

export interface ChatState {
  available: boolean;
  /** The signed-in player, once the session is known. */
  me: number | null;
  /** The branch of the session, stamped on a message before the service answers. */
  branch: string;
  connected: boolean;
  needsRelogin: boolean;
  conversations: Conversation[];
  friends: FriendSummary[];
  threads: PeerMap<ThreadMessage[]>;
  hasMore: PeerMap<boolean>;
  loadingOlder: PeerMap<boolean>;
  loadingThread: PeerMap<boolean>;
  activePeer: number | null;
  /** Raised by a clear from outside: the start-up runs again, also for the same account. */
  restarts: number;
}

export type ChatAction =
  /** Back to no account: everything cleared (the restart count stays). */
  | { type: 'reset' }
  /** A clear from outside: everything cleared, and the start-up runs again. */
  | { type: 'restart' }
  | { type: 'availability'; available: boolean }
  | { type: 'signedIn'; me: number; branch: string }
  | { type: 'connection'; state: ChatStatePayload }
  | { type: 'conversations'; list: Conversation[] | null | undefined }
  | { type: 'friends'; list: FriendSummary[] | null | undefined }
  | { type: 'activePeer'; peer: number | null }
  | { type: 'threadLoading'; peer: number; loading: boolean }
  | { type: 'olderLoading'; peer: number; loading: boolean }
  /** The latest page of a thread, merged into what it holds; messages sorted. */
  | { type: 'latestPage'; peer: number; messages: readonly ChatMessage[]; hasMore: boolean }
  /** An earlier page of a thread, put in front of it; messages sorted. */
  | { type: 'olderPage'; peer: number; messages: readonly ChatMessage[]; hasMore: boolean }
  /** A message of the player, not yet sent: at the end of its thread. */
  | { type: 'pending'; peer: number; message: ThreadMessage }
  /** The service took a message: its copy replaces the local one. */
  | { type: 'sent'; peer: number; message: ThreadMessage }
  | { type: 'sendFailed'; peer: number; clientId: string }
  | { type: 'retrying'; peer: number; clientId: string }
  /** Messages the back end received, for any peer. */
  | { type: 'incoming'; batch: readonly ChatMessage[] };

// Shared empty values, so that clearing an already clear layer renders nothing new.
const NO_LIST: never[] = [];
const NO_PEERS: PeerMap<never> = new Map<number, never>();

export const initialChatState: ChatState = {
  available: false,
  me: null,
  branch: 'prod',
  connected: false,
  needsRelogin: false,
  conversations: NO_LIST,
  friends: NO_LIST,
  threads: NO_PEERS,
  hasMore: NO_PEERS,
  loadingOlder: NO_PEERS,
  loadingThread: NO_PEERS,
  activePeer: null,
  restarts: 0,
};

export const listOf = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : NO_LIST);

const withPeer = <T>(map: PeerMap<T>, peer: number, value: T): PeerMap<T> => new Map(map).set(peer, value);

const threadOf = (state: ChatState, peer: number): ThreadMessage[] => state.threads.get(peer) ?? NO_LIST;

const withThread = (state: ChatState, peer: number, thread: ThreadMessage[]): ChatState => ({
  ...state,
  threads: withPeer(state.threads, peer, thread),
});

/** Cleared, keeping the branch of the last session and the restart count; the same state when already clear. */
function cleared(state: ChatState): ChatState {
  const next: ChatState = { ...initialChatState, branch: state.branch, restarts: state.restarts };
  const same = (Object.keys(next) as (keyof ChatState)[]).every((k) => Object.is(next[k], state[k]));
  return same ? state : next;
}

/** The player's own messages under `clientId` in a thread, changed by `change`. */
const mapOwn = (state: ChatState, peer: number, clientId: string, change: (m: ThreadMessage) => ThreadMessage | null) =>
  withThread(
    state,
    peer,
    threadOf(state, peer).map((m) => (m.sender_id === state.me && m.client_id === clientId ? (change(m) ?? m) : m)),
  );

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.type) {
    case 'reset':
      return cleared(state);
    case 'restart':
      return { ...cleared(state), restarts: state.restarts + 1 };
    case 'availability':
      return state.available === action.available ? state : { ...state, available: action.available };
    case 'signedIn': {
      const branch = action.branch || 'prod';
      return state.me === action.me && state.branch === branch ? state : { ...state, me: action.me, branch };
    }
    case 'connection': {
      const connected = action.state?.connected === true;
      const needsRelogin = !connected && action.state?.reason === 'relogin_required';
      return state.connected === connected && state.needsRelogin === needsRelogin ? state : { ...state, connected, needsRelogin };
    }
    case 'conversations':
      return { ...state, conversations: listOf(action.list) };
    case 'friends':
      return { ...state, friends: listOf(action.list) };
    case 'activePeer':
      return state.activePeer === action.peer ? state : { ...state, activePeer: action.peer };
    case 'threadLoading':
      return { ...state, loadingThread: withPeer(state.loadingThread, action.peer, action.loading) };
    case 'olderLoading':
      return { ...state, loadingOlder: withPeer(state.loadingOlder, action.peer, action.loading) };
    case 'latestPage':
      return {
        ...withThread(state, action.peer, mergeChatMessages(threadOf(state, action.peer), action.messages)),
        hasMore: withPeer(state.hasMore, action.peer, action.hasMore),
      };
    case 'olderPage':
      return {
        ...withThread(state, action.peer, prependOlderPage(threadOf(state, action.peer), action.messages)),
        hasMore: withPeer(state.hasMore, action.peer, action.hasMore),
      };
    case 'pending':
      return withThread(state, action.peer, [...threadOf(state, action.peer), action.message]);
    case 'sent':
      return withThread(state, action.peer, mergeChatMessage(threadOf(state, action.peer), action.message));
    case 'sendFailed':
      // Only a copy the service has not accepted can have failed; an echo that came first stays delivered.
      return mapOwn(state, action.peer, action.clientId, (m) => (m.message_id <= 0 ? { ...m, status: 'failed' } : null));
    case 'retrying':
      return mapOwn(state, action.peer, action.clientId, (m) => ({ ...m, status: 'pending' }));
    case 'incoming': {
      const mine = state.me;
      if (mine === null || !Array.isArray(action.batch) || action.batch.length === 0) return state;
      const threads = new Map(state.threads);
      for (const [peer, messages] of byPeer(action.batch, mine)) threads.set(peer, mergeChatMessages(state.threads.get(peer) ?? NO_LIST, messages));
      return { ...state, threads };
    }
  }
}

/** A batch of messages grouped by the other player of each, seen from `me`. */
export function byPeer(batch: readonly ChatMessage[], me: number): Map<number, ChatMessage[]> {
  const groups = new Map<number, ChatMessage[]>();
  for (const m of batch) {
    const peer = peerOfMessage(m, me);
    const group = groups.get(peer);
    if (group) group.push(m);
    else groups.set(peer, [m]);
  }
  return groups;
}

/** The largest service id among messages; 0 when there is none. */
export const largestServiceId = (messages: readonly ChatMessage[]) =>
  messages.reduce((max, m) => (m.message_id > max ? m.message_id : max), 0);

/** Unread messages over all conversations. */
export const totalUnreadOf = (conversations: readonly Conversation[]) => conversations.reduce((sum, c) => sum + (c.unread_count || 0), 0);
