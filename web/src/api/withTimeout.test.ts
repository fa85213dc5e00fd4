import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withTimeout } from './withTimeout';

describe('withTimeout', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('rejects with an Error carrying the message when the limit passes, and drops the late answer', async () => {
    let answer!: (v: string) => void;
    const raced = withTimeout(new Promise<string>((r) => (answer = r)), 1000, 'Status check timed out');
    const outcome = raced.then((v) => ({ v }), (e: Error) => ({ e }));
    vi.advanceTimersByTime(999);
    vi.advanceTimersByTime(1);
    const settled = await outcome;
    expect(settled).toEqual({ e: expect.objectContaining({ message: 'Status check timed out' }) });
    expect((settled as { e: unknown }).e).toBeInstanceOf(Error);
    answer('late');
    await expect(raced).rejects.toThrow('Status check timed out');
  });

  it('settles like the command within the limit and clears its timer', async () => {
    await expect(withTimeout(Promise.resolve(7), 1000, 'x')).resolves.toBe(7);
    await expect(withTimeout(Promise.reject('refused'), 1000, 'x')).rejects.toBe('refused');
    expect(vi.getTimerCount()).toBe(0);
  });
});
