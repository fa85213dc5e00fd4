import { describe, expect, it } from 'vitest';
import {
  compareChatMessages,
  isSendableChatText,
  mergeChatMessage,
  mergeChatMessages,
  prependOlderPage,
  type ThreadMessage,
} from './chatMessages';

const ME = 7;
const msg = (id: number, over: Partial<ThreadMessage> = {}): ThreadMessage => ({
  message_id: id,
  client_id: `c${Math.abs(id)}`,
  branch: 'prod',
  sender_id: ME,
  recipient_id: 9,
  text: `text ${id}`,
  created_at: '2025-03-10T12:00:00Z',
  ...over,
});
const local = (at: string, client: string, over: Partial<ThreadMessage> = {}) =>
  msg(-(Date.parse(at) || 1), { client_id: client, created_at: at, status: 'pending', ...over });
/** A thread as "id:client:status" entries, which tell the cases apart at a glance. */
const shape = (thread: ThreadMessage[]) => thread.map((m) => `${m.message_id}:${m.client_id}:${m.status ?? '-'}`);
/** Thread order of shapes: service ids ascending, local (negative) ones after them. */
const byId = (a: string, b: string) => {
  const [x, y] = [parseInt(a, 10), parseInt(b, 10)];
  return x > 0 && y > 0 ? x - y : x > 0 ? -1 : y > 0 ? 1 : 0;
};

describe('thread order', () => {
  it('puts service messages by id, then local ones oldest first, keeping equal keys in their order', () => {
    const a = local('2025-03-10T12:00:02Z', 'a');
    const b = local('2025-03-10T12:00:01Z', 'b');
    const c = local('not a time', 'c');
    const d = local('not a time either', 'd');
    const sorted = [a, msg(5), b, c, msg(2), d].sort(compareChatMessages);
    expect(sorted.map((m) => m.client_id)).toEqual(['c2', 'c5', 'c', 'd', 'b', 'a']);
  });
});

describe('merging into a thread', () => {
  const pending = local('2025-03-10T12:00:00Z', 'x');
  const sent = msg(50, { client_id: 'x', status: 'sent' });
  const echo = msg(50, { client_id: 'x' });

  it.each<[string, ThreadMessage[], ThreadMessage[], string[]]>([
    ['the send reply, then its echo', [msg(3), pending], [sent, echo], ['3:c3:-', '50:x:-']],
    ['the echo, then the send reply', [msg(3), pending], [echo, sent], ['3:c3:-', '50:x:sent']],
    ['a duplicate acknowledgement', [msg(3), pending], [sent, sent], ['3:c3:-', '50:x:sent']],
    ['a message that arrives twice', [msg(3)], [msg(4, { client_id: '' }), msg(4, { client_id: '' })], ['3:c3:-', '4::-']],
    ['a newer message below a pending one', [msg(3), pending], [msg(60, { sender_id: 9 })], ['3:c3:-', '60:c60:-', `${pending.message_id}:x:pending`]],
    ['the same client id from another sender', [pending], [msg(51, { client_id: 'x', sender_id: 9 })], ['51:x:-', `${pending.message_id}:x:pending`]],
    ['a service copy held twice', [msg(8, { client_id: '' }), msg(8, { client_id: 'y' })], [msg(8, { client_id: 'y' })], ['8:y:-']],
  ])('%s gives one message each', (_, thread, incoming, expected) => {
    expect(shape(mergeChatMessages(thread, incoming))).toEqual(expected);
    // One at a time gives the same, and so does a whole page (which is merged through an index).
    expect(shape(incoming.reduce(mergeChatMessage, thread))).toEqual(expected);
    const page = Array.from({ length: 10 }, (_, i) => msg(1000 + i, { sender_id: 9 }));
    expect(shape(mergeChatMessages(thread, [...incoming, ...page]))).toEqual([...expected, ...shape(page)].sort(byId));
  });

  it('leaves the thread it was given as it was', () => {
    const thread = [msg(3), pending];
    mergeChatMessage(thread, sent);
    expect(shape(thread)).toEqual(['3:c3:-', `${pending.message_id}:x:pending`]);
  });

  it('merges a page of thousands into a thread of thousands with each id once, in order', () => {
    const thread = Array.from({ length: 5000 }, (_, i) => msg(i * 2 + 1));
    const page = Array.from({ length: 5000 }, (_, i) => msg(i + 2000, { text: 'again' }));
    const merged = mergeChatMessages(thread, page);
    const ids = merged.map((m) => m.message_id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
    expect(merged.length).toBe(5000 + 2500); // the odd ids, and the page's even ones
    expect(merged.find((m) => m.message_id === 2001)!.text).toBe('again');
  });
});

it('puts an older page in front, keeping local messages and the page copy of every id', () => {
  const pending = local('2025-03-10T12:00:00Z', 'x');
  const thread = [msg(10, { text: 'thread copy' }), msg(11), pending];
  const page = [msg(8), msg(9), msg(10, { text: 'page copy' })];
  const out = prependOlderPage(thread, page);
  expect(shape(out)).toEqual(['8:c8:-', '9:c9:-', '10:c10:-', '11:c11:-', `${pending.message_id}:x:pending`]);
  expect(out[2].text).toBe('page copy');
});

it.each([
  ['', false],
  [' \n\t ', false],
  ['hi', true],
  ['a'.repeat(200), true],
  [`  ${'a'.repeat(200)}  `, true],
  ['a'.repeat(201), false],
  ['\u{1F6E1}\uFE0F'.repeat(66) + 'ab', true], // 200 code units
  ['\u{1F6E1}\uFE0F'.repeat(67), false], // 201 code units
])('a text of %j is sendable: %s', (text, ok) => {
  expect(isSendableChatText(text)).toBe(ok);
});
