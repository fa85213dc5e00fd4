// Chat records and answers for the page's tests: a signed-in player on Live
// with chat available, friends, conversations and threads.
import type { ChatMessage } from '../../src/api/types';
import type { Answer } from './fake-ipc';

export const ME = 1084;
export const NOW = new Date('2025-03-10T12:00:00Z');
export const ago = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();

export const session = (player_id = ME, nickname: string | null = 'Thornwick') => ({
  player_id,
  nickname,
  branch: 'prod',
  expires_at: 2_000_000_000,
});

export type Msg = ChatMessage;

export const chatMessage = (id: number, from: number, to: number, text: string, at = ago(1), clientId = `srv-${id}`): Msg => ({
  message_id: id,
  client_id: clientId,
  branch: 'prod',
  sender_id: from,
  recipient_id: to,
  text,
  created_at: at,
});

export const friend = (player_id: number, nickname: string, online = false, last_seen: string | null = null, unread_count = 0) => ({
  player_id,
  nickname,
  branch: 'prod',
  online,
  last_seen,
  unread_count,
});

export const conversation = (peer_id: number, last_message: Msg, unread_count = 0) => ({
  branch: 'prod',
  peer_id,
  last_message,
  unread_count,
});

export const conversations = (list: ReturnType<typeof conversation>[]) => ({ branch: 'prod', conversations: list });
export const social = (friends: ReturnType<typeof friend>[], player_id = ME) => ({ branch: 'prod', player_id, friends, chat_banned: false });
export const historyPage = (peer_id: number, messages: Msg[], has_more = false) => ({
  branch: 'prod',
  peer_id,
  messages,
  next_cursor: has_more && messages.length ? messages[0].message_id : null,
  has_more,
});
export const ack = (m: Msg, duplicate = false) => ({
  client_id: m.client_id,
  message_id: m.message_id,
  branch: m.branch,
  sender_id: m.sender_id,
  recipient_id: m.recipient_id,
  created_at: m.created_at,
  duplicate,
});

/** `count` messages between the player and `peer`, a minute apart, the newest `minutesAgo` ago. */
export function thread(peer: number, count: number, firstId = 1, minutesAgo = 1): Msg[] {
  return Array.from({ length: count }, (_, i) => {
    const id = firstId + i;
    const mine = i % 3 === 0;
    return chatMessage(id, mine ? ME : peer, mine ? peer : ME, `Message ${id}`, ago(minutesAgo + count - 1 - i));
  });
}

/** Signed in on Live, chat available and connected lists empty: each test adds what it needs. */
export function chatAnswers(over: Record<string, Answer | Answer[]> = {}): Record<string, Answer | Answer[]> {
  return {
    get_player_session: { ok: session() },
    list_player_accounts: { ok: [{ ...session(), active: true }] },
    refresh_player_profiles: { ok: [{ ...session(), active: true }] },
    is_chat_available: { ok: true },
    chat_conversations: { ok: conversations([]) },
    chat_social: { ok: social([]) },
    chat_history: { ok: historyPage(0, []) },
    chat_ack: { ok: { branch: 'prod', peer_id: 0, last_read_message_id: 0, unread_count: 0 } },
    notify_chat_message: { ok: null },
    ...over,
  };
}
