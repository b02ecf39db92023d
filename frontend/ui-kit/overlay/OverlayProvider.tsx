import { createContext, useCallback, useContext, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import { lockDocumentScroll } from './scrollLock';
import type { ScrollLocks } from './scrollLock';

export interface OverlayLayers {
  dropdown: number;
  overlay: number;
  modal: number;
  toast: number;
}

/** Shared by everything under one overlay provider. */
export interface OverlayManager {
  scrollLocks: ScrollLocks;
}

export interface OverlayContextValue {
  portalContainer: HTMLElement | null;
  portalReady: boolean;
  portalToBody: boolean;
  zIndex: OverlayLayers;
  manager: OverlayManager;
  lockScroll: (doc?: Document) => () => void;
}

export const DEFAULT_LAYERS: OverlayLayers = { dropdown: 980, overlay: 1000, modal: 1000, toast: 2147483000 };

const OVERLAY_REQUIRED = 'Halvex UI overlay components must be rendered inside OverlayProvider.';

const OverlayContext = createContext<OverlayContextValue | undefined>(undefined);

/** The overlay layer above the caller; fails when there is none. */
export function useOverlay(): OverlayContextValue {
  const value = useContext(OverlayContext);
  if (!value) throw new Error(OVERLAY_REQUIRED);
  return value;
}

export interface OverlayProviderProps {
  children?: ReactNode;
  /** Absent: a container of the provider's own; an element: that element; null: the document body. */
  container?: HTMLElement | null;
  zIndex?: Partial<OverlayLayers>;
  testId?: string;
}

export function OverlayProvider({ children, container, zIndex, testId }: OverlayProviderProps) {
  const [ownElement, setOwnElement] = useState<HTMLDivElement | null>(null);
  const [manager] = useState<OverlayManager>(() => ({ scrollLocks: new Map() }));
  const ownContainer = container === undefined;
  const portalToBody = container === null;
  const portalContainer = ownContainer ? ownElement : (container ?? null);

  const { dropdown, overlay, modal, toast } = { ...DEFAULT_LAYERS, ...zIndex };
  const layers = useMemo(() => ({ dropdown, overlay, modal, toast }), [dropdown, overlay, modal, toast]);
  const lockScroll = useCallback(
    (doc: Document = document) => lockDocumentScroll(manager.scrollLocks, doc),
    [manager],
  );

  const value = useMemo<OverlayContextValue>(
    () => ({
      portalContainer,
      portalReady: portalContainer !== null || !ownContainer,
      portalToBody,
      zIndex: layers,
      manager,
      lockScroll,
    }),
    [portalContainer, ownContainer, portalToBody, layers, manager, lockScroll],
  );

  return (
    <OverlayContext.Provider value={value}>
      {children}
      {ownContainer && <div className="hvx-overlay-root" data-testid={testId} ref={setOwnElement} />}
    </OverlayContext.Provider>
  );
}
