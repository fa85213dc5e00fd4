// How the chat panel shows its data: the list of chats and friends, ages, day
// separators, message times, grouping and avatars.
import i18n from 'i18next';
import type { ChatMessage, Conversation, FriendSummary } from '../api/types';

/** One row of the panel's list: a chat, or a friend without one. */
export interface ConversationEntry {
  peerId: number;
  nickname: string | null;
  /** Unset for a peer who is not a friend. */
  online?: boolean;
  lastSeen?: string;
  unread: number;
  lastMessage: ChatMessage | null;
}

const parseTime = (text: string | null | undefined): number | null => {
  if (typeof text !== 'string') return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
};

const nicknameOf = (f: FriendSummary | undefined): string | null =>
  f && typeof f.nickname === 'string' && f.nickname.trim() !== '' ? f.nickname : null;

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The chats (newest first) and the friends without a chat (in game first, then by name). */
export function buildConversationList(
  friends: readonly FriendSummary[],
  conversations: readonly Conversation[],
): { chats: ConversationEntry[]; friends: ConversationEntry[] } {
  const byPeer = new Map<number, Conversation>();
  for (const c of conversations) if (c.last_message) byPeer.set(c.peer_id, c);
  const friendById = new Map<number, FriendSummary>();
  for (const f of friends) friendById.set(f.player_id, f);

  const chats: ConversationEntry[] = [...byPeer.values()].map((c) => {
    const f = friendById.get(c.peer_id);
    return {
      peerId: c.peer_id,
      nickname: nicknameOf(f),
      online: f ? f.online === true : undefined,
      lastSeen: f?.last_seen ?? undefined,
      unread: c.unread_count ?? f?.unread_count ?? 0,
      lastMessage: c.last_message,
    };
  });
  const at = (e: ConversationEntry) => parseTime(e.lastMessage?.created_at) ?? 0;
  chats.sort((a, b) => at(b) - at(a) || a.peerId - b.peerId);

  const others: ConversationEntry[] = friends
    .filter((f) => !byPeer.has(f.player_id))
    .map((f) => ({
      peerId: f.player_id,
      nickname: nicknameOf(f),
      online: f.online === true,
      lastSeen: f.last_seen ?? undefined,
      unread: f.unread_count ?? 0,
      lastMessage: null,
    }));
  others.sort((a, b) => {
    if (a.online !== b.online) return a.online ? -1 : 1;
    if (a.nickname !== null && b.nickname !== null) {
      const byName = collator.compare(a.nickname, b.nickname);
      if (byName !== 0) return byName;
    } else if (a.nickname !== null || b.nickname !== null) {
      return a.nickname !== null ? -1 : 1;
    }
    return a.peerId - b.peerId;
  });
  return { chats, friends: others };
}

export const countOnlineFriends = (friends: readonly FriendSummary[]) => friends.filter((f) => f.online === true).length;

/** "now", 5m, 3h, 2d or 1w since `time`; empty for a time that does not parse. */
export function relativeAge(time: string | null | undefined, now: number): string {
  const at = parseTime(time);
  if (at === null) return '';
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return i18n.t('chat.time_now');
  if (minutes < 60) return i18n.t('chat.time_m', { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return i18n.t('chat.time_h', { n: hours });
  const days = Math.floor(hours / 24);
  if (days < 7) return i18n.t('chat.time_d', { n: days });
  return i18n.t('chat.time_w', { n: Math.floor(days / 7) });
}

/** "In game", or "Not in game" with the age of the last sighting when there is one. */
export function presenceText(online: boolean | undefined, lastSeen: string | null | undefined, now: number): string {
  if (online) return i18n.t('chat.online');
  const age = lastSeen ? relativeAge(lastSeen, now) : '';
  return age ? `${i18n.t('chat.offline')} · ${age}` : i18n.t('chat.offline');
}

const midnight = (t: number) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

/** Whether two times fall on one local calendar day; two unreadable times count as one day. */
export function sameLocalDay(a: string, b: string): boolean {
  const ta = parseTime(a);
  const tb = parseTime(b);
  if (ta === null || tb === null) return ta === tb;
  return midnight(ta) === midnight(tb);
}

const formats = new Map<string, Intl.DateTimeFormat>();
function format(language: string, kind: 'day' | 'dayYear' | 'time'): Intl.DateTimeFormat {
  const key = `${language}|${kind}`;
  let f = formats.get(key);
  if (!f) {
    const options: Intl.DateTimeFormatOptions =
      kind === 'time'
        ? { hour: '2-digit', minute: '2-digit' }
        : kind === 'day'
          ? { month: 'short', day: 'numeric' }
          : { month: 'short', day: 'numeric', year: 'numeric' };
    f = new Intl.DateTimeFormat(language, options);
    formats.set(key, f);
  }
  return f;
}

/** "Today", "Yesterday", or the date with the short month (and the year when not this one). */
export function dayLabel(time: string, now: number, language: string): string {
  const at = parseTime(time);
  if (at === null) return '';
  const days = Math.round((midnight(now) - midnight(at)) / 86_400_000);
  if (days === 0) return i18n.t('chat.today');
  if (days === 1) return i18n.t('chat.yesterday');
  const thisYear = new Date(now).getFullYear() === new Date(at).getFullYear();
  return format(language, thisYear ? 'day' : 'dayYear').format(at);
}

/** Hours and minutes of a message in the interface language; empty when the time does not parse. */
export function timeLabel(time: string, language: string): string {
  const at = parseTime(time);
  return at === null ? '' : format(language, 'time').format(at);
}

export const GROUP_WINDOW_MS = 300_000;

/** A day separator stands before the first message and wherever the local day changes. */
export const startsNewDay = (prev: ChatMessage | undefined, m: ChatMessage) => !prev || !sameLocalDay(prev.created_at, m.created_at);

/** Same sender, same day, both times readable and at most five minutes apart. */
export function isGroupedWithPrevious(prev: ChatMessage | undefined, m: ChatMessage): boolean {
  if (!prev || startsNewDay(prev, m) || prev.sender_id !== m.sender_id) return false;
  const a = parseTime(prev.created_at);
  const b = parseTime(m.created_at);
  return a !== null && b !== null && Math.abs(b - a) <= GROUP_WINDOW_MS;
}

export const avatarPalette = ['#844acb', '#1CD2FE', '#FF6C2D', '#2AD4B5', '#CD64FA', '#FAE464', '#E02D43', '#5b8cff'] as const;

export const avatarColor = (id: number) => avatarPalette[Math.trunc(Math.abs(id)) % avatarPalette.length];

/** Two letters of the name (first of two words, or the first two of one), else the id's last two digits. */
export function avatarInitials(name: string | null | undefined, id: number): string {
  const trimmed = (name ?? '').trim();
  if (trimmed === '') {
    const digits = String(Math.abs(id));
    return digits.length > 2 ? digits.slice(-2) : digits;
  }
  const words = trimmed.split(/\s+/);
  const letters = words.length >= 2 ? [...words[0]][0] + [...words[1]][0] : [...words[0]].slice(0, 2).join('');
  return letters.toLocaleUpperCase();
}
