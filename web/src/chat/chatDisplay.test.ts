import '../i18n/setup';
import { describe, expect, it } from 'vitest';
import type { ChatMessage, Conversation, FriendSummary } from '../api/types';
import {
  avatarColor,
  avatarInitials,
  buildConversationList,
  countOnlineFriends,
  dayLabel,
  isGroupedWithPrevious,
  presenceText,
  relativeAge,
  startsNewDay,
} from './chatDisplay';

// Local times, so that the cases hold in any time zone.
const NOW = new Date(2025, 2, 10, 12, 0, 0).getTime();
const iso = (ms: number) => new Date(ms).toISOString();
const MIN = 60_000;

const message = (sender: number, at: number | string): ChatMessage => ({
  message_id: 1,
  client_id: '',
  branch: 'prod',
  sender_id: sender,
  recipient_id: 1,
  text: 'hi',
  created_at: typeof at === 'string' ? at : iso(at),
});
const friend = (player_id: number, nickname: string, online = false, unread_count = 0): FriendSummary => ({
  player_id,
  nickname,
  branch: 'prod',
  online,
  last_seen: null,
  unread_count,
});
const conversation = (peer_id: number, at: number | string | null, unread_count = 0): Conversation =>
  ({ branch: 'prod', peer_id, last_message: at === null ? undefined : message(peer_id, at), unread_count }) as Conversation;

it.each([
  [59_999, 'now'],
  [60_000, '1m'],
  [59 * MIN, '59m'],
  [60 * MIN, '1h'],
  [(23 * 60 + 59) * MIN, '23h'],
  [24 * 60 * MIN, '1d'],
  [6 * 24 * 60 * MIN, '6d'],
  [7 * 24 * 60 * MIN, '1w'],
  [-5 * MIN, 'now'],
])('%i ms ago reads %s', (ago, text) => {
  expect(relativeAge(iso(NOW - ago), NOW)).toBe(text);
});

it('shows no age, day or presence age for a time that does not parse', () => {
  expect(relativeAge('yesterday-ish', NOW)).toBe('');
  expect(dayLabel('yesterday-ish', NOW, 'en')).toBe('');
  expect(presenceText(false, 'yesterday-ish', NOW)).toBe('Not in game');
  expect(presenceText(false, iso(NOW - 3 * 24 * 60 * MIN), NOW)).toBe('Not in game · 3d');
  expect(presenceText(true, iso(NOW - MIN), NOW)).toBe('In game');
});

it.each([
  [new Date(2025, 2, 10, 0, 0, 1), 'Today'],
  [new Date(2025, 2, 9, 23, 59), 'Yesterday'],
  [new Date(2025, 2, 8, 12, 0), 'Mar 8'],
  [new Date(2025, 2, 11, 9, 0), 'Mar 11'],
  [new Date(2024, 11, 31, 12, 0), 'Dec 31, 2024'],
])('the day of %s reads %s', (at, label) => {
  expect(dayLabel(at.toISOString(), NOW, 'en')).toBe(label);
});

describe('grouping', () => {
  const at = new Date(2025, 2, 9, 23, 57).getTime();
  it.each<[string, ChatMessage | undefined, ChatMessage, boolean, boolean]>([
    ['the first message', undefined, message(1, at), false, true],
    ['5 minutes apart', message(1, at - 5 * MIN), message(1, at), true, false],
    ['5 minutes and 1 ms apart', message(1, at - 5 * MIN - 1), message(1, at), false, false],
    ['another sender', message(2, at - MIN), message(1, at), false, false],
    ['after midnight, 4 minutes later', message(1, at), message(1, at + 4 * MIN), false, true],
    ['two times that do not parse', message(1, 'x'), message(1, 'y'), false, false],
  ])('%s: grouped %s, new day %s', (_, prev, m, grouped, newDay) => {
    expect(isGroupedWithPrevious(prev, m)).toBe(grouped);
    expect(startsNewDay(prev, m)).toBe(newDay);
  });
});

it.each([
  ['Iron Fox', 1, 'IF'],
  ['fox', 1, 'FO'],
  ['  élan  vital ', 1, 'ÉV'],
  ['', 60001, '01'],
  [null, 7, '7'],
  [null, -42, '42'],
])('avatar initials of %j (id %i) are %s', (name, id, initials) => {
  expect(avatarInitials(name, id)).toBe(initials);
});

it('picks avatar colours by the id without its sign', () => {
  expect(avatarColor(-3)).toBe('#2AD4B5');
  expect(avatarColor(3)).toBe('#2AD4B5');
  expect(avatarColor(8)).toBe('#844acb');
});

describe('the conversation list', () => {
  it('orders chats newest first (ties by id) and takes their names and presence from the friends', () => {
    const t = iso(NOW - MIN);
    const { chats, friends } = buildConversationList(
      [friend(5, 'Ann', true, 4), friend(6, 'Bo', false, 2)],
      [conversation(9, t), conversation(5, t, 1), conversation(6, iso(NOW)), conversation(7, null), conversation(8, 'garbage')],
    );
    expect(chats.map((c) => [c.peerId, c.nickname, c.online, c.unread])).toEqual([
      [6, 'Bo', false, 0],
      [5, 'Ann', true, 1],
      [9, null, undefined, 0],
      [8, null, undefined, 0],
    ]);
    expect(friends).toEqual([]);
  });

  it('lists friends without a chat: in game first, then by name without regard to case, unnamed last', () => {
    const list = [friend(4, ''), friend(3, 'fox'), friend(2, 'Fox'), friend(1, 'zed'), friend(9, 'Ávila', true), friend(8, '', true)];
    const { friends } = buildConversationList(list, [conversation(1, iso(NOW))]);
    expect(friends.map((f) => f.peerId)).toEqual([9, 8, 2, 3, 4]);
    expect(countOnlineFriends(list)).toBe(2);
  });
});
