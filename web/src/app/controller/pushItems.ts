import type { PushFeedItem } from '../../api/types';

export const PUSH_ITEMS_KEPT = 50;

/** The highest ids first, at most 50. */
export function topPushItems(items: readonly PushFeedItem[]): PushFeedItem[] {
  return [...items].sort((a, b) => b.id - a.id).slice(0, PUSH_ITEMS_KEPT);
}

/** Merge by id (incoming replaces current), highest ids first, at most 50. */
export function mergePushItems(current: readonly PushFeedItem[], incoming: readonly PushFeedItem[]): PushFeedItem[] {
  const byId = new Map<number, PushFeedItem>();
  for (const item of current) byId.set(item.id, item);
  for (const item of incoming) byId.set(item.id, item);
  return topPushItems([...byId.values()]);
}

/** Number of items above the acknowledged id. */
export function unreadPushCount(items: readonly PushFeedItem[], lastAckedPushId: number): number {
  return items.filter((item) => item.id > lastAckedPushId).length;
}
