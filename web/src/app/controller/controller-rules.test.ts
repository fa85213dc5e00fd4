import { describe, expect, it } from 'vitest';
import type { PushFeedItem } from '../../api/types';
import { classifyStatusError } from './statusError';
import { mergePushItems, unreadPushCount } from './pushItems';
import { fittedHeight } from './useWindowFit';

describe('classifyStatusError', () => {
  it.each([
    ['branch token rejected: server returned 401', 'branch_unauthorized'],
    ['branch not configured on the server', 'branch_not_configured'],
    ['test branch token rejected', 'test_branch_unauthorized'],
    ['test branch not configured', 'test_branch_not_configured'],
    ['Dev Branch Token Rejected', 'branch_unauthorized'],
    ['DEV BRANCH NOT CONFIGURED', 'branch_not_configured'],
    ['Branch token rejected', 'network_status'], // exact case for the plain rules
    ['Status check timed out', 'network_status'],
    ['HTTP error: connection refused', 'network_status'],
  ])('%s -> %s', (text, kind) => {
    expect(classifyStatusError(text)).toBe(kind);
  });
});

const item = (id: number, title = `t${id}`): PushFeedItem => ({ id, title, body: '', category: null, created_at: '' });

describe('push items', () => {
  it('merges by id, incoming replacing current, newest 50 kept', () => {
    const current = [item(3, 'old'), item(1)];
    const incoming = Array.from({ length: 60 }, (_, i) => item(i + 2));
    incoming[1] = item(3, 'new');
    const merged = mergePushItems(current, incoming);
    expect(merged).toHaveLength(50);
    expect(merged[0].id).toBe(61);
    expect(merged.at(-1)!.id).toBe(12);
    expect(new Set(merged.map((i) => i.id)).size).toBe(50);
    expect(mergePushItems(current, [item(3, 'new')]).find((i) => i.id === 3)!.title).toBe('new');
  });

  it('counts items above the acknowledged id', () => {
    expect(unreadPushCount([item(5), item(4), item(2)], 3)).toBe(2);
    expect(unreadPushCount([], 0)).toBe(0);
  });
});

describe('window fitting', () => {
  it.each([
    [700.2, null, 703],
    [2000, { scaleFactor: 2, size: { height: 2880 } }, 1320],
    [700.2, { scaleFactor: 2, size: { height: 2880 } }, 703],
    [500, { scaleFactor: 0, size: { height: 2880 } }, 502],
  ])('content %s on %j gives %s', (content, monitor, height) => {
    expect(fittedHeight(content, monitor)).toBe(height);
  });
});
