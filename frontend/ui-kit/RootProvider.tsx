import type { CSSProperties, ReactNode } from 'react';
import { LocaleProvider } from './locale/LocaleProvider';
import type { LocaleCopyOverrides } from './locale/dictionary';
import { OverlayProvider } from './overlay/OverlayProvider';
import type { OverlayLayers } from './overlay/OverlayProvider';
import { ThemeProvider } from './theme/ThemeProvider';
import type { ThemeMode, ThemeOverrides } from './theme/createTheme';
import { ToastProvider } from './toast/ToastProvider';
import type { ToastPosition } from './toast/toastStore';

export interface RootProviderProps {
  children: ReactNode;
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  locale?: string;
  copy?: LocaleCopyOverrides;
  portalContainer?: HTMLElement | null;
  zIndex?: Partial<OverlayLayers>;
  toastPosition?: ToastPosition;
  toastMaxVisible?: number;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

/** Everything a page built on the kit needs above it: locale, theme, overlay layer and toasts. */
export function RootProvider({
  children,
  mode,
  defaultMode,
  onModeChange,
  themeOverrides,
  locale,
  copy,
  portalContainer,
  zIndex,
  toastPosition,
  toastMaxVisible,
  className,
  style,
  testId,
}: RootProviderProps) {
  return (
    <LocaleProvider locale={locale} copy={copy}>
      <ThemeProvider
        mode={mode}
        defaultMode={defaultMode}
        onModeChange={onModeChange}
        themeOverrides={themeOverrides}
        className={className}
        style={style}
        testId={testId}
      >
        <OverlayProvider container={portalContainer} zIndex={zIndex} testId={testId ? `${testId}-overlay-root` : undefined}>
          <ToastProvider defaultPosition={toastPosition} maxVisible={toastMaxVisible}>
            {children}
          </ToastProvider>
        </OverlayProvider>
      </ThemeProvider>
    </LocaleProvider>
  );
}
