import '../i18n/setup';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import type { ToastAction } from '../app/controller/useToastState';
import { MessageToast } from './MessageToast';

let show: (message: string | null, action?: ToastAction | null) => void;
const onDismiss = vi.fn();

function Host() {
  const [toast, setToast] = useState<{ message: string | null; action: ToastAction | null }>({ message: null, action: null });
  show = (message, action = null) => setToast({ message, action });
  return (
    <MessageToast
      message={toast.message}
      action={toast.action}
      onDismiss={() => {
        onDismiss();
        setToast({ message: null, action: null });
      }}
    />
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  onDismiss.mockReset();
});
afterEach(() => vi.useRealTimers());

const shown = () => screen.queryByRole('status')?.textContent ?? null;

describe('MessageToast', () => {
  it('a new text restarts the 7 s; the same text or a new action does not', () => {
    render(<Host />);
    act(() => show('first'));
    act(() => void vi.advanceTimersByTime(3000));
    act(() => show('second'));
    act(() => void vi.advanceTimersByTime(6999));
    expect(shown()).toContain('second');
    act(() => void vi.advanceTimersByTime(1));
    expect(shown()).toBeNull();

    act(() => show('same'));
    act(() => void vi.advanceTimersByTime(4000));
    act(() => show('same', { label: 'Act', onClick: () => {} }));
    act(() => void vi.advanceTimersByTime(3000));
    expect(shown()).toBeNull();
    expect(onDismiss).toHaveBeenCalledTimes(2);
  });

  it('the action runs first and then closes the toast; an empty text shows nothing', () => {
    const order: string[] = [];
    onDismiss.mockImplementation(() => order.push('dismiss'));
    render(<Host />);
    act(() => show(''));
    expect(shown()).toBeNull();
    act(() => void vi.advanceTimersByTime(10_000));
    expect(onDismiss).not.toHaveBeenCalled();

    act(() => show('Signed in', { label: 'Turn on desktop alerts', onClick: () => order.push('action') }));
    fireEvent.click(screen.getByRole('button', { name: 'Turn on desktop alerts' }));
    expect(order).toEqual(['action', 'dismiss']);
    expect(shown()).toBeNull();
  });
});
