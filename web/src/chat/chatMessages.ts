// Messages of a chat thread as the page keeps them, and the rules that keep a
// thread in order with every message once: a pending message becomes the
// service's copy however the send reply and the echo race each other.
import type { ChatMessage } from '../api/types';

export type SendStatus = 'pending' | 'sent' | 'failed';

/** A message of a thread; an id <= 0 marks a local message the service has not accepted yet. */
export interface ThreadMessage extends ChatMessage {
  status?: SendStatus;
}

export const MAX_CHAT_TEXT = 200;

const timeOf = (m: ChatMessage) => {
  const t = Date.parse(m.created_at);
  return Number.isNaN(t) ? 0 : t;
};

/** Thread order: service messages by id, then local ones by time, oldest first. */
export function compareChatMessages(a: ChatMessage, b: ChatMessage): number {
  const aLocal = a.message_id <= 0;
  const bLocal = b.message_id <= 0;
  if (!aLocal && !bLocal) return a.message_id - b.message_id;
  if (aLocal && bLocal) return timeOf(a) - timeOf(b);
  return aLocal ? 1 : -1;
}

/** The other player of a message, seen from `me`. */
export function peerOfMessage(m: ChatMessage, me: number): number {
  return m.sender_id === me ? m.recipient_id : m.sender_id;
}

/** 1 to 200 UTF-16 code units once trimmed. */
export function isSendableChatText(text: string): boolean {
  const n = text.trim().length;
  return n >= 1 && n <= MAX_CHAT_TEXT;
}

/** A client id for a new message: a random UUID where the page has a cryptographic source. */
export function newClientMessageId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `c-${Math.random().toString(36).slice(2)}-${performance.now()}`;
}

/** Where `m` belongs in `thread`: the same sender and client id, else the same service id. */
function findIn(thread: readonly (ThreadMessage | null)[], m: ChatMessage): number | undefined {
  let byId: number | undefined;
  // From the end: a new message's twin is nearly always among the last ones.
  for (let i = thread.length - 1; i >= 0; i--) {
    const t = thread[i];
    if (!t) continue;
    if (m.client_id && t.client_id === m.client_id && t.sender_id === m.sender_id) {
      // The first copy by client id wins, as with a forward search.
      let first = i;
      for (let j = i - 1; j >= 0; j--) {
        const u = thread[j];
        if (u && u.client_id === m.client_id && u.sender_id === m.sender_id) first = j;
      }
      return first;
    }
    if (m.message_id > 0 && t.message_id === m.message_id) byId = i;
  }
  return byId;
}

/** Positions of a thread's messages by sender and client id, and by service id; first one wins. */
class ThreadIndex {
  private readonly clients = new Map<number, Map<string, number>>();
  private readonly ids = new Map<number, number>();

  constructor(thread: readonly ThreadMessage[]) {
    thread.forEach((m, i) => this.add(m, i));
  }

  add(m: ChatMessage, at: number) {
    if (m.client_id) {
      let bySender = this.clients.get(m.sender_id);
      if (!bySender) this.clients.set(m.sender_id, (bySender = new Map()));
      if (!bySender.has(m.client_id)) bySender.set(m.client_id, at);
    }
    if (m.message_id > 0 && !this.ids.has(m.message_id)) this.ids.set(m.message_id, at);
  }

  remove(m: ChatMessage, at: number) {
    const bySender = m.client_id ? this.clients.get(m.sender_id) : undefined;
    if (bySender?.get(m.client_id) === at) bySender.delete(m.client_id);
    if (m.message_id > 0 && this.ids.get(m.message_id) === at) this.ids.delete(m.message_id);
  }

  /** Where `m` belongs: the same sender and client id, else the same service id. */
  find(m: ChatMessage): number | undefined {
    const byClient = m.client_id ? this.clients.get(m.sender_id)?.get(m.client_id) : undefined;
    if (byClient !== undefined) return byClient;
    return m.message_id > 0 ? this.ids.get(m.message_id) : undefined;
  }

  withId(id: number): number | undefined {
    return this.ids.get(id);
  }
}

/** Fewer incoming messages than this are looked up one by one; more build an index first. */
const INDEX_FROM = 8;

/**
 * Merges `incoming` into `thread`, in order, and sorts the result. Each
 * message replaces the first one of the same sender and client id, else the
 * one with its service id, else it is appended; a later arrival wins, and
 * no service id is left twice. The input thread is not changed.
 */
export function mergeChatMessages(thread: readonly ThreadMessage[], incoming: readonly ThreadMessage[]): ThreadMessage[] {
  const out: (ThreadMessage | null)[] = thread.slice();
  if (incoming.length === 0) return out as ThreadMessage[];
  // A few messages (an event, a send reply) are found by a search from the end; a page by an index.
  const index = incoming.length >= INDEX_FROM ? new ThreadIndex(thread) : null;
  let removed = false;

  for (const m of incoming) {
    let at = index ? index.find(m) : findIn(out, m);
    if (at === undefined) {
      at = out.length;
      out.push(m);
    } else {
      index?.remove(out[at]!, at);
      out[at] = m;
    }
    // Another copy of this service id (a duplicate the thread held) gives way to the new one.
    const other = m.message_id > 0 ? (index ? index.withId(m.message_id) : otherWithId(out, m.message_id, at)) : undefined;
    if (other !== undefined && other !== at) {
      index?.remove(out[other]!, other);
      out[other] = null;
      removed = true;
    }
    index?.add(m, at);
  }
  const merged = removed ? out.filter((m): m is ThreadMessage => m !== null) : (out as ThreadMessage[]);
  return sortedInPlace(merged);
}

function otherWithId(thread: readonly (ThreadMessage | null)[], id: number, except: number): number | undefined {
  for (let i = 0; i < thread.length; i++) if (i !== except && thread[i]?.message_id === id) return i;
  return undefined;
}

/** Sorts by thread order; a thread that is already in order (the usual case) costs one pass. */
function sortedInPlace(thread: ThreadMessage[]): ThreadMessage[] {
  for (let i = 1; i < thread.length; i++) if (compareChatMessages(thread[i - 1], thread[i]) > 0) return thread.sort(compareChatMessages);
  return thread;
}

/** One message merged into a thread (see mergeChatMessages). */
export function mergeChatMessage(thread: readonly ThreadMessage[], m: ThreadMessage): ThreadMessage[] {
  return mergeChatMessages(thread, [m]);
}

/**
 * An older page in front of a thread: every local message stays, and of each
 * service id only the first copy, the page's.
 */
export function prependOlderPage(thread: readonly ThreadMessage[], page: readonly ChatMessage[]): ThreadMessage[] {
  const seen = new Set<number>();
  const out: ThreadMessage[] = [];
  for (const m of [...page, ...thread]) {
    if (m.message_id > 0) {
      if (seen.has(m.message_id)) continue;
      seen.add(m.message_id);
    }
    out.push(m);
  }
  return out.sort(compareChatMessages);
}

const keys = new WeakMap<ChatMessage, string>();

/**
 * Sender and client id, or the service id for a message without a client id: one element on
 * screen. Kept per message, so that a long thread does not make its keys again at every change.
 */
export function messageKey(m: ChatMessage): string {
  let key = keys.get(m);
  if (key === undefined) {
    key = m.client_id ? `${m.sender_id}:${m.client_id}` : `#${m.message_id}`;
    keys.set(m, key);
  }
  return key;
}
