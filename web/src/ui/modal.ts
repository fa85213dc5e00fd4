import { useRef, type MouseEvent, type RefObject } from 'react';
import { useEscapeKey } from './useDismiss';
import './controls.css';
import { useFocusTrap, useRestoreFocus } from './focus';

/**
 * What every modal surface does while open: Escape closes it, Tab stays
 * inside `box`, and the focus goes back to its opener when it closes.
 */
export function useModal(open: boolean, box: RefObject<HTMLElement>, onClose: () => void) {
  useEscapeKey(open, onClose);
  useFocusTrap(box, open);
  useRestoreFocus(open, box);
}

/**
 * Props for a backdrop that closes on a click of its own: a press that began
 * inside the box and ended outside it (a text selection) does not count.
 */
export function useBackdropClose(onClose: () => void) {
  const pressedOnBackdrop = useRef(false);
  return {
    onMouseDown: (e: MouseEvent) => {
      pressedOnBackdrop.current = e.target === e.currentTarget;
    },
    onClick: (e: MouseEvent) => {
      if (e.target === e.currentTarget && pressedOnBackdrop.current) onClose();
      pressedOnBackdrop.current = false;
    },
  };
}
