import { useCallback, useState } from 'react';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export type ShowToast = (message?: string | null, action?: ToastAction | null) => void;

/** The one message toast: a new message replaces the shown one and its action. */
export function useToastState() {
  const [toast, setToast] = useState<{ message: string | null; action: ToastAction | null }>({
    message: null,
    action: null,
  });
  const showToast: ShowToast = useCallback((message, action) => {
    setToast({ message: message ?? null, action: action ?? null });
  }, []);
  return { toastMessage: toast.message, toastAction: toast.action, showToast };
}
