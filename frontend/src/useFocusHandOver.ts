// Keyboard focus for controls that leave the screen. When the element that holds focus goes away, or
// is disabled, the browser drops focus on the document's body: a screen reader loses its place and a
// keyboard user starts again from the top. A change that takes such a control away names where focus
// goes instead; once that change is drawn, focus moves there, unless it is still somewhere else (the
// user moved it meanwhile).
import { useCallback, useLayoutEffect, useRef } from 'react';

export type FocusTarget = () => HTMLElement | null | undefined;

function focusIsLost(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

/** Gives `handOver`: the next drawing of the screen moves lost focus to `target`'s element. */
export function useFocusHandOver(): (target: FocusTarget) => void {
  const next = useRef<FocusTarget | null>(null);
  useLayoutEffect(() => {
    const target = next.current;
    next.current = null;
    if (target && focusIsLost()) target()?.focus();
  });
  return useCallback((target: FocusTarget) => {
    next.current = target;
  }, []);
}
