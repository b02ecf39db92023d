import { X } from 'lucide-react';
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { AnimationEvent, CSSProperties, ReactNode } from 'react';
import { toneIcon } from '../components/Alert';
import { Button } from '../components/Button';
import { IconButton } from '../components/IconButton';
import { useLocale } from '../locale/LocaleProvider';
import { useOverlay } from '../overlay/OverlayProvider';
import { Portal } from '../overlay/Portal';
import { DEFAULT_MAX_VISIBLE, DEFAULT_TOAST_DURATION, DEFAULT_TOAST_POSITION, TOAST_POSITIONS, ToastStore } from './toastStore';
import type { ToastItem, ToastOptions, ToastPosition } from './toastStore';

export type ToastInput = ReactNode | ToastOptions;

export interface ToastContextValue {
  push: (input: ToastInput, tone?: string) => number;
  success: (input: ToastInput) => number;
  error: (input: ToastInput) => number;
  warning: (input: ToastInput) => number;
  info: (input: ToastInput) => number;
  dismiss: (id: number) => void;
  clear: () => void;
}

const ToastContext = createContext<ToastContextValue | undefined>(undefined);

/** The toast operations of the nearest toast provider, or undefined outside one. */
export function useToast(): ToastContextValue | undefined {
  return useContext(ToastContext);
}

export interface ToastProviderProps {
  children?: ReactNode;
  defaultPosition?: ToastPosition;
  maxVisible?: number;
  testId?: string;
}

export function ToastProvider({
  children,
  defaultPosition = DEFAULT_TOAST_POSITION,
  maxVisible = DEFAULT_MAX_VISIBLE,
  testId,
}: ToastProviderProps) {
  const [store] = useState(() => new ToastStore());
  const toasts = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  const { zIndex } = useOverlay();

  useEffect(() => () => store.clear(), [store]);

  const operations = useMemo<ToastContextValue>(() => {
    const limits = { defaultPosition, maxVisible };
    const push = (input: ToastInput, tone?: string) => store.push(input, tone, limits);
    return {
      push,
      success: (input) => push(input, 'success'),
      error: (input) => push(input, 'danger'),
      warning: (input) => push(input, 'warning'),
      info: (input) => push(input, 'info'),
      dismiss: (id) => store.dismiss(id),
      clear: () => store.clear(),
    };
  }, [store, defaultPosition, maxVisible]);

  const stacks = TOAST_POSITIONS.map((position) => ({ position, items: toasts.filter((t) => t.position === position) })).filter(
    (stack) => stack.items.length > 0,
  );

  return (
    <ToastContext.Provider value={operations}>
      {children}
      {stacks.length > 0 && (
        <Portal>
          {stacks.map(({ position, items }) => (
            <div
              key={position}
              className="hvx-toast-stack"
              data-position={position}
              data-testid={testId ? `${testId}-${position}` : undefined}
              aria-live="polite"
              aria-relevant="additions text"
              style={{ zIndex: zIndex.toast }}
            >
              {items.map((toast) => (
                <Toast key={toast.id} toast={toast} store={store} testId={testId} />
              ))}
            </div>
          ))}
        </Portal>
      )}
    </ToastContext.Provider>
  );
}

interface ToastViewProps {
  toast: ToastItem;
  store: ToastStore;
  testId?: string;
}

function Toast({ toast, store, testId }: ToastViewProps) {
  const { copy } = useLocale();
  const { id, tone, position, state } = toast;
  const dismissible = toast.dismissible !== false;
  const duration = toast.duration === undefined ? DEFAULT_TOAST_DURATION : toast.duration;

  const frameStyle = toast.progressColor
    ? ({ '--hvx-toast-progress-color': toast.progressColor } as CSSProperties)
    : undefined;

  // The exit animation ending on the frame itself, not one bubbling up from the progress bar.
  const handleAnimationEnd = (event: AnimationEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && event.animationName === 'hvxToastOut') store.remove(id);
  };

  return (
    <div
      className="hvx-toast-viewport hvx-toast-frame"
      data-position={position}
      data-state={state}
      style={frameStyle}
      onAnimationEnd={handleAnimationEnd}
    >
      <div
        className="hvx-toast"
        data-tone={tone}
        data-state={state}
        data-position={position}
        data-clickable={dismissible ? 'true' : undefined}
        data-testid={testId ? `${testId}-${id}` : undefined}
        role={tone === 'danger' ? 'alert' : 'status'}
        onPointerEnter={() => store.pause(id)}
        onPointerLeave={() => store.resume(id)}
        onClick={dismissible ? () => store.dismiss(id) : undefined}
      >
        <div className="hvx-toast-content">
          {toast.icon !== false && (
            <span className="hvx-toast-icon" data-tone={tone}>
              {toast.icon ?? toneIcon(tone, 26)}
            </span>
          )}
          <div className="hvx-toast-main">
            <div className="hvx-toast-title">{toast.title}</div>
            {toast.message !== undefined && toast.message !== null && <div className="hvx-toast-message">{toast.message}</div>}
            {toast.action && (
              <Button
                className="hvx-toast-action"
                size={1}
                v="surface"
                tone={tone}
                onClick={(event) => {
                  event.stopPropagation();
                  toast.action?.onClick?.();
                  if (toast.action?.closeOnClick !== false) store.dismiss(id);
                }}
              >
                {toast.action.label}
              </Button>
            )}
          </div>
        </div>
        {toast.closeButton === true && (
          <IconButton
            className="hvx-toast-close"
            size={1}
            v="ghost"
            icon={<X size={14} aria-hidden />}
            aria-label={copy.common.dismissNotification}
            onClick={(event) => {
              event.stopPropagation();
              store.dismiss(id);
            }}
          />
        )}
        {duration !== null && duration > 0 && (
          <span
            key={toast.pushSerial}
            className="hvx-toast-progress"
            style={{ '--hvx-toast-duration': `${duration}ms` } as CSSProperties}
          />
        )}
      </div>
    </div>
  );
}
