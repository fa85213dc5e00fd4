import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { SERVER_POLL_MS, useServerStatus } from './useServerStatus';

const setHidden = (hidden: boolean) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  setHidden(false);
});

describe('server status poll', () => {
  it('skips the polls that fall while the window is hidden and makes up for them once when it shows again', async () => {
    const fake = installFakeBridge();
    renderHook(() => useServerStatus({ current: true }, 'prod'));
    const polls = () => callsOf(fake, 'check_server_status').length;
    expect(polls()).toBe(1); // the mount's check, hidden or not

    setHidden(true);
    await act(() => vi.advanceTimersByTimeAsync(3 * SERVER_POLL_MS));
    expect(polls()).toBe(1);
    act(() => setHidden(false));
    expect(polls()).toBe(2);
    act(() => setHidden(false)); // shown again without a missed poll: nothing more
    expect(polls()).toBe(2);

    await act(() => vi.advanceTimersByTimeAsync(SERVER_POLL_MS));
    expect(polls()).toBe(3); // visible: every 45 s as before
  });
});
