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

/** Positions of a thread's messages by sender and client id, and by service id; first one wins. */
class ThreadIndex {
  private readonly clients = new Map<number, Map<string, number>>();
  private readonly ids = new Map<number, number>();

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

/**
 * Merges `incoming` into `thread`, in order, and sorts the result. Each
 * message replaces the first one of the same sender and client id, else the
 * one with its service id, else it is appended; a later arrival wins, and
 * no service id is left twice. The input thread is not changed.
 */
export function mergeChatMessages(thread: readonly ThreadMessage[], incoming: readonly ThreadMessage[]): ThreadMessage[] {
  const out: (ThreadMessage | null)[] = thread.slice();
  if (incoming.length === 0) return out as ThreadMessage[];
  const index = new ThreadIndex();
  thread.forEach((m, i) => index.add(m, i));

  for (const m of incoming) {
    let at = index.find(m);
    if (at === undefined) {
      at = out.length;
      out.push(m);
    } else {
      index.remove(out[at]!, at);
      out[at] = m;
    }
    // Another copy of this service id (a duplicate the thread held) gives way to the new one.
    const other = m.message_id > 0 ? index.withId(m.message_id) : undefined;
    if (other !== undefined && other !== at) {
      index.remove(out[other]!, other);
      out[other] = null;
    }
    index.add(m, at);
  }
  return out.filter((m): m is ThreadMessage => m !== null).sort(compareChatMessages);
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

/** Sender and client id, or the service id for a message without a client id: one element on screen. */
export function messageKey(m: ChatMessage): string {
  return m.client_id ? `${m.sender_id}:${m.client_id}` : `#${m.message_id}`;
}
