import { describe, expect, it } from 'vitest';
import type { ChatMessage, Conversation } from '../api/types';
import type { ThreadMessage } from './chatMessages';
import { chatReducer, initialChatState, type ChatAction, type ChatState } from './chatState';

const ME = 7;
const msg = (id: number, from: number, to: number, over: Partial<ThreadMessage> = {}): ThreadMessage => ({
  message_id: id,
  client_id: `c${Math.abs(id)}`,
  branch: 'prod',
  sender_id: from,
  recipient_id: to,
  text: `text ${id}`,
  created_at: '2025-03-10T12:00:00Z',
  ...over,
});
const run = (actions: ChatAction[], from: ChatState = initialChatState) => actions.reduce(chatReducer, from);
const signedIn = run([{ type: 'availability', available: true }, { type: 'signedIn', me: ME, branch: 'public_test' }]);
/** A thread as "id:client:status" entries. */
const shape = (state: ChatState, peer: number) => (state.threads.get(peer) ?? []).map((m) => `${m.message_id}:${m.client_id}:${m.status ?? '-'}`);

describe('chat state', () => {
  it('clears to the shared empty state: the same object when already clear, the restart count kept and raised only by a restart', () => {
    expect(chatReducer(initialChatState, { type: 'reset' })).toBe(initialChatState);
    const busy = run([{ type: 'activePeer', peer: 9 }, { type: 'pending', peer: 9, message: msg(-5, ME, 9) }], signedIn);
    const cleared = chatReducer(busy, { type: 'reset' });
    expect(cleared).toEqual({ ...initialChatState, branch: 'public_test' });
    expect(cleared.threads).toBe(initialChatState.threads);
    expect(chatReducer(cleared, { type: 'reset' })).toBe(cleared);

    const restarted = run([{ type: 'restart' }, { type: 'restart' }], busy);
    expect(restarted).toEqual({ ...initialChatState, branch: 'public_test', restarts: 2 });
    expect(chatReducer(restarted, { type: 'reset' })).toBe(restarted);
  });

  it.each([
    [{ connected: true }, true, false],
    [{ connected: false }, false, false],
    [{ connected: false, reason: 'relogin_required' as const }, false, true],
    [{ connected: true, reason: 'relogin_required' as const }, true, false],
    [null, false, false],
  ])('takes the connection %j as connected %s, needing a new sign-in %s', (payload, connected, needsRelogin) => {
    const next = chatReducer(signedIn, { type: 'connection', state: payload as never });
    expect([next.connected, next.needsRelogin]).toEqual([connected, needsRelogin]);
  });

  it('changes nothing, not even the object, for a value it already holds', () => {
    const steady = run([{ type: 'activePeer', peer: 9 }, { type: 'connection', state: { connected: true } }], signedIn);
    const same: ChatAction[] = [
      { type: 'activePeer', peer: 9 },
      { type: 'connection', state: { connected: true } },
      { type: 'availability', available: true },
      { type: 'signedIn', me: ME, branch: 'public_test' },
      { type: 'incoming', batch: [] },
    ];
    for (const action of same) expect(chatReducer(steady, action)).toBe(steady);
    // Without a player nothing that arrives has a thread to go to.
    expect(chatReducer(initialChatState, { type: 'incoming', batch: [msg(1, 9, ME)] })).toBe(initialChatState);
  });

  it('takes lists as given, and anything but a list as an empty one; a session without a branch is on Live', () => {
    const conversation = { branch: 'prod', peer_id: 9, last_message: msg(1, 9, ME), unread_count: 2 } as Conversation;
    const next = run([{ type: 'conversations', list: [conversation] }, { type: 'friends', list: null }], signedIn);
    expect(next.conversations).toEqual([conversation]);
    expect(next.friends).toEqual([]);
    expect(run([{ type: 'conversations', list: { not: 'a list' } as never }], next).conversations).toEqual([]);
    expect(chatReducer(initialChatState, { type: 'signedIn', me: ME, branch: '' }).branch).toBe('prod');
  });

  it('merges the latest page into a thread, puts an earlier one in front, and keeps each loading mark per peer', () => {
    const state = run(
      [
        { type: 'threadLoading', peer: 9, loading: true },
        { type: 'latestPage', peer: 9, messages: [msg(5, 9, ME), msg(6, ME, 9)], hasMore: true },
        { type: 'threadLoading', peer: 9, loading: false },
        { type: 'olderLoading', peer: 9, loading: true },
        { type: 'olderPage', peer: 9, messages: [msg(3, 9, ME), msg(4, ME, 9), msg(5, 9, ME, { text: 'again' })], hasMore: false },
        { type: 'latestPage', peer: 8, messages: [msg(7, 8, ME)], hasMore: false },
      ],
      signedIn,
    );
    expect(shape(state, 9)).toEqual(['3:c3:-', '4:c4:-', '5:c5:-', '6:c6:-']);
    expect(shape(state, 8)).toEqual(['7:c7:-']);
    expect([...state.hasMore]).toEqual([[9, false], [8, false]]);
    expect([...state.loadingThread]).toEqual([[9, false]]);
    expect([...state.loadingOlder]).toEqual([[9, true]]);
  });

  it('follows a message from pending to sent, or to failed and back to pending; an echo the service sent first stays delivered', () => {
    const pending = run([{ type: 'pending', peer: 9, message: msg(-100, ME, 9, { client_id: 'a', status: 'pending' }) }], signedIn);
    expect(shape(pending, 9)).toEqual(['-100:a:pending']);

    const sent = chatReducer(pending, { type: 'sent', peer: 9, message: msg(11, ME, 9, { client_id: 'a', status: 'sent' }) });
    expect(shape(sent, 9)).toEqual(['11:a:sent']);

    const failed = chatReducer(pending, { type: 'sendFailed', peer: 9, clientId: 'a' });
    expect(shape(failed, 9)).toEqual(['-100:a:failed']);
    expect(shape(chatReducer(failed, { type: 'retrying', peer: 9, clientId: 'a' }), 9)).toEqual(['-100:a:pending']);

    // The echo came before the send's failure: the message was delivered.
    const echoed = chatReducer(pending, { type: 'incoming', batch: [msg(12, ME, 9, { client_id: 'a' })] });
    expect(shape(chatReducer(echoed, { type: 'sendFailed', peer: 9, clientId: 'a' }), 9)).toEqual(['12:a:-']);
    // Another player's message under the same client id is not the player's to fail.
    const theirs = run([{ type: 'latestPage', peer: 9, messages: [msg(4, 9, ME, { client_id: 'a' })], hasMore: false }], signedIn);
    expect(shape(chatReducer(theirs, { type: 'sendFailed', peer: 9, clientId: 'a' }), 9)).toEqual(['4:a:-']);
  });

  it('files an incoming batch under the other player of each message', () => {
    const batch: ChatMessage[] = [msg(20, 9, ME), msg(21, ME, 8), msg(22, 8, ME), msg(23, 9, ME)];
    const state = chatReducer(signedIn, { type: 'incoming', batch });
    expect(shape(state, 9)).toEqual(['20:c20:-', '23:c23:-']);
    expect(shape(state, 8)).toEqual(['21:c21:-', '22:c22:-']);
    expect(state.threads.has(ME)).toBe(false);
  });
});
