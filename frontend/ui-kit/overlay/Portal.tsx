import { createPortal } from 'react-dom';
import type { ReactNode } from 'react';
import { useOverlay } from './OverlayProvider';

export interface PortalProps {
  children?: ReactNode;
  /** An element to render into; null for the document body. */
  container?: HTMLElement | null;
}

export function Portal({ children, container }: PortalProps) {
  const overlay = useOverlay();
  if (typeof document === 'undefined') return null;
  let target: HTMLElement | null = null;
  if (container !== undefined) target = container ?? document.body;
  else if (overlay.portalContainer) target = overlay.portalContainer;
  else if (overlay.portalToBody) target = document.body;
  return target ? createPortal(children, target) : null;
}
