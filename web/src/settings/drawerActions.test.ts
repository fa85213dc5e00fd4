import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useDrawerActions } from './drawerActions';

/** An action that ends when the test says so. */
function pending() {
  let end!: () => void;
  let fail!: (text: string) => void;
  const promise = new Promise<void>((resolve, reject) => {
    end = resolve;
    fail = reject;
  });
  return { action: () => promise, end, fail };
}

describe('the drawer busy marker', () => {
  it('names the action started last, is cleared by the end of any, and runs a still-running action only once', async () => {
    const onToast = vi.fn();
    const { result } = renderHook(() => useDrawerActions(onToast));
    const reset = pending();
    const logs = pending();
    const started: Promise<boolean>[] = [];

    act(() => void started.push(result.current.run('reset', reset.action)));
    expect(result.current.busy).toBe('reset');
    act(() => void started.push(result.current.run('open_logs', logs.action)));
    expect(result.current.busy).toBe('open_logs');
    let again!: Promise<boolean>;
    act(() => void (again = result.current.run('reset', vi.fn(reset.action))));
    await expect(again).resolves.toBe(false);

    await act(async () => reset.end());
    await waitFor(() => expect(result.current.busy).toBeNull());
    await act(async () => logs.fail('no method available'));
    await expect(Promise.all(started)).resolves.toEqual([true, false]);
    expect(onToast.mock.calls).toEqual([['no method available']]);
    expect(result.current.claim('reset')).toBe(true);
  });
});
